// The Network folder, a server's shares and the map-drive dialog in the real page against the
// real program, inside network namespaces of the test's own (tests/netns/netns_run.sh): the
// program, its Wine environment and the browser see only their loopback and one veth, across which
// the hosts of tests/netns/hosts.json answer. The network provider is the helper children's
// stand-in (TARVOK_FAKE_WNET), as Wine has none.
//
// Started outside the namespaces, this file runs itself again inside them; where they cannot be
// made it is skipped.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { item, pageFixture, scratchDir, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
const thisFile = fileURLToPath(import.meta.url);
const netnsRun = path.join(path.dirname(thisFile), '..', 'netns', 'netns_run.sh');
const NETWORK_FOLDER = '::{208D2C60-3AEA-1069-A2D7-08002B30309D}';

if (process.env.TARVOK_NETNS !== '1') {
  test('network pages inside namespaces of their own', { timeout: 900000 }, (t) => {
    // A test runner of its own inside (not this one's child protocol), whose summary is read.
    const env = { ...process.env };
    delete env.NODE_TEST_CONTEXT;
    const r = spawnSync('bash', [netnsRun, process.execPath, '--test', '--test-concurrency=1', thisFile], {
      env, encoding: 'utf8', timeout: 880000,
    });
    if (r.status === 77) {
      t.skip(r.stdout.trim());
      return;
    }
    const output = `${r.stdout}\n${r.stderr}`;
    assert.equal(r.status, 0, output);
    assert.match(r.stdout, /^# pass [1-9]/m, output);
    assert.match(r.stdout, /^# fail 0$/m, output);
  });
} else {
  const tarvok = pageFixture();
  let dir;
  let stateFile;

  before(() => {
    dir = scratchDir('netpage');
    stateFile = path.join(dir, 'wnet.json');
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // Every toast text the page has shown (each stays 2.6 s), recorded as it appears.
  const recordToasts = (page) => page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('[data-toast]')?.textContent.trim();
      if (t && window.__toasts[window.__toasts.length - 1] !== t) window.__toasts.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  async function toastIs(page, text) {
    try {
      await page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: 60000 });
    } catch {
      throw new Error(`toast ${JSON.stringify(text)} not shown; shown: ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
    }
  }

  async function pageWithFake(shares) {
    fs.writeFileSync(stateFile, JSON.stringify({ shares }));
    const { page } = await tarvok.open({ env: { TARVOK_FAKE_WNET: windowsPath(stateFile) }, size: { width: 1100, height: 720 } });
    await page.waitForSelector('[data-sidebar]', { timeout: 60000 });
    await recordToasts(page);
    return page;
  }

  async function goTo(page, where) {
    await page.click('[data-address-blank]');
    await page.fill('[data-address]', where);
    await page.press('[data-address]', 'Enter');
    await page.waitForFunction((p) => document.querySelector('[data-address-bar]')?.dataset.currentPath?.toLowerCase() === p.toLowerCase(),
      where, { timeout: 60000 });
  }

  const waitNames = (page, names) => page.waitForFunction((want) => {
    const got = [...document.querySelectorAll('.fv-item .fv-name')].map((e) => e.textContent.trim());
    return JSON.stringify(got) === JSON.stringify(want);
  }, names, { timeout: 120000 });

  describe('network browsing and drives (real Tarvok.exe, headless Chromium, test namespaces)', () => {
    test('the Network folder lists the namespace\'s SMB hosts, a host its shares', { timeout: TIMEOUT }, async () => {
      const page = await pageWithFake({ '\\\\10.213.7.10': ['\\\\10.213.7.10\\pub', '\\\\10.213.7.10\\Docs'] });
      await page.click('[data-sb-network]');
      // The scan's hosts: named by NetBIOS, or by address when they answer nothing usable.
      await waitNames(page, ['10.213.7.11', '10.213.7.12', 'FILESRV']);
      await (await item(page, 'FILESRV')).dblclick();
      await waitNames(page, ['Docs', 'pub']);
      const state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
      assert.ok(state.calls.length > 0);
      for (const c of state.calls) assert.deepEqual([c.op, c.server], ['shares', '\\\\10.213.7.10']);
      // Back in the Network folder, the hosts come from the scan's memory copy.
      await goTo(page, NETWORK_FOLDER);
      await waitNames(page, ['10.213.7.11', '10.213.7.12', 'FILESRV']);
    });

    test('the map-drive dialog maps a share and its card disconnects it', { timeout: TIMEOUT }, async () => {
      const page = await pageWithFake({ '\\\\10.213.7.10': ['\\\\10.213.7.10\\docs'] });
      await goTo(page, '\\\\10.213.7.10');
      await waitNames(page, ['docs']);
      await (await item(page, 'docs')).click({ button: 'right' });
      await page.click('[data-label="映射网络驱动器(M)…"]');
      await page.waitForSelector('[data-modal="map-drive"]');
      assert.equal(await page.inputValue('[data-map-folder]'), '\\\\10.213.7.10\\docs');
      await page.waitForFunction(() => document.querySelectorAll('[data-map-letter] option').length > 0);
      assert.equal(await page.inputValue('[data-map-letter]'), 'Y'); // the first free letter (Z: is Wine's host root)
      await page.selectOption('[data-map-letter]', 'K');
      await page.click('[data-map-usecred]');
      await page.fill('[data-map-user]', 'alice');
      await page.fill('[data-map-pass]', 'secret word');
      await page.click('[data-act="map-ok"]');
      await toastIs(page, '已将 \\\\10.213.7.10\\docs 映射为 K:');
      assert.equal(await page.locator('[data-modal="map-drive"]').count(), 0);

      const add = JSON.parse(fs.readFileSync(stateFile, 'utf8')).calls.find((c) => c.op === 'add');
      assert.deepEqual([add.local, add.remote, add.user, add.flags], ['K:', '\\\\10.213.7.10\\docs', 'alice', 1]);
      assert.notEqual(add.passwordSha256, '');

      // The remembered mapping shows on the home view's network section; its card disconnects it.
      await page.click('[data-sb-home]');
      await page.waitForSelector('[data-hv-section="network"] [data-hv-drive="K:\\\\"]', { timeout: 60000 });
      await page.click('[data-hv-section="network"] [data-hv-drive="K:\\\\"]', { button: 'right' });
      await page.click('.popup-item:has-text("断开连接")');
      await toastIs(page, '已断开 K: 的网络连接');
      await page.waitForFunction(() => !document.querySelector('[data-hv-drive="K:\\\\"]'), null, { timeout: 60000 });
      const state = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
      assert.deepEqual(state.connections, {});
      assert.equal(state.calls.filter((c) => c.op === 'cancel').length, 1);
    });
  });
}

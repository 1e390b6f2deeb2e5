// The open-with and send-to settings pages in the real page against the real Tarvok.exe: a
// program registered in the test prefix is listed and its switch keeps its setting (in the page's
// own list, and in the registry once the sync is on); a folder added on the send-to page shows in
// the send-to submenu and receives the file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { WINE, openBrowser, scratchDir, startTarvok, tarvokExe, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
const APP_KEY = 'HKCU\\Software\\Classes\\Applications\\tvpaneviewer.exe';
const APP_NAME = 'Pane Viewer Tool';

let opened = [];
let root;
let dest;
let viewer;

function reg(...args) {
  const r = spawnSync(WINE, ['reg', ...args], { encoding: 'utf8' });
  return { ok: r.status === 0, out: `${r.stdout ?? ''}${r.stderr ?? ''}` };
}

before(() => {
  root = scratchDir('stpanes');
  dest = scratchDir('stpanes-dest');
  fs.writeFileSync(path.join(root, 'note.txt'), 'payload');
  const tools = scratchDir('stpanes-tools');
  viewer = path.join(tools, 'tvpaneviewer.exe');
  fs.copyFileSync(path.join(path.dirname(tarvokExe()), 'fixtures', 'argdump.exe'), viewer);
  assert.ok(reg('add', `${APP_KEY}\\shell\\open\\command`, '/ve', '/d', `"${windowsPath(viewer)}" "%1"`, '/f').ok);
  assert.ok(reg('add', APP_KEY, '/v', 'FriendlyAppName', '/d', APP_NAME, '/f').ok);
});
after(() => {
  reg('delete', APP_KEY, '/f');
  for (const d of [root, dest, path.dirname(viewer)]) fs.rmSync(d, { recursive: true, force: true });
});
afterEach(async () => {
  for (const thing of opened.reverse()) await thing.close().catch(() => {});
  opened = [];
});

async function launch() {
  const app = await startTarvok({ args: [windowsPath(root)] });
  opened.push({ close: () => app.stop() });
  const browser = await openBrowser();
  opened.push(browser);
  const page = await browser.open(await app.waitForUrl(0));
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.waitForFunction(() => document.querySelectorAll('.fv-item').length >= 1, null, { timeout: 60000 });
  return page;
}

async function openSettingsPage(page, id) {
  await page.click('[data-act="settings"]');
  await page.waitForSelector('[data-settings-dialog]');
  await page.click(`[data-settings-page="${id}"]`);
  await page.waitForSelector(`[data-settings-current="${id}"]`);
}

const toastText = (page, text) => page.waitForSelector(`[data-toast]:has-text("${text}")`, { timeout: 30000 });

describe('open-with and send-to settings pages (real Tarvok.exe, headless Chromium)', () => {
  test('the open-with page lists the registered program and its switch keeps its setting', { timeout: TIMEOUT }, async () => {
    const page = await launch();
    const rowSel = `[data-ow-app="${windowsPath(viewer)}"]`;
    const open = async () => {
      await openSettingsPage(page, 'openwith');
      await page.waitForSelector(rowSel, { timeout: 60000 });
      return page.locator(rowSel);
    };
    let row = await open();
    assert.match(await row.textContent(), new RegExp(APP_NAME));
    assert.equal(await row.locator('input[type=checkbox]').isChecked(), true);

    // Without the registry sync the page's own list hides it, and the reloaded page still does.
    await row.locator('input[type=checkbox]').uncheck();
    await toastText(page, `已隐藏「${APP_NAME}」（仅本软件）`);
    await page.reload();
    await page.waitForSelector('[data-pane-path]');
    row = await open();
    assert.equal(await row.locator('input[type=checkbox]').isChecked(), false);
    assert.equal((await row.locator('[data-ow-mark]').textContent()).trim(), '已隐藏');
    assert.equal(reg('query', APP_KEY, '/v', 'NoOpenWith').ok, false);

    // With the sync on, the switch writes the registry value, which the next listing reports.
    await page.evaluate(() => localStorage.setItem('cv-menu-sync-system', '1'));
    await page.reload();
    await page.waitForSelector('[data-pane-path]');
    row = await open();
    await row.locator('input[type=checkbox]').check();
    await toastText(page, `已恢复显示「${APP_NAME}」（已同步到系统）`);
    assert.deepEqual(await page.evaluate(() => localStorage.getItem('cv-openwith-disabled')), '[]');
    await row.locator('input[type=checkbox]').uncheck();
    await toastText(page, `已隐藏「${APP_NAME}」（已同步到系统）`);
    assert.ok(reg('query', APP_KEY, '/v', 'NoOpenWith').ok, 'NoOpenWith written');
    await page.reload();
    await page.waitForSelector('[data-pane-path]');
    row = await open();
    assert.equal(await row.locator('input[type=checkbox]').isChecked(), false);
    assert.equal((await row.locator('[data-ow-mark]').textContent()).trim(), '系统中已隐藏');
  });

  test('a folder added on the send-to page shows in the send-to submenu', { timeout: TIMEOUT }, async () => {
    const page = await launch();
    await openSettingsPage(page, 'sendto');
    await page.click('[data-st-tab="custom"]');
    await page.click('[data-sendto-add]');
    await page.fill('[data-sendto-custom="0"] [data-sendto-field="name"]', '面板目标');
    await page.press('[data-sendto-custom="0"] [data-sendto-field="name"]', 'Tab');
    await page.fill('[data-sendto-custom="0"] [data-sendto-field="dir"]', windowsPath(dest));
    await page.press('[data-sendto-custom="0"] [data-sendto-field="dir"]', 'Tab');
    await page.click('[data-act="settings-close"]');

    const item = page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: 'note.txt' }) }).first();
    const row = (label) => page.locator(`[data-context-menu] .ctx-row[data-label="${label}"]`).first();
    await item.click({ button: 'right' });
    await row('发送到(N)').click();
    await row('面板目标').click();
    const copy = path.join(dest, 'note.txt');
    const until = Date.now() + 30000;
    while (!(fs.existsSync(copy) && fs.readFileSync(copy, 'utf8') === 'payload')) {
      if (Date.now() > until) throw new Error('the copy did not arrive');
      await new Promise((r) => setTimeout(r, 100));
    }
  });
});

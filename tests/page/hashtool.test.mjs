// The hash tool against the real program: "计算哈希校验" on selected files computes their digests
// in the companion child, and for each of the five algorithms (chosen in the settings' 小工具
// section) they match the host's own tools; a folder gets no menu item, Escape closes the dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { item, pageFixture, scratchDir } from './harness.mjs';

const TIMEOUT = 300000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('hashtool');
  fs.writeFileSync(path.join(root, 'alpha.txt'), 'abc');
  const bytes = Buffer.alloc(3 * 1024 * 1024 + 17);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 9)) & 0xff;
  fs.writeFileSync(path.join(root, 'beta.bin'), bytes);
  fs.writeFileSync(path.join(root, 'empty.dat'), '');
  fs.mkdirSync(path.join(root, 'folder'));
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const FILES = ['alpha.txt', 'beta.bin', 'empty.dat'];

// The host's digest of a file: its own *sum tools, and zlib for CRC-32.
function hostDigest(algo, name) {
  const file = path.join(root, name);
  if (algo === 'crc32') {
    return zlib.crc32(fs.readFileSync(file)).toString(16).padStart(8, '0');
  }
  return execFileSync(`${algo}sum`, [file]).toString().split(' ')[0];
}

async function chooseAlgo(page, algo) {
  await page.click('[data-act="settings"]');
  await page.click('[data-settings-page="plugins"]');
  const plugin = page.locator('[data-page-plugin="cv.plugin.hash"]');
  if (!(await plugin.locator('[data-plugin-fields]').count())) await plugin.locator('[data-plugin-edit]').click();
  await plugin.locator('[data-plugin-field="algo"] select').selectOption(algo);
  await page.click('[data-act="settings-close"]');
}

async function runOnSelection(page) {
  await item(page, FILES[0]).click();
  for (const name of FILES.slice(1)) await item(page, name).click({ modifiers: ['Control'] });
  await item(page, FILES[0]).click({ button: 'right' });
  await page.click('[data-context-menu] > .ctx-row[data-label="计算哈希校验"]');
  await page.waitForSelector('[data-hash-tool]');
  await page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll('[data-hash-row]')];
    return rows.length === n && rows.every((r) => r.dataset.state === 'done' || r.dataset.state === 'error');
  }, FILES.length, { timeout: 120000 });
  return page.$$eval('[data-hash-row]', (rows) => rows.map((r) => ({
    name: r.querySelector('.hash-name').textContent.trim(),
    state: r.dataset.state,
    hex: r.querySelector('[data-hash-digest]')?.textContent.trim() ?? '',
    error: r.querySelector('[data-hash-error]')?.textContent.trim() ?? '',
  })));
}

describe('hash tool (real Tarvok.exe, headless Chromium)', () => {
  test('digests of every algorithm match the host tools; no item for folders; Escape closes', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open({ folder: root, size: { width: 1100, height: 700 }, items: 4 });

    // A folder alone offers no hash item.
    await item(page, 'folder').click({ button: 'right' });
    await page.waitForSelector('[data-context-menu]');
    assert.equal(await page.locator('[data-context-menu] .ctx-row[data-label="计算哈希校验"]').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-context-menu]', { state: 'detached' });

    // The default algorithm is SHA-256.
    let rows = await runOnSelection(page);
    assert.equal(await page.textContent('.hash-title'), '校验值（SHA256）');
    assert.deepEqual(rows.map((r) => [r.name, r.state, r.hex]), FILES.map((n) => [n, 'done', hostDigest('sha256', n)]));

    // Escape closes the dialog and reaches no other shortcut (the selection stays).
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-hash-tool]', { state: 'detached' });
    assert.equal(await page.locator('.fv-item.is-selected').count(), FILES.length);

    for (const algo of ['md5', 'sha1', 'sha512', 'crc32']) {
      await chooseAlgo(page, algo);
      rows = await runOnSelection(page);
      assert.equal(await page.textContent('.hash-title'), `校验值（${algo.toUpperCase()}）`);
      assert.deepEqual(rows.map((r) => [r.name, r.state, r.hex]), FILES.map((n) => [n, 'done', hostDigest(algo, n)]), algo);
      await page.click('[data-hash-close]');
      await page.waitForSelector('[data-hash-tool]', { state: 'detached' });
    }
  });
});

// File-system plug-ins in the real Tarvok.exe: the test provider (tests/fixtures/fixfs.cpp)
// installed in the custom plug-in folder; a zip archive opened as a folder by a double-click in the
// file view, and a file copied out of it, checked on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { appDataDir, openBrowser, pageCall, removeSettings, scratchDir, startTarvok, subscribe, tarvokExe, windowsPath } from './harness.mjs';
import { writeZip } from './zipfile.mjs';

const TIMEOUT = 300000;
let opened = [];
let root;

const pluginRoot = () => path.join(appDataDir(), 'Tarvok', 'plugins');

before(() => {
  root = scratchDir('extfspage');
  writeZip(path.join(root, 'bundle.zip'), { 'readme.txt': '压缩包里的文字', 'docs/a.md': '# a' });
  fs.mkdirSync(path.join(root, 'out'));
  removeSettings();
  fs.rmSync(path.join(appDataDir(), 'Tarvok'), { recursive: true, force: true });
  fs.mkdirSync(path.join(appDataDir(), 'Corvane'), { recursive: true });
  fs.writeFileSync(path.join(appDataDir(), 'Corvane', 'settings.json'), JSON.stringify({ actionDirMode: 'custom' }));
  const dir = path.join(pluginRoot(), 'zipfs');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(path.dirname(tarvokExe()), 'fixtures', 'fixfs.exe'), path.join(dir, 'fixfs.exe'));
  fs.writeFileSync(path.join(dir, 'plugin.json'), JSON.stringify({
    name: 'Zip', type: 'filesystem', cmd: 'fixfs.exe', filesystem: { openExts: ['zip'], writable: true },
  }));
});
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(path.join(appDataDir(), 'Tarvok'), { recursive: true, force: true });
  removeSettings();
});
afterEach(async () => {
  for (const thing of opened.reverse()) await thing.close().catch(() => {});
  opened = [];
});

describe('file-system plug-ins (real Tarvok.exe, headless Chromium, the test provider)', () => {
  test('a zip archive opens as a folder by double-click and a file is copied out of it', { timeout: TIMEOUT }, async () => {
    const app = await startTarvok({ args: [windowsPath(root)], keepSettings: true });
    opened.push({ close: () => app.stop() });
    const browser = await openBrowser();
    opened.push(browser);
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length >= 2, null, { timeout: 60000 });
    const row = (name) => page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: name }) }).first();
    await row('bundle.zip').waitFor({ timeout: 60000 });
    await row('bundle.zip').dblclick();
    await page.waitForFunction(() => (document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') ?? '').startsWith('extfs://zipfs/'),
      null, { timeout: 60000 });
    await row('readme.txt').waitFor({ timeout: 60000 });
    await row('docs').waitFor({ timeout: 30000 });
    const shown = await page.evaluate(() => document.querySelector('[data-address-bar]')?.getAttribute('data-current-path'));
    const fileInZip = `${shown.replace(/\/$/, '')}/readme.txt`;

    const doneEvent = await subscribe(page, 'fileOpDone');
    const out = windowsPath(path.join(root, 'out'));
    const copy = await pageCall(page, 'CopyItems', [[fileInZip], out]);
    assert.ok(copy.ok, copy.message);
    const d = (await doneEvent(120000)).data;
    assert.equal(d.opId, copy.result);
    assert.equal(d.done, 1, JSON.stringify(d));
    assert.equal(fs.readFileSync(path.join(root, 'out', 'readme.txt'), 'utf8'), '压缩包里的文字');
  });
});

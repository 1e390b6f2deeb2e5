// File-system plug-ins in the real Tarvok.exe: the test provider (tests/fixtures/fixfs.cpp)
// installed in the custom plug-in folder; a zip archive opened as a folder by a double-click in the
// file view, and a file copied out of it, checked on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  appDataDir, freshSettings, item, pageCall, pageFixture, removeSettings, scratchDir, subscribe, tarvokExe, windowsPath, writePlugin,
} from './harness.mjs';
import { writeZip } from './zipfile.mjs';

const TIMEOUT = 300000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('extfspage');
  writeZip(path.join(root, 'bundle.zip'), { 'readme.txt': '压缩包里的文字', 'docs/a.md': '# a' });
  fs.mkdirSync(path.join(root, 'out'));
  freshSettings({ actionDirMode: 'custom' });
  const dir = writePlugin('zipfs', {
    name: 'Zip', type: 'filesystem', cmd: 'fixfs.exe', filesystem: { openExts: ['zip'], writable: true },
  });
  fs.copyFileSync(path.join(path.dirname(tarvokExe()), 'fixtures', 'fixfs.exe'), path.join(dir, 'fixfs.exe'));
});
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(path.join(appDataDir(), 'Tarvok'), { recursive: true, force: true });
  removeSettings();
});

describe('file-system plug-ins (real Tarvok.exe, headless Chromium, the test provider)', () => {
  test('a zip archive opens as a folder by double-click and a file is copied out of it', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open({
      folder: root, keepSettings: true, size: { width: 1200, height: 760 }, items: { atLeast: 2 }, itemsTimeoutMs: 60000,
    });
    await item(page, 'bundle.zip').waitFor({ timeout: 60000 });
    await item(page, 'bundle.zip').dblclick();
    await page.waitForFunction(() => (document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') ?? '').startsWith('extfs://zipfs/'),
      null, { timeout: 60000 });
    await item(page, 'readme.txt').waitFor({ timeout: 60000 });
    await item(page, 'docs').waitFor({ timeout: 30000 });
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

// A portable device in the real page against the real program: the device-folder fixture
// (devfolder.dll) registered under This PC of the test prefix, backed by a scratch folder, with
// the program's host-mirror stand-in for the file-operation object that Wine lacks. The device
// card in the home view after the local drives, browsing into it, a copy off it into a local
// folder with progress, a paste onto it, and the delete question that says the items are gone for
// good.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';

import { WINE, addressOf, methodId, pageFixture, subscribe, tarvokExe, windowsPath } from './harness.mjs';
import { item, pane, pressIn, waitNames } from './splitPanes.mjs';

const TIMEOUT = 240000;
const LABEL = 'Tarvok 测试手机';
const CLSID = '{7A1D3C55-9E2B-4C1F-8D6A-0B5E4F3A2C19}';
const SERIAL = 'pagetest';
const PARSING = `\\\\?\\usb#vid_7476&pid_0001#${SERIAL}#{6ac27878-a6fa-4155-ba85-f98f491d4f33}`;
const NAMESPACE = `HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\${CLSID}`;
const CLSID_KEY = `HKLM\\Software\\Classes\\CLSID\\${CLSID}`;

const reg = (...args) => execFileSync(WINE, ['reg', ...args], { stdio: 'ignore' });

function registerDevice(backing) {
  const dll = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'devfolder.dll'));
  reg('add', CLSID_KEY, '/ve', '/d', LABEL, '/f');
  reg('add', `${CLSID_KEY}\\InprocServer32`, '/ve', '/d', dll, '/f');
  reg('add', `${CLSID_KEY}\\InprocServer32`, '/v', 'ThreadingModel', '/d', 'Both', '/f');
  reg('add', `${CLSID_KEY}\\ShellFolder`, '/v', 'Attributes', '/t', 'REG_DWORD', '/d', String(0xa8000000 >>> 0), '/f');
  reg('add', `${CLSID_KEY}\\ShellFolder`, '/v', 'WantsFORPARSING', '/d', '', '/f');
  reg('add', `${CLSID_KEY}\\TarvokFixture`, '/v', 'Root', '/d', windowsPath(backing), '/f');
  reg('add', `${CLSID_KEY}\\TarvokFixture`, '/v', 'Serial', '/d', SERIAL, '/f');
  reg('add', NAMESPACE, '/ve', '/d', LABEL, '/f');
}

function unregisterDevice() {
  for (const key of [NAMESPACE, CLSID_KEY]) {
    try { reg('delete', key, '/f'); } catch { /* not written */ }
  }
}

describe('portable devices (real Tarvok.exe, fixture device, headless Chromium)', () => {
  // One program for the file's tests, which go on from each other's state.
  const tarvok = pageFixture({ per: 'file' });
  let page;
  let root;
  const backing = () => path.join(root, 'device');
  const local = () => path.join(root, 'local');

  before(async () => {
    root = tarvok.scratch('device');
    fs.mkdirSync(path.join(backing(), 'DCIM'), { recursive: true });
    fs.writeFileSync(path.join(backing(), 'DCIM', 'photo.jpg'), Buffer.alloc(70000, 7));
    fs.writeFileSync(path.join(backing(), 'readme.txt'), 'on the device');
    fs.mkdirSync(local(), { recursive: true });
    fs.writeFileSync(path.join(local(), 'note.txt'), 'from the disk');
    const mirror = path.join(root, 'mirror.json');
    fs.writeFileSync(mirror, JSON.stringify([{ parsing: PARSING, folder: windowsPath(backing()) }]));
    tarvok.later(async () => unregisterDevice());
    registerDevice(backing());
    ({ page } = await tarvok.open({ env: { TARVOK_DEVICE_MIRROR: windowsPath(mirror) }, size: { width: 1300, height: 760 } }));
  });

  test('the device shows in the home view after the local drives and opens like a folder', { timeout: TIMEOUT }, async () => {
    const card = page.locator('[data-hv-section="device"] [data-hv-drive^="mtp://"]', { hasText: LABEL });
    await card.waitFor({ timeout: 60000 });
    const sections = await page.locator('[data-hv-section]').evaluateAll((els) => els.map((e) => e.dataset.hvSection));
    assert.ok(sections.indexOf('local') >= 0 && sections.indexOf('local') < sections.indexOf('device'), sections.join(','));
    const devicePath = await card.getAttribute('data-hv-drive');
    await card.dblclick();
    await page.waitForFunction((want) => document.querySelector('[data-address-bar]')?.dataset.currentPath === want, devicePath, { timeout: 30000 });
    await waitNames(page, 0, ['DCIM', 'readme.txt']);
    await item(page, 0, 'DCIM').dblclick();
    await waitNames(page, 0, ['photo.jpg']);
    assert.ok((await addressOf(page)).startsWith(devicePath), await addressOf(page));
  });

  test('a copy off the device into a local folder reports progress and lands on disk; a paste goes onto the device', { timeout: TIMEOUT }, async () => {
    await page.click('[data-act="split-v"]');
    await page.waitForSelector('[data-pane-area][data-split="v"]');
    await pane(page, 1).click({ position: { x: 40, y: 200 } });
    await page.click('[data-address-blank]');
    await page.fill('[data-address]', windowsPath(local()));
    await page.press('[data-address]', 'Enter');
    await waitNames(page, 1, ['note.txt']);

    // The local folder's listings are held from here until the next item is clicked: the click
    // comes while the pane re-lists the folder after the copy, as on a slow machine.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const listDir = `**/__tarvok/call/${methodId('ListDir')}`;
    await page.route(listDir, async (route) => {
      if (JSON.parse(route.request().postData() || '[]')[0] === windowsPath(local())) await held;
      await route.continue();
    });

    const nextProgress = await subscribe(page, 'fileOpProgress');
    const nextDone = await subscribe(page, 'fileOpDone');
    await item(page, 0, 'photo.jpg').click();
    await page.keyboard.press('Control+c');
    await pressIn(page, 1, 'Control+v');
    let sized = null;
    for (let i = 0; i < 20 && !sized; i++) {
      const p = (await nextProgress(60000)).data;
      if (p.curFile === 'photo.jpg') sized = p;
    }
    assert.ok(sized, 'a progress event names the file being copied');
    assert.equal(sized.curFileSize, 70000);
    assert.equal(sized.indeterminate, true);
    const done = (await nextDone(60000)).data;
    assert.equal(done.op, 'copy');
    assert.equal(done.done, 1);
    assert.equal(done.failed, 0);
    assert.deepEqual(fs.readFileSync(path.join(local(), 'photo.jpg')), Buffer.alloc(70000, 7));

    // The item clicked while the listing after the copy is read (the page's end of the copy, with
    // its toast, has started it) stays selected when it comes: not the pasted photo.jpg, which the
    // paste onto the device would then meet again.
    await page.locator('[data-toast]', { hasText: '已复制 1 个项目' }).waitFor();
    await item(page, 1, 'note.txt').click();
    release();
    await waitNames(page, 1, ['note.txt', 'photo.jpg']);
    await page.unrouteAll({ behavior: 'wait' });
    const selected = await pane(page, 1).locator('.fv-item.is-selected .fv-name').allTextContents();
    assert.deepEqual(selected.map((t) => t.trim()), ['note.txt']);
    await page.keyboard.press('Control+c');
    await pressIn(page, 0, 'Control+v');
    const pasted = (await nextDone(60000)).data;
    assert.equal(pasted.done, 1, JSON.stringify(pasted));
    assert.equal(fs.readFileSync(path.join(backing(), 'DCIM', 'note.txt'), 'utf8'), 'from the disk');
    await waitNames(page, 0, ['note.txt', 'photo.jpg']);
  });

  test('deleting on the device asks first and says the items are gone for good', { timeout: TIMEOUT }, async () => {
    const nextDone = await subscribe(page, 'fileOpDone');
    await item(page, 0, 'photo.jpg').click();
    await page.keyboard.press('Delete');
    const dialog = page.locator('[data-confirm-dialog]');
    await dialog.waitFor({ timeout: 20000 });
    const text = await dialog.textContent();
    assert.match(text, /便携设备没有回收站/);
    assert.match(text, /永久删除「photo\.jpg」/);
    assert.ok(fs.existsSync(path.join(backing(), 'DCIM', 'photo.jpg')), 'nothing is deleted before the answer');
    await page.click('[data-act="confirm-ok"]');
    const done = (await nextDone(60000)).data;
    assert.equal(done.op, 'purge');
    assert.equal(done.done, 1);
    assert.ok(!fs.existsSync(path.join(backing(), 'DCIM', 'photo.jpg')));
    assert.ok(fs.existsSync(path.join(backing(), 'DCIM', 'note.txt')));
    await waitNames(page, 0, ['note.txt']);
  });
});

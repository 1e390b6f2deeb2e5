// The open-with, send-to and New submenus of the page's own context menu, in a real browser
// against the real program: a user's program (the argdump fixture) gets the file, a user's
// send-to folder receives a copy, and New creates a template file in place and starts its rename.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { item, pageCall, pageFixture, scratchDir, tarvokExe, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;

const tarvok = pageFixture();
let root;
let dest;
let dumpFile;

before(() => {
  root = scratchDir('shellmenus');
  dest = scratchDir('shellmenus-dest');
  fs.writeFileSync(path.join(root, 'a & b.txt'), 'payload');
  dumpFile = path.join(scratchDir('shellmenus-dump'), 'args.txt');
});
after(() => {
  for (const d of [root, dest, path.dirname(dumpFile)]) fs.rmSync(d, { recursive: true, force: true });
});

const row = (page, label) => page.locator(`[data-context-menu] .ctx-row[data-label="${label}"]`).first();

// Waits for a file the program writes, with the content when one is given (a condition with a
// deadline, not a fixed pause: the copy job may show the file before its bytes are in).
async function waitForFile(file, content = null, ms = 30000) {
  const until = Date.now() + ms;
  const done = () => fs.existsSync(file) && (content === null || fs.readFileSync(file, 'utf8') === content);
  while (!done()) {
    if (Date.now() > until) throw new Error(`${file} did not appear${content === null ? '' : ' with its content'}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function pageOnFixture(keepSettings = false) {
  return (await tarvok.open({ folder: root, env: { ARGDUMP_OUT: windowsPath(dumpFile) }, keepSettings, items: { atLeast: 1 } })).page;
}

describe('shell submenus (real Tarvok.exe, headless Chromium)', () => {
  test('open-with and send-to run the user\'s program and folder', { timeout: TIMEOUT }, async () => {
    // The user's lists are saved through the bridge, then read by the next start of the page.
    let page = await pageOnFixture();
    const argdump = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'argdump.exe'));
    const saved = await pageCall(page, 'SaveCustomOpenWith', [[{ name: 'Argdump', exe: argdump, args: '"%1"', enabled: true, icon: '', exts: ['.TXT'] }]]);
    assert.ok(saved.ok, saved.message);
    const dirs = await pageCall(page, 'SaveCustomSendToDirs', [[{ name: '备份', dir: windowsPath(dest), enabled: true }]]);
    assert.ok(dirs.ok, dirs.message);
    await tarvok.closeAll({ strict: true });
    page = await pageOnFixture(true);

    // Without "always show" the submenu comes with Shift held.
    await item(page, 'a & b.txt').click({ button: 'right' });
    await page.waitForSelector('[data-context-menu]');
    assert.equal(await row(page, '打开方式').count(), 0);
    await page.keyboard.press('Escape');
    await item(page, 'a & b.txt').click({ button: 'right', modifiers: ['Shift'] });
    await row(page, '打开方式').click();
    await row(page, 'Argdump').click();
    await waitForFile(dumpFile);
    const args = fs.readFileSync(dumpFile, 'utf8').split('\n').filter((l) => l.startsWith('arg=')).map((l) => l.slice(4));
    assert.deepEqual(args, [windowsPath(path.join(root, 'a & b.txt'))]);

    await item(page, 'a & b.txt').click({ button: 'right' });
    await row(page, '发送到(N)').click();
    await row(page, '备份').click();
    await waitForFile(path.join(dest, 'a & b.txt'), 'payload');
  });

  test('New creates a template file in place and starts its rename', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture();
    await page.click('.file-view', { button: 'right', position: { x: 300, y: 300 } });
    await row(page, '新建(W)').click();
    await row(page, '文本文档').click();
    await waitForFile(path.join(root, '文本文档.txt'));
    await page.waitForFunction(() => document.activeElement?.classList.contains('rename-base'));
    assert.equal(await page.inputValue('.rename-base'), '文本文档');
  });
});

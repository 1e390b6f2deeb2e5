// Double click opens a file with its program: a file of a test class whose open command names
// the windowed argdump program, in a folder with a name the command interpreter would act on.
// The program records what it was given; the test reads that record.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WINE, addressOf, item, pageCall, pageFixture, scratchDir, tarvokExe, toastMatching, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const EXT = '.tarvokpage';
const CLASS = 'Tarvok.PageArgsTest';
const tarvok = pageFixture();
let root;
let dir;

function reg(...args) {
  const r = spawnSync(WINE, ['reg', ...args], { env: process.env, encoding: 'utf8' });
  assert.equal(r.status, 0, `reg ${args.join(' ')}: ${r.stderr}`);
}

before(() => {
  root = scratchDir('opening');
  dir = path.join(root, 'open & 50% ^ it\'s');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'note & 100%.tarvokpage'), 'x');
  const argdump = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'argdump_gui.exe'));
  reg('add', `HKLM\\Software\\Classes\\${EXT}`, '/ve', '/d', CLASS, '/f');
  reg('add', `HKLM\\Software\\Classes\\${CLASS}\\shell\\open\\command`, '/ve', '/d', `"${argdump}" "%1"`, '/f');
});
after(() => {
  spawnSync(WINE, ['reg', 'delete', `HKLM\\Software\\Classes\\${EXT}`, '/f'], { env: process.env });
  spawnSync(WINE, ['reg', 'delete', `HKLM\\Software\\Classes\\${CLASS}`, '/f'], { env: process.env });
  fs.rmSync(root, { recursive: true, force: true });
});

describe('opening files (real Tarvok.exe, headless Chromium)', () => {
  test('double click opens a file with the program of its class', { timeout: TIMEOUT }, async () => {
    const record = path.join(root, 'argdump.txt');
    const { app, browser, page } = await tarvok.open({ folder: dir, env: { ARGDUMP_OUT: windowsPath(record) } });
    const file = item(page, 'note & 100%');
    await file.waitFor({ timeout: 30000 });
    await file.dblclick();
    const until = Date.now() + 60000;
    while (!fs.existsSync(record) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    assert.ok(fs.existsSync(record), 'the program of the class did not start');
    const lines = fs.readFileSync(record, 'utf8').split('\n');
    const args = lines.filter((l) => l.startsWith('arg=')).map((l) => l.slice(4));
    const cwd = lines.find((l) => l.startsWith('cwd=')).slice(4);
    assert.deepEqual(args, [windowsPath(path.join(dir, 'note & 100%.tarvokpage'))]);
    assert.equal(cwd.toLowerCase(), windowsPath(dir).toLowerCase());
    await browser.close();
    await app.stop(); // fails when a process the program started is left running
  });
  // Wine's prefix associates no program with ".txt", and its file browser shows no shell location.
  test('what the system cannot open is said: the menu\'s Open of a file without a program, the Recycle Bin', { timeout: TIMEOUT }, async () => {
    const systemReg = fs.readFileSync(path.join(process.env.WINEPREFIX, 'system.reg'), 'utf8');
    assert.ok(!systemReg.includes('[Software\\\\Classes\\\\.txt]'), 'the prefix associates a program with .txt');
    fs.writeFileSync(path.join(dir, 'plain.txt'), 'text');
    const { app, browser, page } = await tarvok.open({ folder: dir });
    const file = item(page, 'plain.txt');
    await file.waitFor({ timeout: 30000 });
    await file.click({ button: 'right' });
    await page.click('[data-context-menu] > .ctx-row[data-label="打开(O)"]');
    assert.match(await toastMatching(page, /plain\.txt/), /^没有与「plain\.txt」关联的程序，也无法选择打开方式：/);

    await page.click('[data-pin-path="shell:::RecycleBinFolder"]');
    assert.equal(await toastMatching(page, /回收站|RecycleBin/), '系统文件浏览器没有打开「shell:::RecycleBinFolder」');
    assert.equal((await addressOf(page)).toLowerCase(), windowsPath(dir).toLowerCase());
    await browser.close();
    await app.stop(); // fails when a process the program started is left running
  });
  test('double click on a shortcut to a folder opens that folder in the pane', { timeout: TIMEOUT }, async () => {
    const linked = path.join(root, 'linked folder');
    fs.mkdirSync(linked, { recursive: true });
    fs.writeFileSync(path.join(linked, 'inside.txt'), 'x');
    const { app, browser, page } = await tarvok.open({ folder: dir });
    await page.locator('.fv-item').first().waitFor({ timeout: 30000 });
    // The shortcut is written by the program's own writer, into the folder the pane shows.
    const made = await pageCall(page, 'CreateShortcut', [windowsPath(linked)]);
    assert.ok(made.ok, made.message);
    fs.renameSync(path.join(root, 'linked folder.lnk'), path.join(dir, 'linked folder.lnk'));
    await page.keyboard.press('F5');
    const link = item(page, 'linked folder');
    await link.waitFor({ timeout: 30000 });
    await link.dblclick();
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item .fv-name')].some((e) => e.textContent.includes('inside.txt')), null, { timeout: 30000 });
    assert.equal((await addressOf(page)).toLowerCase(), windowsPath(linked).toLowerCase());
    await browser.close();
    await app.stop(); // fails when a process the program started is left running
  });
});

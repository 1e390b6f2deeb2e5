// Double click opens a file with its program: a file of a test class whose open command names
// the windowed argdump program, in a folder with a name the command interpreter would act on.
// The program records what it was given; the test reads that record.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WINE, openBrowser, scratchDir, startTarvok, tarvokExe, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const EXT = '.tarvokpage';
const CLASS = 'Tarvok.PageArgsTest';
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
    const app = await startTarvok({ args: [windowsPath(dir)], env: { ARGDUMP_OUT: windowsPath(record) } });
    const browser = await openBrowser();
    try {
      const page = await browser.open(await app.waitForUrl(0));
      const file = page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: 'note & 100%' }) }).first();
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
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});

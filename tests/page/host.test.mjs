// The user-facing instance as a whole: which command lines start it, the start-up folder it
// hands to the page once, and quitting from the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { pageCall, pageFixture, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();

const start = (args) => tarvok.open({ args });

describe('user-facing instance', () => {
  test('a switch that needs a following argument is no helper role without one', { timeout: TIMEOUT }, async () => {
    const { page } = await start(['--comprobe']);
    const r = await pageCall(page, 'GetSystemSettings');
    assert.equal(r.ok, true, r.message);
  });

  test('the start-up folder is opened by the page and handed out only once', { timeout: TIMEOUT }, async () => {
    const dir = tarvok.scratch('startup');
    const folder = path.join(dir, '启动 文件夹');
    fs.mkdirSync(folder);
    const { page } = await start(['--minimized', windowsPath(folder)]);
    // The page asks for it when it loads and opens it; after that the folder is gone.
    const norm = (p) => String(p).replace(/\//g, '\\').toLowerCase();
    await page.waitForFunction(
      (want) => (document.querySelector('[data-address-bar]')?.dataset.currentPath || '').replace(/\//g, '\\').toLowerCase() === want,
      norm(windowsPath(folder)),
      { timeout: 60000 },
    );
    const again = await pageCall(page, 'GetStartupOpenPath');
    assert.deepEqual(again, { ok: true, result: '' });
  });

  test('QuitApp ends the process with exit code 0', { timeout: TIMEOUT }, async () => {
    const { app, page } = await start([]);
    // Not awaited: the process may end before it answers, and the page then never hears back.
    pageCall(page, 'QuitApp').catch(() => {});
    const until = Date.now() + 30000;
    while (!app.exited() && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
    assert.ok(app.exited(), 'the program still runs after QuitApp');
    assert.equal(app.exited().code, 0);
  });
});

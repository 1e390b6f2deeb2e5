// Undo in the real page against the real program: a file renamed in place comes back under
// its old name with Ctrl+Z, on disk and in the view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { openBrowser, scratchDir, startTarvok, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
let opened = [];
let root;

before(() => {
  root = scratchDir('undo');
  for (const name of ['alpha.txt', 'beta.txt']) fs.writeFileSync(path.join(root, name), name);
});
after(() => fs.rmSync(root, { recursive: true, force: true }));
afterEach(async () => {
  for (const thing of opened.reverse()) await thing.close().catch(() => {});
  opened = [];
});

const shownNames = (page) => page.$$eval('.fv-item .fv-name', (els) => els.map((e) => e.textContent.trim()).sort());
const onDisk = () => fs.readdirSync(root).sort();
const item = (page, name) => page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: name }) }).first();

// Waits until the toast line shows a text that `test` accepts; answers the text.
async function toastMatching(page, pattern) {
  const handle = await page.waitForFunction((source) => {
    const text = document.querySelector('[data-toast]')?.textContent.trim() ?? '';
    return new RegExp(source).test(text) ? text : null;
  }, pattern.source, { timeout: 20000 });
  return handle.jsonValue();
}

describe('undo (real Tarvok.exe, headless Chromium)', () => {
  test('Ctrl+Z puts a renamed file back under its old name', { timeout: TIMEOUT }, async () => {
    const app = await startTarvok({ args: [windowsPath(root)] });
    opened.push({ close: () => app.stop() });
    const browser = await openBrowser();
    opened.push(browser);
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 2, null, { timeout: 30000 });

    await item(page, 'alpha.txt').click();
    await page.keyboard.press('F2');
    await page.waitForSelector('.rename-base');
    await page.fill('.rename-base', 'omega');
    await page.press('.rename-base', 'Enter');
    const seen = await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent
      || ([...document.querySelectorAll('.fv-name')].some((e) => e.textContent.trim() === 'omega.txt') && 'renamed'), null, { timeout: 20000 });
    assert.deepEqual(onDisk(), ['beta.txt', 'omega.txt'], await seen.jsonValue());
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent.trim() === 'omega.txt'), null, { timeout: 20000 });

    await page.focus('.fv-scroll');
    await page.keyboard.press('Control+z');
    const text = await toastMatching(page, /^已撤销：/);
    assert.ok(text.length > '已撤销：'.length, text);
    assert.deepEqual(onDisk(), ['alpha.txt', 'beta.txt']);
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent.trim() === 'alpha.txt'), null, { timeout: 20000 });
    assert.deepEqual(await shownNames(page), ['alpha.txt', 'beta.txt']);

    // the entry is used up: a second undo finds nothing and changes nothing
    await page.keyboard.press('Control+z');
    await toastMatching(page, /^没有可撤销的操作$/);
    assert.deepEqual(onDisk(), ['alpha.txt', 'beta.txt']);
  });
});

// Undo in the real page against the real program: a file renamed in place comes back under
// its old name with Ctrl+Z, on disk and in the view.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { item, pageFixture, scratchDir, shownNames, toastMatching } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('undo');
  for (const name of ['alpha.txt', 'beta.txt']) fs.writeFileSync(path.join(root, name), name);
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const onDisk = () => fs.readdirSync(root).sort();

describe('undo (real Tarvok.exe, headless Chromium)', () => {
  test('Ctrl+Z puts a renamed file back under its old name', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open({ folder: root, size: { width: 1100, height: 700 }, items: 2 });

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
    const text = await toastMatching(page, /^已撤销：/, 20000);
    assert.ok(text.length > '已撤销：'.length, text);
    assert.deepEqual(onDisk(), ['alpha.txt', 'beta.txt']);
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent.trim() === 'alpha.txt'), null, { timeout: 20000 });
    assert.deepEqual((await shownNames(page)).sort(), ['alpha.txt', 'beta.txt']);

    // the entry is used up: a second undo finds nothing and changes nothing
    await page.keyboard.press('Control+z');
    await toastMatching(page, /^没有可撤销的操作$/, 20000);
    assert.deepEqual(onDisk(), ['alpha.txt', 'beta.txt']);
  });
});

// Name search and folder sizes in a real browser against the real program: a search below the
// folder shows its results, says when nothing matched and when the list was cut at its limit;
// the folder-size button measures the subfolders with progress and shows their sizes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { item, pageFixture, scratchDir, shownNames, subscribe } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('search');
  fs.mkdirSync(path.join(root, 'many'));
  for (let i = 0; i < 305; i++) fs.writeFileSync(path.join(root, 'many', `match-${String(i).padStart(3, '0')}.txt`), 'm');
  fs.mkdirSync(path.join(root, 'deep', 'er'), { recursive: true });
  fs.writeFileSync(path.join(root, 'deep', 'er', 'Target-One.txt'), 'x'.repeat(3000));
  fs.writeFileSync(path.join(root, 'deep', 'note.md'), 'x'.repeat(72));
  fs.mkdirSync(path.join(root, 'empty'));
  fs.writeFileSync(path.join(root, 'top.txt'), 'top');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

async function pageOnFixture() {
  return (await tarvok.open({ folder: root, size: { width: 1100, height: 700 }, items: 4 })).page;
}

const statusLine = (page) => page.$eval('[data-search-box]', (box) => box.querySelector('[data-search-status]')?.textContent.trim() ?? '');

describe('search and folder sizes (real Tarvok.exe, headless Chromium)', () => {
  test('a search below the folder shows its results and says when they were cut short', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture();
    await page.click('[data-act="search-scope"]');
    await page.click('[data-menu="search-scope"] .popup-item:has-text("含子目录")');
    await page.fill('[data-filter]', 'TARGET');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item .fv-name')].map((e) => e.textContent.trim()).join('|') === 'Target-One.txt', null, { timeout: 30000 });
    assert.equal(await statusLine(page), '');

    await page.fill('[data-filter]', 'match-');
    await page.waitForFunction(() => document.querySelectorAll('[data-search-status]').length === 1
      && document.querySelector('[data-search-status]').textContent.includes('结果较多'), null, { timeout: 30000 });
    assert.equal(await statusLine(page), '结果较多，仅显示前 300 项');
    await page.fill('[data-filter]', 'match-30');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 5, null, { timeout: 30000 });
    assert.deepEqual((await shownNames(page)).sort(), ['match-300.txt', 'match-301.txt', 'match-302.txt', 'match-303.txt', 'match-304.txt']);
    assert.equal(await statusLine(page), '');

    await page.fill('[data-filter]', 'nothing-is-called-this');
    await page.waitForFunction(() => document.querySelector('[data-search-status]')?.textContent.trim() === '未找到匹配项', null, { timeout: 30000 });
    assert.equal((await shownNames(page)).length, 0);

    // Back in the folder scope the listing filters itself again.
    await page.click('[data-act="search-scope"]');
    await page.click('[data-menu="search-scope"] .popup-item:has-text("当前目录")');
    await page.fill('[data-filter]', 'top');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 1);
    assert.deepEqual(await shownNames(page), ['top.txt']);
  });

  test('the folder-size button measures the subfolders with progress and shows their sizes', { timeout: TIMEOUT }, async () => {
    const page = await pageOnFixture();
    const progress = await subscribe(page, 'dirSizeProgress');
    const done = await subscribe(page, 'dirSizeDone');
    await page.click('[data-act="dirsize"]');
    await page.waitForSelector('.file-view[data-view="details"]');
    const first = await progress();
    const firstData = first?.data ?? first;
    assert.equal(firstData.done, 0);
    assert.equal(firstData.total, 3);
    const end = await done();
    const endData = end?.data ?? end;
    assert.equal(endData.scanned, 3);
    assert.equal(endData.canceled, false);
    await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent === '已统计 3 个文件夹的容量', null, { timeout: 30000 });

    const sizeOf = (name) => item(page, name).locator('.fv-cell-size').textContent();
    assert.equal((await sizeOf('deep')).trim(), '3.0 KB');
    assert.equal((await sizeOf('many')).trim(), '305 B');
    assert.equal((await sizeOf('empty')).trim(), '0 B');
    assert.equal(await page.locator('[data-dirsize-status]').count(), 0);
    assert.equal(await page.getAttribute('[data-act="dirsize"]', 'title'), '统计目录容量（切换到详细信息模式，并计算各文件夹占用的容量）');

    // Sorting by size puts the folders in the order of their measured sizes.
    await page.click('.fv-header button[data-sort="size"]');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item .fv-name')].slice(0, 3).map((e) => e.textContent.trim()).join('|') === 'empty|many|deep');
  });
});

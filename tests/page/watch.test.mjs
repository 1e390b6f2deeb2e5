// Folder watching and the information pane in a real browser against the real program: files
// made, renamed and removed by another process (the host, whose file system Wine's change
// notifications follow) show in the open pane; the information pane follows the selection.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { pageFixture, scratchDir } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('watch');
  for (const name of ['a', 'b', 'c']) fs.mkdirSync(path.join(root, name));
  fs.writeFileSync(path.join(root, 'one.txt'), 'x'.repeat(1024));
  fs.writeFileSync(path.join(root, 'two.md'), 'y'.repeat(1024));
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

async function pageOn(folder) {
  return (await tarvok.open({ folder, size: { width: 1280, height: 760 } })).page;
}

const waitNames = (page, names) => page.waitForFunction(
  (want) => JSON.stringify([...document.querySelectorAll('.fv-item .fv-name')].map((e) => e.textContent.trim()).sort()) === JSON.stringify(want),
  [...names].sort(), { timeout: 20000 },
);

describe('folder watching and the information pane (real Tarvok.exe, headless Chromium)', () => {
  test('files made, renamed and removed outside the program show in the open pane', { timeout: TIMEOUT }, async () => {
    const folder = tarvok.scratch('watched');
    fs.writeFileSync(path.join(folder, 'start.txt'), 's');
    const page = await pageOn(folder);
    await waitNames(page, ['start.txt']);

    fs.writeFileSync(path.join(folder, 'made outside.txt'), 'n');
    await waitNames(page, ['made outside.txt', 'start.txt']);
    fs.renameSync(path.join(folder, 'start.txt'), path.join(folder, 'renamed.txt'));
    await waitNames(page, ['made outside.txt', 'renamed.txt']);
    fs.rmSync(path.join(folder, 'made outside.txt'));
    await waitNames(page, ['renamed.txt']);

    // A burst of 300 files, then one more at its very end: the pane ends with all of them.
    for (let i = 0; i < 300; i++) fs.writeFileSync(path.join(folder, `burst-${String(i).padStart(3, '0')}.txt`), '');
    fs.writeFileSync(path.join(folder, 'zz-last.txt'), '');
    // The view draws only the rows in sight; the status bar counts them all.
    await page.waitForFunction(() => document.querySelector('[data-status-text]')?.textContent.startsWith('302 个项目'), null, { timeout: 20000 });
  });

  test('the information pane shows the folder, one item and several items', { timeout: TIMEOUT }, async () => {
    const page = await pageOn(root);
    await waitNames(page, ['a', 'b', 'c', 'one.txt', 'two.md']);
    if (!(await page.$('[data-info-pane]'))) await page.click('[data-act="infopane"]');
    const pane = page.locator('[data-info-pane]');
    const row = (label) => pane.locator(`[data-info-row="${label}"]`).textContent();

    await page.waitForSelector('[data-info-pane][data-form="folder"]');
    assert.equal(await pane.locator('[data-info-title]').textContent(), path.basename(root));
    assert.equal(await row('文件夹'), '3 个');
    assert.equal(await row('文件'), '2 个');
    assert.equal(await row('合计大小'), '2.0 KB');

    await page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: 'one.txt' }) }).click();
    await page.waitForSelector('[data-info-pane][data-form="one"] [data-info-details][data-loading="0"]');
    assert.equal(await pane.locator('[data-info-title]').textContent(), 'one.txt');
    assert.equal(await row('类型'), 'TXT 文件');
    assert.equal(await row('大小'), '1.0 KB');
    assert.match(await row('创建时间'), /^\d{4}\/\d\d\/\d\d \d\d:\d\d$/);
    assert.match((await row('路径')).toLowerCase(), /one\.txt$/);

    // A folder: its creation time is its modification time.
    await page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: /^b$/ }) }).click();
    await page.waitForFunction(() => document.querySelector('[data-info-title]')?.textContent === 'b'
      && document.querySelector('[data-info-details]')?.dataset.loading === '0');
    assert.equal(await row('创建时间'), await row('修改时间'));

    await page.keyboard.press('Control+a');
    await page.waitForSelector('[data-info-pane][data-form="many"]');
    assert.equal(await pane.locator('[data-info-title]').textContent(), '已选 5 项');
    assert.equal(await row('合计大小'), '2.0 KB');

    // The preview tab has nothing to show yet; the details come back with their tab.
    await page.click('[data-info-tab="preview"]');
    await page.waitForSelector('[data-info-preview]');
    await page.click('[data-info-tab="details"]');
    await page.waitForSelector('[data-info-details]');
  });
});

// The pane and its file views in a real browser against the real program: a fixture folder
// opened at start-up, the five views, sorting, the pinyin filter, keyboard and rubber-band
// selection, renaming in place, and going back and forward.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addressOf as address, item, itemsShown, norm, pageFixture, scratchDir, setView, shownNames, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('views');
  const files = { 'alpha.txt': 10, 'beta.md': 3000, '项目计划.docx': 200, '会议纪要.txt': 50, 'zed.log': 1 };
  for (const [name, size] of Object.entries(files)) fs.writeFileSync(path.join(root, name), 'x'.repeat(size));
  fs.mkdirSync(path.join(root, 'docs'));
  fs.writeFileSync(path.join(root, 'docs', 'inner.txt'), 'inner');
  fs.mkdirSync(path.join(root, 'media'));
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

// The program started on the fixture folder, its page open and the listing shown.
const pageOnFixture = () => tarvok.open({ folder: root, size: { width: 1100, height: 700 }, items: { atLeast: 7 } });

const selectedNames = (page) => page.$$eval('.fv-item.is-selected .fv-name', (els) => els.map((e) => e.textContent.trim()));

describe('pane and file views (real Tarvok.exe, headless Chromium)', () => {
  test('opens the start-up folder, switches views and sorts', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    assert.equal(norm(await address(page)), norm(windowsPath(root)));
    // folders first, then names; names that begin with Chinese characters last
    assert.deepEqual(await shownNames(page), ['docs', 'media', 'alpha.txt', 'beta.md', 'zed.log', '会议纪要.txt', '项目计划.docx']);

    for (const mode of ['card', 'list', 'grid']) {
      await setView(page, mode);
      assert.equal((await shownNames(page)).length, 7, mode);
    }

    await setView(page, 'details');
    const headers = await page.$$eval('.fv-header button', (els) => els.map((e) => [e.textContent.trim(), e.title]));
    assert.deepEqual(headers.map((h) => h[1]), ['按名称排序', '按大小排序', '按类型排序', '按修改日期排序']);
    const betaRow = await item(page, 'beta.md');
    assert.equal((await betaRow.locator('.fv-cell-type').textContent()).trim(), 'MD 文件');
    await page.click('.fv-header button[data-sort="size"]');
    assert.deepEqual((await shownNames(page)).slice(2), ['zed.log', 'alpha.txt', '会议纪要.txt', '项目计划.docx', 'beta.md']);
    await page.click('.fv-header button[data-sort="size"]');
    assert.deepEqual((await shownNames(page)).slice(2), ['beta.md', '项目计划.docx', '会议纪要.txt', 'alpha.txt', 'zed.log']);
    assert.match(await page.textContent('.fv-header .is-sorted'), /大小⌄/);

    // columns: a click on a folder opens it as the next column
    await setView(page, 'columns');
    assert.equal(await page.locator('.fv-column').count(), 1);
    await (await item(page, 'docs')).click();
    await page.waitForFunction(() => document.querySelectorAll('.fv-column').length === 2
      && document.querySelectorAll('.fv-column')[1].textContent.includes('inner.txt'));
    // every icon lies inside its own row, so neighbouring icons never overlap
    const spill = await page.$$eval('.fv-column-row', (rows) => rows.map((row) => {
      const r = row.getBoundingClientRect();
      const i = row.querySelector('.entry-icon').getBoundingClientRect();
      return { name: row.textContent.trim(), inside: i.top >= r.top - 0.5 && i.bottom <= r.bottom + 0.5, icon: i.height, row: r.height };
    }).filter((x) => !x.inside));
    assert.deepEqual(spill, []);
    await (await item(page, 'media')).click();
    await page.waitForFunction(() => document.querySelectorAll('.fv-column')[1]?.textContent.includes('此文件夹为空'));
    await setView(page, 'grid');
    await page.screenshot({ path: '/tmp/views.png' });
  });

  test('a folder\'s sort survives a restart: the page is served at the same address again', { timeout: TIMEOUT }, async () => {
    const browser = await tarvok.browser();
    const start = async () => {
      const app = await tarvok.start({ args: [windowsPath(root)], keepSettings: true });
      const page = await browser.open(await app.waitForUrl(0));
      await page.setViewportSize({ width: 1100, height: 700 });
      await itemsShown(page, { atLeast: 7 });
      return { app, page };
    };
    const first = await start();
    try {
      await setView(first.page, 'details');
      await first.page.click('.fv-header button[data-sort="size"]');
      await first.page.click('.fv-header button[data-sort="size"]');
      assert.deepEqual((await shownNames(first.page)).slice(2), ['beta.md', '项目计划.docx', '会议纪要.txt', 'alpha.txt', 'zed.log']);
    } finally {
      await first.app.stop();
    }
    const origin = new URL(first.page.url()).origin;
    await first.page.close();

    const second = await start();
    assert.equal(new URL(second.page.url()).origin, origin);
    assert.match(await second.page.textContent('.fv-header .is-sorted'), /大小⌄/);
    assert.deepEqual((await shownNames(second.page)).slice(2), ['beta.md', '项目计划.docx', '会议纪要.txt', 'alpha.txt', 'zed.log']);
  });

  test('filters by pinyin initials', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await page.fill('[data-filter]', 'xmjh');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 1);
    assert.deepEqual(await shownNames(page), ['项目计划.docx']);
    await page.fill('[data-filter]', 'HY');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 1);
    assert.deepEqual(await shownNames(page), ['会议纪要.txt']);
    await page.fill('[data-filter]', '');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 7);
  });

  test('selects with the keyboard, type-ahead and the rubber band', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await setView(page, 'list');
    await page.focus('.fv-scroll');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await selectedNames(page), ['docs']);
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowDown');
    assert.deepEqual(await selectedNames(page), ['docs', 'media', 'alpha.txt']);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await selectedNames(page), ['media']);
    await page.keyboard.press('z');
    assert.deepEqual(await selectedNames(page), ['zed.log']);
    await page.keyboard.press('Control+a');
    assert.equal((await selectedNames(page)).length, 7);
    // shift-click extends from the anchor
    await (await item(page, 'alpha.txt')).click();
    await (await item(page, 'zed.log')).click({ modifiers: ['Shift'] });
    assert.deepEqual(await selectedNames(page), ['alpha.txt', 'beta.md', 'zed.log']);

    // a band from the empty right-hand side across the rows of media to beta.md
    const media = await (await item(page, 'media')).boundingBox();
    const beta = await (await item(page, 'beta.md')).boundingBox();
    const x = media.x + media.width + 60;
    await page.mouse.move(x, media.y + 4);
    await page.mouse.down();
    await page.mouse.move(x - 80, beta.y + 6, { steps: 6 });
    await page.waitForFunction(() => document.querySelector('.fv-band') !== null);
    await page.mouse.up();
    assert.deepEqual(await selectedNames(page), ['media', 'alpha.txt', 'beta.md']);
    assert.equal(await page.locator('.fv-band').count(), 0);
    // a plain click on the background clears the selection
    await page.mouse.click(x, beta.y + 4);
    assert.deepEqual(await selectedNames(page), []);
  });

  test('renames in place: two fields for a file, the call on Enter', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await setView(page, 'details');
    await (await item(page, 'alpha.txt')).click();
    await page.keyboard.press('F2');
    await page.waitForSelector('.rename-base');
    assert.equal(await page.inputValue('.rename-base'), 'alpha');
    assert.equal(await page.inputValue('.rename-ext'), 'txt');
    // the name is selected, so typing replaces it
    await page.keyboard.type('omega');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.rename-base'));
    // the rename went through: the item is listed and selected under its new name
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item.is-selected .fv-name')].some((e) => e.textContent === 'omega.txt'),
      null, { timeout: 20000 });
    assert.ok(fs.existsSync(path.join(root, 'omega.txt')));
    fs.renameSync(path.join(root, 'omega.txt'), path.join(root, 'alpha.txt'));
    await page.keyboard.press('F5');
    await (await item(page, 'alpha.txt')).waitFor();

    // In the tiles the editor floats over its tile, takes the typing at once and sits on the tile.
    await setView(page, 'grid');
    await (await item(page, 'alpha.txt')).click();
    await page.keyboard.press('F2');
    await page.waitForSelector('.rename-editor.floating');
    await page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('rename-base'));
    const tile = await page.locator('.fv-item.is-selected').first().boundingBox();
    const editor = await page.locator('.rename-editor.floating').boundingBox();
    assert.ok(editor.y < tile.y + tile.height && editor.y + editor.height > tile.y, JSON.stringify({ tile, editor }));
    assert.ok(editor.x < tile.x + tile.width && editor.x + editor.width > tile.x, JSON.stringify({ tile, editor }));
    await page.keyboard.type('sigma');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent === 'sigma.txt'),
      null, { timeout: 20000 });
    assert.ok(fs.existsSync(path.join(root, 'sigma.txt')));
    fs.renameSync(path.join(root, 'sigma.txt'), path.join(root, 'alpha.txt'));
    await page.keyboard.press('F5');
    await (await item(page, 'alpha.txt')).waitFor();
    await setView(page, 'details');

    // Ctrl+A takes the whole name, extension included: what is typed then is the whole new name
    await (await item(page, 'alpha.txt')).click();
    await page.keyboard.press('F2');
    await page.waitForSelector('.rename-base');
    await page.keyboard.press('Control+A');
    await page.waitForSelector('.rename-ext', { state: 'detached' });
    assert.equal(await page.inputValue('.rename-base'), 'alpha.txt');
    await page.keyboard.type('同名文件.md');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].some((e) => e.textContent === '同名文件.md'),
      null, { timeout: 20000 });
    assert.ok(fs.existsSync(path.join(root, '同名文件.md')));
    fs.renameSync(path.join(root, '同名文件.md'), path.join(root, 'alpha.txt'));
    await page.keyboard.press('F5');
    await (await item(page, 'alpha.txt')).waitFor();

    // Escape leaves the name alone; a folder gets one field
    await (await item(page, 'docs')).click();
    await page.keyboard.press('F2');
    await page.waitForSelector('.rename-base');
    assert.equal(await page.locator('.rename-ext').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.rename-base'));
    assert.ok(fs.existsSync(path.join(root, 'docs')));
  });

  test('a big folder scrolls with every row showing its own entry and marks', { timeout: TIMEOUT }, async () => {
    const big = tarvok.scratch('views-big');
    const COUNT = 3000;
    const nameOf = (i) => `f${String(i).padStart(5, '0')}.txt`;
    for (let i = 0; i < COUNT; i++) fs.writeFileSync(path.join(big, nameOf(i)), '');
    const { page } = await tarvok.open({ folder: big, size: { width: 1100, height: 700 }, items: { atLeast: 11 }, itemsTimeoutMs: 60000 });

    // [index, name, selected] of every rendered row, after scrolling to `top` and one frame
    const rowsAt = (top) => page.evaluate(async (y) => {
      const el = document.querySelector('.fv-scroll');
      el.scrollTop = y;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return [...document.querySelectorAll('.fv-item')].map((e) => [Number(e.dataset.index), e.querySelector('.fv-name').textContent, e.classList.contains('is-selected')]);
    }, top);
    const check = (rows, where) => {
      assert.ok(rows.length > 10 && rows.length < 400, `${where}: ${rows.length} rows rendered`);
      for (const [i, name] of rows) assert.equal(name, nameOf(i), `${where}: row ${i}`);
      const indices = rows.map((r) => r[0]).sort((a, b) => a - b);
      assert.equal(indices[indices.length - 1] - indices[0], indices.length - 1, `${where}: one unbroken run of rows`);
    };

    for (const mode of ['details', 'grid']) {
      await setView(page, mode);
      await (await item(page, nameOf(5))).click();
      const end = await page.evaluate(() => document.querySelector('.fv-scroll').scrollHeight);
      for (const top of [0, 173, 2000, 9999, Math.floor(end / 2), end, 40]) {
        const rows = await rowsAt(top);
        check(rows, `${mode} at ${top}`);
        assert.deepEqual(rows.filter((r) => r[2]).map((r) => r[0]), rows.some((r) => r[0] === 5) ? [5] : [], `${mode} at ${top}: selection`);
      }
      assert.ok((await rowsAt(end)).some(([i]) => i === COUNT - 1), `${mode}: the last entry is reached`);
      assert.ok((await rowsAt(0)).some(([i, , sel]) => i === 5 && sel), `${mode}: the selected row again`);
    }
    // a new order while scrolled: the rows in place take their new entries
    await setView(page, 'details');
    await rowsAt(9999);
    await page.click('.fv-header button[data-sort="name"]');
    await page.waitForFunction((n) => document.querySelector('.fv-item[data-index="0"]')?.textContent.includes(n) ?? true, nameOf(COUNT - 1));
    for (const top of [9999, 0]) {
      for (const [i, name] of await rowsAt(top)) assert.equal(name, nameOf(COUNT - 1 - i), `descending at ${top}: row ${i}`);
    }
  });

  test('opens a folder by double click, goes back with it selected and forward again', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await (await item(page, 'docs')).dblclick();
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].map((e) => e.textContent).join() === 'inner.txt');
    assert.equal(norm(await address(page)), norm(windowsPath(path.join(root, 'docs'))));
    await page.click('[data-act="back"]');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 7);
    assert.deepEqual(await selectedNames(page), ['docs']);
    await page.click('[data-act="forward"]');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].map((e) => e.textContent).join() === 'inner.txt');
    await page.focus('.fv-scroll');
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 7);
    assert.deepEqual(await selectedNames(page), ['docs']);
    // a path typed into the address box opens it
    await page.click('[data-address-blank]');
    await page.fill('[data-address]', windowsPath(path.join(root, 'docs')));
    await page.press('[data-address]', 'Enter');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].map((e) => e.textContent).join() === 'inner.txt');
    await page.click('[data-address-blank]');
    await page.fill('[data-address]', windowsPath(path.join(root, 'missing')));
    await page.press('[data-address]', 'Enter');
    // a folder that is not there leaves the pane on its folder and says why
    await page.waitForSelector('[data-toast]');
    assert.equal(norm(await address(page)), norm(windowsPath(path.join(root, 'docs'))));
    assert.equal(await page.locator('[data-load-error]').count(), 0);
  });
});

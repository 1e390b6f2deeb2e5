// The sidebar and the home view in the real page against the real program: pins and pin
// groups as the native side keeps them, the drives with their folder trees, the marked
// entry, navigation from rows, tiles and cards, and the stored sidebar width.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { callOk as call, pageFixture, scratchDir, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('sidebar');
  for (const dir of ['docs', 'media', path.join('sub', 'deep')]) fs.mkdirSync(path.join(root, dir), { recursive: true });
  fs.writeFileSync(path.join(root, 'docs', 'inner.txt'), 'inner');
  fs.writeFileSync(path.join(root, 'readme.txt'), 'not a folder');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const win = (...parts) => windowsPath(path.join(root, ...parts));
const sel = (attr, value) => `[${attr}="${value.replace(/\\/g, '\\\\')}"]`;

async function pageOnFixture() {
  const started = await tarvok.open({ folder: root, size: { width: 1100, height: 720 } });
  await started.page.waitForSelector('[data-sidebar]', { timeout: 60000 });
  return started;
}

async function waitForPath(page, want) {
  await page.waitForFunction((p) => document.querySelector('[data-address-bar]')?.dataset.currentPath === p, want, { timeout: 30000 });
}
// Names of the tree folders shown directly under a tree path, in their order.
const treeChildren = (page, parent) => page.$$eval('[data-tree-path]', (els, p) => els.map((e) => e.dataset.treePath)
  .filter((t) => t.startsWith(`${p}\\`) && !t.slice(p.length + 1).includes('\\')).map((t) => t.slice(p.length + 1)), parent);
const isActive = (page, selector) => page.$eval(selector, (e) => e.classList.contains('is-active'));

describe('sidebar and home view (real Tarvok.exe, headless Chromium)', () => {
  test('shows pins in their group, drives and trees, and marks the current place', { timeout: TIMEOUT }, async () => {
    const { page, browser } = await pageOnFixture();
    await call(page, 'PinFolder', [win('docs')]);
    await call(page, 'PinFolder', [win('media')]);
    const groupId = await call(page, 'CreatePinGroup', ['项目']);
    await call(page, 'MovePinToGroup', [win('media'), groupId]);
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForSelector(sel('data-pin-path', win('media')), { timeout: 60000 });

    // docs among the ungrouped pins, media under the group's title
    const order = await page.$$eval('[data-pin-path], [data-group-id], [data-sb-title]', (els) => els.map((e) => e.dataset.pinPath || e.dataset.groupId || `title:${e.dataset.sbTitle}`));
    const at = (key) => order.indexOf(key);
    assert.ok(at('title:pinned') < at(win('docs')), order.join(' '));
    assert.ok(at(win('docs')) < at(groupId) && at(groupId) < at(win('media')), order.join(' '));
    assert.match(await page.getAttribute(`[data-group-id="${groupId}"]`, 'title'), /移入「项目」/);

    // a click on a pin opens it; the pin is marked, not the drive that holds it
    await page.click(sel('data-pin-path', win('docs')));
    await waitForPath(page, win('docs'));
    assert.equal(await isActive(page, sel('data-pin-path', win('docs'))), true);
    const driveOfRoot = `${win()[0]}:\\`;
    await page.waitForSelector(sel('data-drive', driveOfRoot), { timeout: 60000 });  // the drive list may still be on its way
    assert.equal(await isActive(page, sel('data-drive', driveOfRoot)), false);
    assert.match(await page.textContent(sel('data-drive', driveOfRoot)), /\(Z:\)$/);

    // the drive's tree down to the fixture: folders only, sorted; a tree folder is marked once opened
    const chevron = (selector) => page.click(`${selector} > .sb-chevron`);
    await chevron(sel('data-drive', driveOfRoot));
    let node = driveOfRoot.slice(0, -1);
    for (const step of win().slice(3).split('\\')) {
      node = `${node}\\${step}`;
      await page.waitForSelector(sel('data-tree-path', node), { timeout: 60000 });
      await chevron(sel('data-tree-path', node));
    }
    await page.waitForSelector(sel('data-tree-path', win('sub')));
    assert.deepEqual(await treeChildren(page, win()), ['docs', 'media', 'sub']);
    await page.click(sel('data-tree-path', win('sub')));
    await waitForPath(page, win('sub'));
    assert.equal(await isActive(page, sel('data-tree-path', win('sub'))), true);
    assert.equal(await isActive(page, sel('data-drive', driveOfRoot)), false);
    // a folder without sub-folders gets a dimmed chevron once listed
    await chevron(sel('data-tree-path', win('sub')));
    await page.waitForSelector(sel('data-tree-path', win('sub', 'deep')));
    assert.equal(await page.$eval(`${sel('data-tree-path', win('sub'))} > .sb-chevron`, (e) => e.classList.contains('is-dim')), false);
    await chevron(sel('data-tree-path', win('sub', 'deep')));
    await page.waitForSelector(`${sel('data-tree-path', win('sub', 'deep'))} > .sb-chevron.is-dim`);

    // home: the home button is marked and the home view lists tiles and drive cards
    await page.click('[data-sb-home]');
    await waitForPath(page, '');
    assert.equal(await isActive(page, '[data-sb-home]'), true);
    await page.waitForSelector('[data-home-view]');
    assert.match(await page.textContent(sel('data-hv-drive', driveOfRoot)), /(可用，共|容量未知)/);
    assert.equal(await page.getAttribute(sel('data-hv-pin', win('docs')), 'title'), '双击打开');
    await page.screenshot({ path: '/tmp/sidebar-home.png' });
    await page.dblclick(sel('data-hv-pin', win('media')));
    await waitForPath(page, win('media'));
    assert.equal(await isActive(page, sel('data-pin-path', win('media'))), true);
    assert.deepEqual(browser.messages.filter((m) => m.startsWith('[pageerror]')), []);
  });

  test('changes pins and groups through the sidebar, its menus and dialogs', { timeout: TIMEOUT }, async () => {
    const { page, browser } = await pageOnFixture();
    await call(page, 'PinFolder', [win('docs')]);
    await call(page, 'PinFolder', [win('media')]);
    await page.reload({ waitUntil: 'domcontentloaded' });
    const docs = sel('data-pin-path', win('docs'));
    const media = sel('data-pin-path', win('media'));
    await page.waitForSelector(docs, { timeout: 60000 });
    const nativePins = async () => (await call(page, 'GetPinnedItems', [])).filter((i) => i.pinned).map((i) => i.path);
    // the fixture's pins and the group titles, in the order shown
    const shownOrder = () => page.$$eval('[data-pin-path], [data-group-id]', (els, prefix) => els
      .map((e) => e.dataset.pinPath || `group:${e.dataset.groupName}`)
      .filter((k) => k.startsWith('group:') || k.startsWith(prefix)), windowsPath(root));
    const waitForOrder = async (want) => {
      const until = Date.now() + 20000;
      while (JSON.stringify(await shownOrder()) !== JSON.stringify(want) && Date.now() < until) await page.waitForTimeout(100);
      assert.deepEqual(await shownOrder(), want);
    };
    // The page shows a new order at once and writes it to the native side after: wait for that too.
    const waitForNativePins = async (want) => {
      const until = Date.now() + 20000;
      while (JSON.stringify(await nativePins()) !== JSON.stringify(want) && Date.now() < until) await page.waitForTimeout(100);
      assert.deepEqual(await nativePins(), want);
    };
    // the newest pin comes first
    assert.deepEqual(await nativePins(), [win('media'), win('docs')]);

    // pin menu → new group: the dialog proposes a name, Enter creates the group with the pin in it
    await page.click(docs, { button: 'right' });
    await page.hover('[data-pin-menu] [data-menu-label="移到分组(N)"]');
    await page.click('[data-pin-menu] [data-menu-label="新建分组…"]');
    await page.waitForSelector('[data-pin-group-dialog] input');
    assert.equal(await page.inputValue('[data-pin-group-dialog] input'), '新分组');
    await page.fill('[data-pin-group-dialog] input', '常用');
    await page.press('[data-pin-group-dialog] input', 'Enter');
    await page.waitForSelector('[data-pin-group-dialog]', { state: 'detached' });
    await page.waitForSelector('[data-group-name="常用"]');
    const groups = await call(page, 'GetPinGroups', []);
    assert.deepEqual(groups.map((g) => g.name), ['常用']);
    assert.deepEqual(await shownOrder(), [win('media'), 'group:常用', win('docs')]);

    // dragging the pin onto the "已固定" title takes it out of the group again
    await page.locator(docs).dragTo(page.locator('[data-sb-title="pinned"]'));
    await waitForOrder([win('media'), win('docs'), 'group:常用']);
    assert.equal((await call(page, 'GetPinnedItems', [])).find((i) => i.path === win('docs')).group ?? '', '');

    // dragging docs onto the upper half of media puts it first, here and on the native side
    await page.locator(docs).dragTo(page.locator(media), { targetPosition: { x: 30, y: 3 } });
    await waitForOrder([win('docs'), win('media'), 'group:常用']);
    await waitForNativePins([win('docs'), win('media')]);

    // group menu → delete the now empty group after the confirmation
    await page.click('[data-group-name="常用"]', { button: 'right' });
    const del = page.locator('[data-pin-menu] [data-menu-label="删除分组"]');
    await del.click();
    await page.waitForSelector('[data-confirm-dialog]');
    assert.match(await page.textContent('[data-confirm-dialog]'), /删除空分组「常用」？/);
    assert.equal((await page.textContent('[data-act="confirm-ok"]')).trim(), '删除');
    await page.click('[data-act="confirm-ok"]');
    await page.waitForSelector('[data-group-name="常用"]', { state: 'detached' });
    assert.deepEqual(await call(page, 'GetPinGroups', []), []);

    // the unpin button removes the pin and says so
    await page.hover(media);
    await page.click(`${media} [title="取消固定"]`);
    await page.waitForSelector(media, { state: 'detached' });
    assert.equal((await page.textContent('[data-toast]')).trim(), '已取消固定');
    assert.deepEqual(await nativePins(), [win('docs')]);
    assert.deepEqual(browser.messages.filter((m) => m.startsWith('[pageerror]')), []);
  });

  test('keeps the dragged width, limited by the window, and restores the default on a double click', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    const width = () => page.$eval('[data-sidebar]', (e) => Math.round(e.getBoundingClientRect().width));
    assert.equal(await width(), 250);
    const handle = await page.locator('[data-sb-resize]').boundingBox();
    await page.mouse.move(handle.x + 3, handle.y + 200);
    await page.mouse.down();
    await page.mouse.move(1000, handle.y + 220, { steps: 8 });
    await page.mouse.up();
    assert.equal(await width(), 480);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvok.sidebar.w')), '480');

    await page.setViewportSize({ width: 700, height: 720 });
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForSelector('[data-sidebar]');
    assert.equal(await width(), 380);

    await page.dblclick('[data-sb-resize]');
    assert.equal(await width(), 250);
    assert.equal(await page.evaluate(() => localStorage.getItem('tarvok.sidebar.w')), '250');
  });
});

// Dragging items between the two panes of a split tab in the real page against the real program:
// a press and a 6-pixel movement on an item start the program's drag (StartFileDrag); while that
// call is in flight the pointer carries the drag over the page, whose drop events arrive as the
// browser delivers them; Ctrl copies, a plain drop moves, and a plain drop back on the item's own
// folder does nothing. The files on disk and both panes show the outcome.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';

import { methodId, subscribe, windowsPath } from './harness.mjs';
import { item, makeTree, norm, openSplit, pane, waitNames } from './splitPanes.mjs';

const TIMEOUT = 240000;
let opened = [];
afterEach(async () => {
  for (const thing of opened.reverse()) await thing.close().catch(() => {});
  opened = [];
});

const fixture = (layout) => makeTree(opened, 'drag', layout);

const splitOn = (a, b) => openSplit(opened, a, b);

// Holds the page's StartFileDrag call in flight (the native drag lasts as long as the user's
// pointer does; here it lasts until `release`), and tells when the page made it and with what.
async function holdDrag(page) {
  let release;
  const held = new Promise((r) => (release = r));
  const calls = [];
  await page.route(`**/__tarvok/call/${methodId('StartFileDrag')}`, async (route) => {
    calls.push(route.request().postDataJSON());
    await held;
    await route.continue();
  });
  return { calls, release: () => release() };
}

// Presses on the item and moves the pointer by `dist` pixels.
async function pressAndMove(page, i, name, dist) {
  const box = await item(page, i, name).boundingBox();
  const x = box.x + 20;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dist, y);
}

// The browser's drop events on a pane's background, as a drag passing over it delivers them.
async function dropOnBackground(page, i, ctrlKey) {
  await pane(page, i).locator('.fv-scroll').first().evaluate((el, ctrl) => {
    for (const type of ['dragenter', 'dragover', 'drop'])
      el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, ctrlKey: ctrl, dataTransfer: new DataTransfer() }));
  }, ctrlKey);
}

describe('drag between panes (real Tarvok.exe, headless Chromium)', () => {
  test('a 5-pixel movement starts nothing; a drag with Ctrl copies into the other pane', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/x.txt': 'ex', 'a/y.txt': 'why', b: null });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    const drag = await holdDrag(page);

    await pressAndMove(page, 0, 'x.txt', 5);
    await page.mouse.up();
    assert.equal(drag.calls.length, 0);

    await item(page, 0, 'x.txt').click();
    await item(page, 0, 'y.txt').click({ modifiers: ['Control'] });
    await pressAndMove(page, 0, 'y.txt', 6);
    await page.waitForFunction(() => document.querySelector('.file-drop-suppress') !== null);
    assert.deepEqual(drag.calls.map((c) => c[0].map(norm).sort()), [[norm(windowsPath(path.join(a, 'x.txt'))), norm(windowsPath(path.join(a, 'y.txt')))]]);
    const nextDone = await subscribe(page, 'fileOpDone');
    await dropOnBackground(page, 1, true);
    await page.mouse.up();
    drag.release();
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'copy');
    assert.equal(done.data.done, 2);
    assert.equal(fs.readFileSync(path.join(b, 'x.txt'), 'utf8'), 'ex');
    assert.equal(fs.readFileSync(path.join(b, 'y.txt'), 'utf8'), 'why');
    assert.deepEqual(fs.readdirSync(a).sort(), ['x.txt', 'y.txt']);
    await waitNames(page, 1, ['x.txt', 'y.txt']);
    await page.waitForFunction(() => document.querySelector('.file-drop-suppress') === null);
  });

  test('a plain drop on its own folder does nothing; on the other pane it moves, and both panes refresh', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/m.txt': 'moved', 'a/stay.txt': 's', b: null });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    const drag = await holdDrag(page);
    const nextDone = await subscribe(page, 'fileOpDone');

    await pressAndMove(page, 0, 'm.txt', 12);
    await page.waitForFunction(() => document.querySelector('.file-drop-suppress') !== null);
    await dropOnBackground(page, 0, false);  // refused: it is already there
    await dropOnBackground(page, 1, false);
    await page.mouse.up();
    drag.release();
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'move');
    assert.equal(done.data.done, 1);
    assert.deepEqual(fs.readdirSync(a), ['stay.txt']);
    assert.deepEqual(fs.readdirSync(b), ['m.txt']);
    assert.equal(fs.readFileSync(path.join(b, 'm.txt'), 'utf8'), 'moved');
    await waitNames(page, 0, ['stay.txt']);
    await waitNames(page, 1, ['m.txt']);
  });
  // Without holding anything: the program's own drag runs as it does behind a browser window that
  // has no native drops, and the page carries the drag from press to release.
  test('a real mouse drag moves onto the other pane, with Ctrl held it copies into a folder there', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/m.txt': 'moved', 'a/c.txt': 'copied', 'a/stay.txt': 's', 'b/sub/old.txt': 'o' });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    const nextDone = await subscribe(page, 'fileOpDone');
    const gesture = async (name, to, ctrl) => {
      const from = await item(page, 0, name).boundingBox();
      const x = from.x + 20;
      const y = from.y + from.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 10, y + 4, { steps: 3 });
      await page.waitForFunction(() => document.querySelector('.file-drop-suppress') !== null);
      if (ctrl) await page.keyboard.down('Control');
      await page.mouse.move(to.x, to.y, { steps: 12 });
      await page.mouse.move(to.x + 3, to.y + 2, { steps: 2 });
      await page.mouse.up();
      if (ctrl) await page.keyboard.up('Control');
    };

    // A plain drag onto the other pane's empty area moves.
    const bg = await pane(page, 1).locator('.fv-scroll').first().boundingBox();
    await gesture('m.txt', { x: bg.x + bg.width / 2, y: bg.y + bg.height - 40 }, false);
    const moved = await nextDone(60000);
    assert.equal(moved.data.op, 'move');
    assert.deepEqual(fs.readdirSync(a).sort(), ['c.txt', 'stay.txt']);
    assert.equal(fs.readFileSync(path.join(b, 'm.txt'), 'utf8'), 'moved');
    await waitNames(page, 1, ['m.txt', 'sub']);

    // With Ctrl, onto a folder item of the other pane: copied into that folder, the source kept.
    const sub = await item(page, 1, 'sub').boundingBox();
    await gesture('c.txt', { x: sub.x + 20, y: sub.y + sub.height / 2 }, true);
    const copied = await nextDone(60000);
    assert.equal(copied.data.op, 'copy');
    assert.equal(fs.readFileSync(path.join(b, 'sub', 'c.txt'), 'utf8'), 'copied');
    assert.ok(fs.existsSync(path.join(a, 'c.txt')));

    // Released over its own pane: nothing happens, and the drag is over.
    await gesture('stay.txt', { x: bg.x - 200, y: bg.y + bg.height - 40 }, false);
    await page.waitForFunction(() => document.querySelector('.file-drop-suppress') === null);
    assert.deepEqual(fs.readdirSync(a).sort(), ['c.txt', 'stay.txt']);
  });
});

// Dragging items between the two panes of a split tab in the real page against the real program,
// with real mouse and key events. The page in a browser window never sees the system's drag (the
// window shell reports that its surface takes no native drops), so the page carries the drag from
// the press to the release: a press and a 6-pixel movement on an item start it, Ctrl copies, a
// plain drop moves, a drop back on the item's own folder does nothing, Escape gives up, and leaving
// the window hands the drag to the system's drag (StartFileDrag). Where a surface takes native drops
// the drag is the system's, and its drop events reach the page as the browser delivers them. The
// files on disk and both panes show the outcome.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { methodId, pageCall, pageFixture, subscribe, waitFor, windowsPath } from './harness.mjs';
import { item, norm, openSplit, pane, waitNames } from './splitPanes.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

const fixture = (layout) => tarvok.tree('drag', layout);

// Records the page's StartFileDrag calls; with `hold`, each call stays in flight until `release`
// (a system drag lasts as long as the user's pointer does).
async function watchSystemDrag(page, { hold = false } = {}) {
  let release;
  const held = new Promise((r) => (release = r));
  const calls = [];
  await page.route(`**/__tarvok/call/${methodId('StartFileDrag')}`, async (route) => {
    calls.push(route.request().postDataJSON()[0].map(norm).sort());
    if (hold) await held;
    await route.continue();
  });
  return { calls, release: () => release() };
}

const dragging = (page) => page.waitForFunction(() => document.querySelector('.file-drop-suppress') !== null);
const dragOver = (page) => page.waitForFunction(() => document.querySelector('.file-drop-suppress') === null);

// Clicks anywhere in the window are swallowed until 500 ms after a drag ended (so that its release
// never counts as a click); a test that clicks after a drag waits until that time is over, by the
// page's own clock and the end it saw.
async function noteDragEnds(page) {
  await page.evaluate(() => window.addEventListener('tarvok-drag-out-end', () => { window.__dragEndAt = Date.now(); }));
}
const clicksCountAgain = (page) => page.waitForFunction(() => window.__dragEndAt !== undefined && Date.now() - window.__dragEndAt > 500);

// Presses on the item and moves the pointer by `dist` pixels.
async function pressAndMove(page, i, name, dist) {
  const box = await item(page, i, name).boundingBox();
  const x = box.x + 20;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dist, y);
  return { x, y };
}

// A whole gesture: press on `name` in the left pane, start the drag, go to `to` in steps (Ctrl
// held on the way when asked) and release there.
async function gesture(page, name, to, ctrl = false) {
  const { x, y } = await pressAndMove(page, 0, name, 10);
  await dragging(page);
  if (ctrl) await page.keyboard.down('Control');
  await page.mouse.move(to.x, to.y, { steps: 12 });
  await page.mouse.move(to.x + 3, to.y + 2, { steps: 2 });
  await page.mouse.up();
  if (ctrl) await page.keyboard.up('Control');
  return { x, y };
}

const background = async (page, i) => {
  const bg = await pane(page, i).locator('.fv-scroll').first().boundingBox();
  return { x: bg.x + bg.width / 2, y: bg.y + bg.height - 40 };
};

describe('drag between panes (real Tarvok.exe, headless Chromium)', () => {
  test('the page carries the drag: 5 px start nothing, a drop moves, Ctrl copies two items, its own folder takes nothing', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/m.txt': 'moved', 'a/x.txt': 'ex', 'a/y.txt': 'why', 'a/keep.log': 's', b: null });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    const caps = await pageCall(page, 'SurfaceCapabilities');
    assert.ok(caps.ok, caps.message);
    assert.equal(caps.result.nativeDrops, false);
    const system = await watchSystemDrag(page);
    const nextDone = await subscribe(page, 'fileOpDone');
    await noteDragEnds(page);

    // Below the threshold: no drag, and the press still selects as a click does.
    await page.evaluate(() => {
      window.__dragStarts = 0;
      window.addEventListener('tarvok-drag-out-start', () => window.__dragStarts++);
    });
    await pressAndMove(page, 0, 'x.txt', 5);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.__dragStarts), 0);
    assert.deepEqual(await page.$$eval('[data-pane] .fv-item.is-selected .fv-name', (els) => els.map((e) => e.textContent)), ['x.txt']);

    // A plain drag onto the other pane's empty area moves.
    await gesture(page, 'm.txt', await background(page, 1));
    assert.equal(await page.evaluate(() => window.__dragStarts), 1);
    const moved = await nextDone(60000);
    assert.equal(moved.data.op, 'move');
    assert.equal(moved.data.done, 1);
    assert.deepEqual(fs.readdirSync(a).sort(), ['keep.log', 'x.txt', 'y.txt']);
    assert.equal(fs.readFileSync(path.join(b, 'm.txt'), 'utf8'), 'moved');
    await waitNames(page, 0, ['keep.log', 'x.txt', 'y.txt']);
    await waitNames(page, 1, ['m.txt']);
    await dragOver(page);

    // Two selected items with Ctrl: both copied, the sources kept.
    await clicksCountAgain(page);
    await item(page, 0, 'x.txt').click();
    await item(page, 0, 'y.txt').click({ modifiers: ['Control'] });
    assert.deepEqual((await pane(page, 0).locator('.fv-item.is-selected .fv-name').allTextContents()).sort(), ['x.txt', 'y.txt']);
    await gesture(page, 'y.txt', await background(page, 1), true);
    const copied = await nextDone(60000);
    assert.equal(copied.data.op, 'copy');
    assert.equal(copied.data.done, 2);
    assert.equal(fs.readFileSync(path.join(b, 'x.txt'), 'utf8'), 'ex');
    assert.equal(fs.readFileSync(path.join(b, 'y.txt'), 'utf8'), 'why');
    assert.deepEqual(fs.readdirSync(a).sort(), ['keep.log', 'x.txt', 'y.txt']);
    await waitNames(page, 1, ['m.txt', 'x.txt', 'y.txt']);

    // Released over its own folder: nothing happens, and the drag is over.
    const own = await background(page, 0);
    await gesture(page, 'keep.log', own);
    await dragOver(page);
    assert.deepEqual(fs.readdirSync(a).sort(), ['keep.log', 'x.txt', 'y.txt']);
    assert.deepEqual(fs.readdirSync(b).sort(), ['m.txt', 'x.txt', 'y.txt']);
    // The system's drag was never asked for while the pointer stayed over the page.
    assert.deepEqual(system.calls, []);
  });

  test('Ctrl onto a folder of the other pane copies into it; Escape gives up; leaving the window hands the drag to the system', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/c.txt': 'copied', 'a/e.txt': 'esc', 'b/sub/old.txt': 'o' });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b);
    const system = await watchSystemDrag(page);
    const nextDone = await subscribe(page, 'fileOpDone');

    // The folder under the pointer is the drop target and lights up while the drag is over it.
    const sub = await item(page, 1, 'sub').boundingBox();
    await pressAndMove(page, 0, 'c.txt', 10);
    await dragging(page);
    await page.keyboard.down('Control');
    await page.mouse.move(sub.x + 20, sub.y + sub.height / 2, { steps: 12 });
    await page.waitForFunction(() => document.querySelector('[data-pane] .fv-item.is-drop-target .fv-name')?.textContent === 'sub');
    await page.mouse.up();
    await page.keyboard.up('Control');
    const copied = await nextDone(60000);
    assert.equal(copied.data.op, 'copy');
    assert.equal(fs.readFileSync(path.join(b, 'sub', 'c.txt'), 'utf8'), 'copied');
    assert.ok(fs.existsSync(path.join(a, 'c.txt')));
    await dragOver(page);
    assert.equal(await page.locator('.fv-item.is-drop-target').count(), 0);

    // Escape over the other pane: the drag ends there, the release drops nothing.
    const bg = await background(page, 1);
    await pressAndMove(page, 0, 'e.txt', 10);
    await dragging(page);
    await page.mouse.move(bg.x, bg.y, { steps: 10 });
    await page.keyboard.press('Escape');
    await dragOver(page);
    await page.mouse.up();
    // Leaving the window with the button held: the system's drag takes the item over. Under Wine
    // it ends at once, as no program of the system saw the press.
    await pressAndMove(page, 0, 'e.txt', 10);
    await dragging(page);
    await page.mouse.move(bg.x, bg.y, { steps: 6 });
    await page.mouse.move(-30, bg.y, { steps: 6 });
    await dragOver(page);
    await page.mouse.up();
    assert.deepEqual(system.calls, [[norm(windowsPath(path.join(a, 'e.txt')))]]);
    assert.deepEqual(fs.readdirSync(a).sort(), ['c.txt', 'e.txt']);
    assert.deepEqual(fs.readdirSync(b).sort(), ['sub']);
    assert.deepEqual(fs.readdirSync(path.join(b, 'sub')).sort(), ['c.txt', 'old.txt']);
  });

  // A surface that takes native drops (an embedded web view) is played by answering the capability
  // call: the page then starts the system's drag at the threshold, and the drag events the surface
  // brings (dispatched here) drop as the browser would deliver them.
  test('where the surface takes native drops, the system drag runs and its drop events drop', { timeout: TIMEOUT }, async () => {
    const root = fixture({ 'a/m.txt': 'moved', 'a/stay.txt': 's', b: null });
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const page = await splitOn(a, b, {
      beforeOpen: (browser) => browser.context.route(`**/__tarvok/call/${methodId('SurfaceCapabilities')}`, (route) => route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ ok: true, result: { frameless: true, alwaysOnTop: true, hide: true, minimise: true, nativeDrops: true } }),
      })),
    });
    const system = await watchSystemDrag(page, { hold: true });
    const nextDone = await subscribe(page, 'fileOpDone');
    const dropOn = (i) => pane(page, i).locator('.fv-scroll').first().evaluate((el) => {
      for (const type of ['dragenter', 'dragover', 'drop'])
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
    });

    await pressAndMove(page, 0, 'm.txt', 12);
    await dragging(page);
    await waitFor(() => system.calls.length === 1, 30000, 'the page starts the system drag');
    assert.deepEqual(system.calls, [[norm(windowsPath(path.join(a, 'm.txt')))]]);
    await dropOn(0);  // refused: it is already there
    await dropOn(1);
    await page.mouse.up();
    system.release();
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'move');
    assert.deepEqual(fs.readdirSync(a), ['stay.txt']);
    assert.deepEqual(fs.readdirSync(b), ['m.txt']);
    await waitNames(page, 0, ['stay.txt']);
    await waitNames(page, 1, ['m.txt']);
    await dragOver(page);
  });
});

function splitOn(a, b, options) {
  return openSplit(tarvok, a, b, options);
}

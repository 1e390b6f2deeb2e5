// Files and folders dropped from other programs on a folder of the real page against the real
// program: the browser hands the page their contents (not their paths), the page stages them
// natively and they are copied into the folder under the pointer by an ordinary copy job. A drop
// of two files (one larger than a transfer piece) made with DataTransfer in the page lands on the
// view's background; a drop of a real folder tree, made by the browser itself from host paths
// (the DevTools drag input), lands on a folder item whose element under the pointer is replaced
// during the drag. The disk shows the outcome, and the staging
// folders are gone afterwards.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { item, pageFixture } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

async function openOn(dir) {
  const { page } = await tarvok.open({ folder: dir, size: { width: 1200, height: 760 } });
  // The page's start (the start-up folder's tab among them) is over before anything is dropped.
  await page.waitForSelector('[data-page="main"][data-startup="done"]', { timeout: 60000 });
  await page.waitForSelector('.file-view .fv-item');
  return page;
}

async function waitFor(check, what, ms = 60000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
}

// Staging folders left in the temporary folders of the prefix's users.
function stagingFolders() {
  const users = path.join(process.env.WINEPREFIX ?? path.join(os.homedir(), '.wine'), 'drive_c', 'users');
  const found = [];
  for (const u of fs.existsSync(users) ? fs.readdirSync(users) : []) {
    for (const t of [path.join(users, u, 'AppData', 'Local', 'Temp'), path.join(users, u, 'Temp')]) {
      if (fs.existsSync(t)) found.push(...fs.readdirSync(t).filter((n) => n.startsWith('tarvok-drop-')));
    }
  }
  return found;
}

describe('files dropped from other programs (real Tarvok.exe, headless Chromium)', () => {
  test('two files dropped on the background arrive in the pane\'s folder with their contents and times', { timeout: TIMEOUT }, async () => {
    const root = tarvok.tree('drop', { 'dest/old.txt': 'old' });
    const dest = path.join(root, 'dest');
    const page = await openOn(dest);
    const big = 5 * 1024 * 1024 + 123; // three transfer pieces
    await page.locator('.fv-scroll').first().evaluate((el, big) => {
      const dt = new DataTransfer();
      const bytes = new Uint8Array(big);
      for (let i = 0; i < big; i++) bytes[i] = (i * 7) & 255;
      dt.items.add(new File(['alpha 中文'], '笔记.txt', { lastModified: Date.UTC(2021, 4, 6, 7, 8, 9) }));
      dt.items.add(new File([bytes], 'big.bin'));
      for (const type of ['dragenter', 'dragover', 'drop'])
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    }, big);
    const note = path.join(dest, '笔记.txt');
    const bigFile = path.join(dest, 'big.bin');
    await waitFor(() => fs.existsSync(note) && fs.existsSync(bigFile) && fs.statSync(bigFile).size === big, 'the dropped files');
    assert.equal(fs.readFileSync(note, 'utf8'), 'alpha 中文');
    const got = fs.readFileSync(bigFile);
    let same = true;
    for (let i = 0; i < big && same; i++) same = got[i] === ((i * 7) & 255);
    assert.ok(same, 'the large file arrives byte for byte');
    assert.equal(fs.statSync(note).mtime.getTime(), Date.UTC(2021, 4, 6, 7, 8, 9));
    assert.equal(fs.readFileSync(path.join(dest, 'old.txt'), 'utf8'), 'old');
    await page.locator('.fv-item .fv-name', { hasText: 'big' }).first().waitFor({ timeout: 30000 });
    await waitFor(() => stagingFolders().length === 0, 'the staging folder to go');
  });

  test('a folder tree dropped on a folder item arrives inside that folder', { timeout: TIMEOUT }, async () => {
    const root = tarvok.tree('dropdir', {
      'dest/inbox': null,
      'src/tree/a.txt': 'A',
      'src/tree/deep/b.txt': 'BB',
      'src/tree/empty': null,
      'src/loose.txt': 'loose',
    });
    const dest = path.join(root, 'dest');
    const page = await openOn(dest);
    const target = item(page, 'inbox');
    // The drop goes to the point: the item's place is taken once it stopped moving (the page may
    // still be laying itself out after its first items showed).
    await target.hover({ trial: true });
    const box = await target.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    // Where the drag's events went and what the page said, for a failure's message.
    await page.evaluate(() => {
      window.__drops = [];
      for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
        window.addEventListener(type, (ev) => {
          const t = ev.target instanceof Element ? ev.target : null;
          const item = t?.closest('.fv-item');
          window.__drops.push({ type, at: t ? `${t.tagName.toLowerCase()}.${[...t.classList].join('.')}` : String(ev.target),
            item: item?.dataset.path ?? null, types: [...(ev.dataTransfer?.types ?? [])] });
        }, true);
      }
    });
    const cdp = await page.context().newCDPSession(page);
    const data = { items: [], files: [path.join(root, 'src/tree'), path.join(root, 'src/loose.txt')], dragOperationsMask: 1 };
    await cdp.send('Input.dispatchDragEvent', { type: 'dragEnter', x, y, data });
    await cdp.send('Input.dispatchDragEvent', { type: 'dragOver', x, y, data });
    // The element under the pointer is replaced before the drop, as an item's icon is when it
    // finishes loading: the new element has seen a dragenter but no dragover when the drop comes.
    await page.evaluate(([px, py]) => {
      const under = document.elementFromPoint(px, py);
      under.replaceWith(under.cloneNode(true));
    }, [x, y]);
    await cdp.send('Input.dispatchDragEvent', { type: 'drop', x, y, data });
    const inbox = path.join(dest, 'inbox');
    await waitFor(() => fs.existsSync(path.join(inbox, 'tree/deep/b.txt')) && fs.existsSync(path.join(inbox, 'loose.txt')),
      () => `the dropped tree (the destination holds ${JSON.stringify(fs.readdirSync(dest, { recursive: true }))})`,
    ).catch(async (e) => {
      const seen = await page.evaluate(([px, py]) => {
        const under = document.elementFromPoint(px, py);
        return { drops: window.__drops, under: under ? `${under.tagName.toLowerCase()}.${[...under.classList].join('.')}` : null,
          toast: document.querySelector('[data-toast]')?.textContent.trim() ?? null };
      }, [x, y]).catch((why) => String(why));
      throw new Error(`${e.message}; the drop was aimed at ${x},${y}; the page: ${JSON.stringify(seen)}`);
    });
    assert.equal(fs.readFileSync(path.join(inbox, 'tree/a.txt'), 'utf8'), 'A');
    assert.equal(fs.readFileSync(path.join(inbox, 'tree/deep/b.txt'), 'utf8'), 'BB');
    assert.equal(fs.readFileSync(path.join(inbox, 'loose.txt'), 'utf8'), 'loose');
    assert.ok(fs.statSync(path.join(inbox, 'tree/empty')).isDirectory(), 'an empty folder comes along');
    assert.deepEqual(fs.readdirSync(dest).sort(), ['inbox']);
    await waitFor(() => stagingFolders().length === 0, 'the staging folder to go');
  });
});

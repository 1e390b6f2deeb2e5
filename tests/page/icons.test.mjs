// Icons on the page against the real program: a folder shows the icon the user gave it (and
// nothing else from its document reaches the page), and the entries of a folder get their icons.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { item, methodId, pageCall, pageFixture, scratchDir, waitFor, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" rx="3" fill="#e0245e"/></svg>';
const svgUrl = (svg) => `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
// A 2x2 PNG, its bytes as they lie beside the folders.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8DwnwEIGBkZGBkYGAAjYgP+2xFRSwAAAABJRU5ErkJggg==', 'base64');

const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('icons');
  for (const d of ['Photos', 'Music', 'Plain', 'Evil']) fs.mkdirSync(path.join(root, d));
  fs.writeFileSync(path.join(root, 'cover.png'), PNG);
  fs.writeFileSync(path.join(root, 'notes.txt'), 'x');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

// Runs in the page before its scripts: records the paths and size of every GetIcons call.
function recordIconBatches(id) {
  const realFetch = window.fetch.bind(window);
  window.__batches = [];
  window.fetch = (url, init) => {
    if (String(url).endsWith(`/__tarvok/call/${id}`)) {
      const [paths, size] = JSON.parse(init.body);
      window.__batches.push({ count: paths.length, size });
    }
    return realFetch(url, init);
  };
}

const pageOn = (folder) => tarvok.open({
  folder,
  beforeOpen: (browser) => browser.context.addInitScript(recordIconBatches, methodId('GetIcons')),
  size: { width: 1100, height: 700 },
  items: { atLeast: 1 },
});

const iconOf = (page, name) => item(page, name).locator('.entry-icon img').first();

describe('icons on the page (real Tarvok.exe, headless Chromium)', () => {
  test('a folder shows the icon the user gave it', { timeout: TIMEOUT }, async () => {
    const { page, browser } = await pageOn(root);
    const dir = (name) => windowsPath(path.join(root, name));
    assert.deepEqual(await pageCall(page, 'SetDirIcon', [dir('Photos'), SVG]), { ok: true, result: null });
    assert.deepEqual(await pageCall(page, 'SetDirIcon', [dir('Music'), 'cover.png']), { ok: true, result: null });
    const refused = await pageCall(page, 'SetDirIcon', [dir('Evil'), 'data:text/html,<b>x</b>']);
    assert.equal(refused.message, '图标值无效：需要 data URI、SVG 源码或同目录文件名');
    // Another program adds a record that is no picture and one naming a file outside the folder.
    const docPath = path.join(root, 'tarvok_icons.json');
    const doc = JSON.parse(fs.readFileSync(docPath, 'utf8'));
    doc.dirs.Evil = { icon: '..\\cover.png' };
    doc.dirs.Plain = { icon: 'data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==' };
    fs.chmodSync(docPath, 0o644);
    fs.writeFileSync(docPath, JSON.stringify(doc));

    await page.keyboard.press('F5');
    await page.waitForFunction((src) => [...document.querySelectorAll('.entry-icon img')].some((i) => i.src === src),
      svgUrl(SVG), { timeout: 30000 });
    assert.equal(await iconOf(page, 'Photos').getAttribute('src'), svgUrl(SVG));
    assert.equal(await iconOf(page, 'Music').getAttribute('src'), `data:image/png;base64,${PNG.toString('base64')}`);
    for (const name of ['Plain', 'Evil']) {
      const src = (await iconOf(page, name).getAttribute('src')) ?? '';
      assert.ok(!src.includes('text/html') && !src.includes(PNG.toString('base64')), `${name}: ${src.slice(0, 60)}`);
    }
    // The document is never listed.
    const names = await page.$$eval('.fv-item .fv-name', (els) => els.map((e) => e.textContent.trim()));
    assert.ok(!names.some((n) => n.startsWith('tarvok_icons')), names.join(','));
    await page.screenshot({ path: path.join(process.env.TARVOK_SHOTS ?? root, 'folder-icons.png') });

    // Resetting the icons gives the folders their ordinary icon again.
    for (const name of ['Photos', 'Music', 'Plain', 'Evil']) {
      assert.deepEqual(await pageCall(page, 'SetDirIcon', [dir(name), '']), { ok: true, result: null }, name);
    }
    // The last reset deletes the document; a listing that is reading it just then holds the name
    // until its read ends.
    await waitFor(() => !fs.existsSync(docPath), 10000, 'the icons document is gone');
    await page.keyboard.press('F5');
    await page.waitForFunction((src) => ![...document.querySelectorAll('.entry-icon img')].some((i) => i.src === src),
      svgUrl(SVG), { timeout: 30000 });
    assert.deepEqual(browser.messages.filter((m) => m.startsWith('[pageerror]')), []);
  });

  test('visible entries show their icons after batched requests', { timeout: TIMEOUT }, async (t) => {
    const many = tarvok.scratch('icons-many');
    const exts = ['txt', 'md', 'zip', 'exe', 'dll', 'bat', 'json', 'log'];
    for (let i = 0; i < 60; i++) fs.writeFileSync(path.join(many, `f${String(i).padStart(2, '0')}.${exts[i % exts.length]}`), 'x');
    fs.mkdirSync(path.join(many, 'sub'));
    const { page } = await pageOn(many);
    const probe = await pageCall(page, 'GetIcons', [[windowsPath(path.join(many, 'f00.txt'))], 32, [false]]);
    if (!probe.ok) {
      t.skip(`no native icons in this build: ${probe.message}`);
      return;
    }
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item img.sys-icon')]
      .filter((i) => i.src.startsWith('data:image/png;base64,') && i.naturalWidth > 0).length >= 10, null, { timeout: 60000 });
    const batches = await page.evaluate(() => window.__batches);
    assert.ok(batches.length >= 1, 'no GetIcons call');
    assert.ok(batches.every((b) => b.count >= 1 && b.count <= 16), JSON.stringify(batches));
    // The icons of one view come at twice the shown size, in few calls rather than one per entry.
    const shownPx = await page.$eval('.fv-item img.sys-icon', (i) => i.width);
    assert.ok(batches.some((b) => b.size === Math.min(256, Math.max(32, 2 * shownPx))), JSON.stringify(batches));
    const shown = await page.$$eval('.fv-item img.sys-icon', (els) => els.length);
    assert.ok(batches.length < shown, `${batches.length} calls for ${shown} icons`);
    // Answers left empty by a batch that ran out of time are asked again until every entry on
    // the screen shows its system icon.
    await page.waitForFunction(() => {
      const onScreen = [...document.querySelectorAll('.fv-item')].filter((e) => e.getBoundingClientRect().bottom < window.innerHeight);
      return onScreen.length > 0 && onScreen.every((e) => e.querySelector('img.sys-icon')?.src.startsWith('data:image/png;base64,'));
    }, null, { timeout: 90000 });
    await page.screenshot({ path: path.join(process.env.TARVOK_SHOTS ?? many, 'entry-icons.png') });
  });
});

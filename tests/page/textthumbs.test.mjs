// Text files and image thumbnails through the real bridge of the real program, seen from the page:
// a GB18030 file read and written back byte for byte, a file with bytes the editor can't carry
// refused, and a photo's thumbnail shown by the browser at its thumbnail size and colours.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { halvesPng, pageCall, pageFixture, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;

const tarvok = pageFixture();

const mainPage = async () => (await tarvok.open()).page;

test('text files keep their encoding through the page, and lossy ones are refused', { timeout: TIMEOUT }, async () => {
  const dir = tarvok.scratch('text');
  const gb = path.join(dir, 'gb.txt');
  fs.writeFileSync(gb, Buffer.from([0xd6, 0xd0, 0x95, 0x32, 0x82, 0x36]));  // 中 and U+20000
  const bin = path.join(dir, 'bin.txt');
  fs.writeFileSync(bin, Buffer.from([0x61, 0xff, 0x01]));
  const page = await mainPage();
  const read = await pageCall(page, 'ReadTextFile', [windowsPath(gb)]);
  assert.equal(read.ok, true, read.message);
  assert.deepEqual(read.result, { content: '中\u{20000}', encoding: 'gb18030' });
  const write = await pageCall(page, 'WriteTextFile', [windowsPath(gb), read.result.content + '字', 'gb18030']);
  assert.equal(write.ok, true, write.message);
  assert.deepEqual([...fs.readFileSync(gb)], [0xd6, 0xd0, 0x95, 0x32, 0x82, 0x36, 0xd7, 0xd6]);

  const lossy = await pageCall(page, 'ReadTextFile', [windowsPath(bin)]);
  assert.equal(lossy.result.content, 'a\uFFFD\u0001');
  const refused = await pageCall(page, 'WriteTextFile', [windowsPath(bin), lossy.result.content, lossy.result.encoding]);
  assert.equal(refused.ok, false);
  assert.match(refused.message, /已取消保存/);
  assert.deepEqual([...fs.readFileSync(bin)], [0x61, 0xff, 0x01]);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['bin.txt', 'gb.txt']);
});

test('an image thumbnail shows in the browser at its size and colours', { timeout: TIMEOUT }, async () => {
  const dir = tarvok.scratch('thumb');
  const png = path.join(dir, 'Photo.PNG');
  fs.writeFileSync(png, halvesPng(600, 400));
  const page = await mainPage();
  const thumb = await pageCall(page, 'GetRealThumb', [windowsPath(png)]);
  assert.equal(thumb.ok, true, thumb.message);
  assert.match(thumb.result, /^data:image\/png;base64,/);
  const seen = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { w: img.naturalWidth, h: img.naturalHeight, left: [...g.getImageData(20, 60, 1, 1).data], right: [...g.getImageData(180, 60, 1, 1).data] };
  }, thumb.result);
  assert.equal(seen.w, 200);
  assert.equal(seen.h, 133);
  assert.deepEqual(seen.left, [255, 0, 0, 255]);
  assert.deepEqual(seen.right, [0, 0, 255, 255]);
  const none = await pageCall(page, 'GetRealThumb', [windowsPath(path.join(dir, 'missing.png'))]);
  assert.deepEqual(none, { ok: true, result: '' });
});

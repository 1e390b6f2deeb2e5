// A file of a format the system cannot read gets its thumbnail in the file list through a codec
// plug-in, against the real program in headless Chromium: the plug-in's decoder (the fixture
// decoder) turns "red.tvki", a format of its own that neither the system nor the browser reads,
// into a picture, the program scales it, and the grid shows it as the item's thumbnail in its
// colour; a file the decoder fails on keeps its type icon. (A WebP file is not used: the page
// hands a picture the browser decodes to the browser itself.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';

import { freshSettings, item, pageFixture, removeSettings, setView, tarvokExe, writePlugin } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
afterEach(removeSettings);

// The fixture decoder's one-line format, padded past the size below which no thumbnail is asked.
const tvki = (line) => `${line}${' '.repeat(40)}\n`;

const thumbOf = (page, name) => item(page, name).locator('img.sys-icon');

describe('codec thumbnails (real Tarvok.exe, headless Chromium)', () => {
  test('a file of a format only a codec plug-in reads gets its thumbnail from the codec plug-in\'s decoder; a file it fails on keeps its icon', { timeout: TIMEOUT }, async () => {
    freshSettings({ actionDirMode: 'custom' });
    const pluginDir = writePlugin('tvkfix', {
      id: 'tvkfix', name: 'TVK 解码', type: 'codec', cmd: 'codecfix.exe', exts: ['tvki'],
    });
    fs.copyFileSync(path.join(path.dirname(tarvokExe()), 'fixtures', 'codecfix.exe'), path.join(pluginDir, 'codecfix.exe'));
    const dir = tarvok.scratch('codecthumb');
    fs.writeFileSync(path.join(dir, 'red.tvki'), tvki('TVKI png 24 16 255 0 0'));
    fs.writeFileSync(path.join(dir, 'broken.tvki'), tvki('TVKI fail 4 4 1 2 3'));

    const { page } = await tarvok.open({ folder: dir, keepSettings: true, items: 2, itemsTimeoutMs: 60000 });
    await setView(page, 'grid');

    const red = thumbOf(page, 'red.tvki');
    await red.and(page.locator('.thumb')).waitFor({ timeout: 60000 });
    const src = await red.getAttribute('src');
    assert.match(src, /^data:image\/(png|jpeg);base64,/);
    // The picture the decoder made, as the browser decodes it: wider than high, and red.
    const [w, h, rgb] = await page.evaluate(async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return [c.width, c.height, [...ctx.getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data.slice(0, 3)]];
    }, src);
    assert.ok(w > h, `${w} x ${h}`);
    assert.ok(rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60, String(rgb));

    // The failing file's decoder run ended with its error; its icon is the type icon, no thumbnail.
    const broken = thumbOf(page, 'broken.tvki');
    await page.waitForFunction(() => {
      const row = [...document.querySelectorAll('.fv-item')].find((e) => e.querySelector('.fv-name')?.textContent === 'broken.tvki');
      return row?.querySelector('img.sys-icon')?.getAttribute('src');
    }, null, { timeout: 60000 });
    assert.equal(await broken.evaluate((e) => e.classList.contains('thumb')), false);
  });
});

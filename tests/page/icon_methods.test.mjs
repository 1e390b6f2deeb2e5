// The icon methods as the page calls them, against the real program in headless Chromium: a
// batch over a real folder answers every path with a PNG the browser draws, the fixture program
// shows its own picture, and the single-icon, folder-icon, known-extension and cache methods answer
// in their shapes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { pageCall, pageFixture, tarvokExe, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();

const mainPage = async () => (await tarvok.open()).page;

// The picture's size and the colours at the centres of its upper and lower halves, as drawn by the browser.
function probe(page, b64) {
  return page.evaluate(async (text) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + text;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
    return { w: c.width, h: c.height, top: at(c.width >> 1, c.height >> 2), bottom: at(c.width >> 1, (c.height * 3) >> 2) };
  }, b64);
}

const near = (px, rgb) => rgb.every((v, i) => Math.abs(px[i] - v) <= 24) && px[3] > 200;

describe('icon methods (real Tarvok.exe, headless Chromium)', () => {
  test('a batch answers every path with a drawable icon', { timeout: TIMEOUT }, async () => {
    const dir = tarvok.scratch('icons');
    fs.mkdirSync(path.join(dir, '子文件夹'));
    fs.writeFileSync(path.join(dir, '说明.txt'), 'x');
    const fixtureExe = path.join(path.dirname(tarvokExe()), 'fixtures', 'iconres.exe');
    fs.copyFileSync(fixtureExe, path.join(dir, '程序.exe'));
    const page = await mainPage();

    const paths = [windowsPath(path.join(dir, '子文件夹')), windowsPath(path.join(dir, '说明.txt')), '  ',
      windowsPath(path.join(dir, '程序.exe'))];
    const r = await pageCall(page, 'GetIcons', [paths, 48, [true, false, false, false]]);
    assert.equal(r.ok, true, r.message);
    assert.deepEqual(Object.keys(r.result).sort(), [...paths].sort());
    assert.equal(r.result['  '], '');
    for (const p of [paths[0], paths[1], paths[3]]) {
      assert.match(r.result[p], /^iVBORw0KGgo/, p);  // bare Base64 of a PNG
      const pic = await probe(page, r.result[p]);
      assert.ok(pic.w >= 48 && pic.w === pic.h, `${p}: ${pic.w}x${pic.h}`);
    }
    const exe = await probe(page, r.result[paths[3]]);
    assert.ok(near(exe.top, [255, 0, 255]) && near(exe.bottom, [0, 255, 255]), JSON.stringify(exe));

    const one = await pageCall(page, 'GetIcon', [paths[3], 32, false]);
    assert.equal(one.ok, true, one.message);
    const small = await probe(page, one.result);
    assert.ok(near(small.top, [255, 0, 255]), JSON.stringify(small));
    assert.equal((await pageCall(page, 'GetIcon', ['', 32, false])).result, '');
  });

  test('folder icon, capability, known extensions and cache clearing', { timeout: TIMEOUT }, async () => {
    const page = await mainPage();
    assert.deepEqual(await pageCall(page, 'SysIconCapable'), { ok: true, result: true });
    const folder = await pageCall(page, 'GetSystemFolderIcon');
    assert.match(folder.result, /^iVBORw0KGgo/);
    const known = await pageCall(page, 'GetKnownExtensions');
    assert.ok(Array.isArray(known.result) && known.result.includes('ini'), JSON.stringify(known));
    assert.ok(known.result.every((e) => e === e.toLowerCase() && !e.startsWith('.')));
    await pageCall(page, 'GetIcon', ['C:\\windows', 32, true]);
    // The live page asks for icons of its own meanwhile, so only the first count is certain here
    // (two clears in a row giving 0 are checked natively).
    const cleared = await pageCall(page, 'ClearIconCache');
    assert.ok(Number.isInteger(cleared.result) && cleared.result >= 1, JSON.stringify(cleared));
  });
});

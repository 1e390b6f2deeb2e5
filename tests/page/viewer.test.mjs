// The image viewer and the information pane's preview against the real program: a double-clicked
// image opens among the folder's images (its picture served by the media server under the page's
// picture key, which opens pictures only), moves on by key, zooms by wheel, and a quarter turn is
// written back (a 2 x 1 PNG becomes 1 x 2, a JPEG keeps its Exif block); a GIF is not written; a
// file a codec plug-in claims but cannot decode brings the diagnosis card. The pane previews a
// picture, plays a video through the media server and shows a preview plug-in's page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freshSettings, halvesPng, item, pageCall, pageFixture, scratchDir, windowsPath, WINE, writePlugin } from './harness.mjs';

const TIMEOUT = 300000;
const FFMPEG = path.join(import.meta.dirname, '..', '..', '.deps', 'media', 'node_modules', '@ffmpeg-installer', 'win32-x64', 'ffmpeg.exe');
const tarvok = pageFixture();
let root;

// A little-endian Exif block with Make "TarvokCam" and Orientation 1, as a JPEG APP1 segment.
function exifSegment() {
  const tiff = Buffer.concat([
    Buffer.from('II*\0\x08\0\0\0', 'latin1'),
    Buffer.from([2, 0]),
    Buffer.from([0x0f, 0x01, 0x02, 0x00, 10, 0, 0, 0, 38, 0, 0, 0]),  // Make, ASCII, 10 bytes at 38
    Buffer.from([0x12, 0x01, 0x03, 0x00, 1, 0, 0, 0, 1, 0, 0, 0]),
    Buffer.from([0, 0, 0, 0]),
    Buffer.from('TarvokCam\0', 'latin1'),
  ]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const len = Buffer.alloc(2);
  len.writeUInt16BE(body.length + 2);
  return Buffer.concat([Buffer.from([0xff, 0xe1]), len, body]);
}

// The images the browser decodes from a file as the program reads it: [width, height, top-left
// RGB, bottom-right RGB].
async function decoded(page, file) {
  const r = await pageCall(page, 'ReadFileBase64', [windowsPath(file), 0]);
  assert.ok(r.ok, r.message);
  const type = file.endsWith('.png') ? 'image/png' : 'image/jpeg';
  return page.evaluate(async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
    return [c.width, c.height, at(0, 0), at(c.width - 1, c.height - 1)];
  }, `data:${type};base64,${r.result}`);
}

const near = (rgb, want) => rgb.every((v, i) => Math.abs(v - want[i]) < 40);

before(() => {
  root = scratchDir('viewer');
  fs.writeFileSync(path.join(root, 'a.png'), halvesPng(2, 1));
  fs.writeFileSync(path.join(root, 'c.png'), halvesPng(4, 4));
  fs.writeFileSync(path.join(root, 'd.gif'), Buffer.from('R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=', 'base64'));
  fs.writeFileSync(path.join(root, 'e.heic'), 'not really a picture');
  fs.writeFileSync(path.join(root, 'note.txt'), '文字');
  execFileSync(WINE, [FFMPEG, '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10',
    '-t', '1', '-c:v', 'libvpx', '-b:v', '200k', windowsPath(path.join(root, 'clip.webm'))], { stdio: 'ignore', timeout: 120000 });
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

// A codec plug-in for .heic whose decoder is missing, and a preview plug-in for .txt files.
function writePlugins() {
  freshSettings({ actionDirMode: 'custom' });
  writePlugin('heicfix', { id: 'heicfix', name: 'HEIC 解码', type: 'codec', exts: ['heic'], viewer: true, cmd: 'decoder-missing.exe' });
  const peek = writePlugin('txtpeek', { id: 'txtpeek', name: '文字预览', type: 'preview', ext: 'txt', ui: 'peek.html' });
  fs.writeFileSync(path.join(peek, 'peek.html'), '<!doctype html><meta charset="utf-8"><p id="peek">预览页</p>');
}

async function openPage(items) {
  return (await tarvok.open({ folder: root, keepSettings: true, size: { width: 1200, height: 760 }, items, itemsTimeoutMs: 60000 })).page;
}

const viewer = (page, key) => page.getAttribute('[data-image-viewer]', `data-${key}`);
const shownImage = (page) => page.waitForSelector('[data-image-viewer][data-loading="0"] [data-iv-img]', { timeout: 60000 });
const saveState = (page, text) => page.waitForFunction((t) => document.querySelector('[data-iv-state]')?.textContent === t, text, { timeout: 60000 });

async function confirm(page, title, button) {
  await page.waitForSelector('[data-confirm-dialog]');
  assert.equal(await page.textContent('[data-confirm-dialog] .modal-title'), title);
  await page.click(`[data-confirm-dialog] [data-act="${button}"]`);
  await page.waitForSelector('[data-confirm-dialog]', { state: 'detached' });
}

async function rotateAndSave(page) {
  await page.click('[data-iv-rotate]');
  assert.equal(await viewer(page, 'rotation'), '90');
  await page.keyboard.press('Control+s');
  await confirm(page, '保存修改', 'confirm-ok');
  await saveState(page, '已保存');
  assert.equal(await viewer(page, 'rotation'), '0');
}

describe('image viewer and information pane preview (real Tarvok.exe, headless Chromium)', () => {
  test('the viewer moves through the folder\'s images, zooms, writes turns back and diagnoses a codec file', { timeout: TIMEOUT }, async () => {
    writePlugins();
    // A JPEG made by the browser's encoder, with an Exif block put in after its start.
    const jpegFile = path.join(root, 'b.jpg');
    {
      const maker = await tarvok.browser();
      const p = await maker.newPage();
      const b64 = await p.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 6;
        c.height = 2;
        const ctx = c.getContext('2d');
        ctx.fillStyle = '#f00';
        ctx.fillRect(0, 0, 3, 2);
        ctx.fillStyle = '#00f';
        ctx.fillRect(3, 0, 3, 2);
        return c.toDataURL('image/jpeg', 0.95).split(',')[1];
      });
      await maker.close();
      const jpeg = Buffer.from(b64, 'base64');
      fs.writeFileSync(jpegFile, Buffer.concat([jpeg.subarray(0, 2), exifSegment(), jpeg.subarray(2)]));
    }
    try {
      const page = await openPage(7);

      // Five images among the folder's items: c.png is the third.
      // Whether the stage's picture element was loaded already when it appeared.
      await page.evaluate(() => {
        window.__shownLoaded = [];
        new MutationObserver((changes) => {
          for (const c of changes) {
            for (const n of c.addedNodes) if (n.matches?.('[data-iv-img]')) window.__shownLoaded.push(n.complete && n.naturalWidth > 0);
          }
        }).observe(document.body, { childList: true, subtree: true });
      });
      await item(page, 'c.png').dblclick();
      await shownImage(page);
      assert.equal(await page.textContent('[data-iv-pos]'), '3 / 5');
      assert.equal(await page.textContent('[data-iv-name]'), 'c.png');
      // The picture comes straight from the file through the media server, readable by the page's
      // own origin only; the key in its address opens no other kind of file.
      const shown = await page.getAttribute('[data-iv-img]', 'src');
      assert.match(shown, /^http:\/\/127\.0\.0\.1:\d+\/picture\?s=[0-9a-f]{32}&p=[^&]+&n=\d+$/);
      assert.equal(new URL(shown).searchParams.get('p'), windowsPath(path.join(root, 'c.png')));
      // The picture is loaded and decoded before the stage shows it: its element takes it from the
      // document's images at once.
      assert.deepEqual(await page.evaluate(() => window.__shownLoaded), [true]);
      const pageOrigin = new URL(page.url()).origin;
      const got = await fetch(shown, { headers: { Origin: pageOrigin } });
      assert.equal(got.status, 200);
      assert.equal(got.headers.get('access-control-allow-origin'), pageOrigin);
      assert.deepEqual(Buffer.from(await got.arrayBuffer()), fs.readFileSync(path.join(root, 'c.png')));
      const other = new URL(shown);
      other.searchParams.set('p', windowsPath(path.join(root, 'note.txt')));
      assert.equal((await fetch(other)).status, 404);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.querySelector('[data-iv-pos]')?.textContent === '4 / 5');
      await shownImage(page); // the wheel zooms a shown picture only
      await page.hover('[data-iv-stage]');
      await page.mouse.wheel(0, -100);
      await page.waitForFunction(() => document.querySelector('[data-image-viewer]')?.dataset.zoom === '1.200');
      // Moving on resets the zoom; at the last image there is no next one.
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.querySelector('[data-iv-pos]')?.textContent === '5 / 5');
      assert.equal(await viewer(page, 'zoom'), '1.000');
      assert.equal(await page.$('[data-iv-next]'), null);
      await page.keyboard.press('ArrowRight');
      assert.equal(await page.textContent('[data-iv-pos]'), '5 / 5');

      // e.heic: the codec plug-in's decoder is missing, so the guide card says so.
      assert.equal(await page.textContent('[data-iv-name]'), 'e.heic');
      await page.waitForSelector('[data-iv-guide]', { timeout: 60000 });
      assert.equal(await page.textContent('[data-iv-error]'), '无法显示该图片（格式不受支持或读取失败）');
      assert.equal(await page.textContent('[data-iv-guide-title]'), '无法预览此HEIC文件');
      assert.match(await page.textContent('[data-iv-guide-message]'), /^提供者 exe 不存在（可能被杀毒软件隔离删除）：.*decoder-missing\.exe$/);
      assert.deepEqual(await page.locator('[data-iv-guide-action]').allTextContents(), ['打开插件目录检查文件']);
      await page.click('[data-iv-guide-close]');
      assert.equal(await page.$('[data-iv-guide]'), null);

      // d.gif: turned, but GIF is not written back.
      await page.keyboard.press('ArrowLeft');
      await shownImage(page);
      assert.equal(await page.textContent('[data-iv-name]'), 'd.gif');
      const gif = fs.readFileSync(path.join(root, 'd.gif'));
      await page.click('[data-iv-rotate]');
      await page.keyboard.press('Control+s');
      await saveState(page, '该格式不支持写回（仅支持 jpg / png / webp）');
      assert.deepEqual(fs.readFileSync(path.join(root, 'd.gif')), gif);
      // Leaving with the turn unsaved asks first; keeping on editing keeps the turn.
      await page.keyboard.press('Escape');
      await confirm(page, '放弃未保存的修改', 'confirm-cancel');
      assert.equal(await viewer(page, 'rotation'), '90');
      await page.keyboard.press('ArrowLeft');
      await confirm(page, '放弃未保存的修改', 'confirm-ok');

      // a.png, 2 x 1 with red left of blue: a clockwise turn makes it 1 x 2, red on top.
      await page.waitForFunction(() => document.querySelector('[data-iv-pos]')?.textContent === '3 / 5');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await page.waitForFunction(() => document.querySelector('[data-iv-name]')?.textContent === 'a.png');
      await shownImage(page);
      await rotateAndSave(page);
      const png = await decoded(page, path.join(root, 'a.png'));
      assert.deepEqual(png.slice(0, 2), [1, 2]);
      // The stage shows the file as written, not the picture from before.
      await page.waitForFunction(() => {
        const img = document.querySelector('[data-image-viewer][data-loading="0"] [data-iv-img]');
        return img?.naturalWidth === 1 && img.naturalHeight === 2;
      }, null, { timeout: 10000 });
      assert.ok(near(png[2], [255, 0, 0]) && near(png[3], [0, 0, 255]), JSON.stringify(png));
      assert.deepEqual(fs.readdirSync(root).filter((n) => n.includes('.tarvok-img-')), []);

      // b.jpg keeps its camera data through the turn.
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.querySelector('[data-iv-name]')?.textContent === 'b.jpg');
      await shownImage(page);
      await rotateAndSave(page);
      const jpg = await decoded(page, jpegFile);
      assert.deepEqual(jpg.slice(0, 2), [2, 6]);
      assert.ok(near(jpg[2], [255, 0, 0]) && near(jpg[3], [0, 0, 255]), JSON.stringify(jpg));
      const bytes = fs.readFileSync(jpegFile);
      assert.ok(bytes.includes(Buffer.from('Exif\0\0', 'latin1')) && bytes.includes(Buffer.from('TarvokCam')), 'Exif kept');

      await page.click('[data-iv-close]');
      await page.waitForSelector('[data-image-viewer]', { state: 'detached' });
    } finally {
      fs.rmSync(jpegFile, { force: true });
    }
  });

  test('the information pane previews a picture, plays a video and shows a plug-in\'s preview page', { timeout: TIMEOUT }, async () => {
    writePlugins();
    const page = await openPage(6);
    if (!(await page.$('[data-info-pane]'))) await page.click('[data-act="infopane"]');
    await page.waitForSelector('[data-info-pane]');

    await item(page, 'c.png').click();
    await page.click('[data-info-tab="preview"]');
    await page.waitForSelector('[data-file-preview][data-kind="image"] [data-pv-image]', { timeout: 60000 });
    assert.match(await page.getAttribute('[data-pv-image]', 'src'), /^data:image\/png;base64,/);

    await item(page, 'clip.webm').click();
    await page.waitForSelector('[data-file-preview][data-kind="video"] [data-pv-video]', { timeout: 60000 });
    const src = await page.getAttribute('[data-pv-video]', 'src');
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/file\?k=[0-9a-f]{32}$/);
    await page.click('[data-pv-play]');
    await page.waitForFunction(() => {
      const v = document.querySelector('[data-pv-video]');
      return v && v.readyState >= 2 && v.videoWidth === 64 && v.currentTime > 0;
    }, null, { timeout: 60000 });

    const tryAddress = (address) => page.evaluate((a) => new Promise((resolve) => {
      const v = document.createElement('video');
      v.muted = true;
      v.onloadedmetadata = () => resolve('played');
      v.onerror = () => resolve('refused');
      v.src = a;
    }), address);
    // Selecting two items: the hint; the address of the clip is given back (until then it plays).
    assert.equal(await tryAddress(`${src}&try=before`), 'played');
    await item(page, 'c.png').click({ modifiers: ['Control'] });
    await page.waitForFunction(() => document.querySelector('[data-pv-hint]')?.textContent === '已选 2 项');
    // (The address goes back through its own call, so a first try may still find it valid.)
    let outcome = '';
    for (let i = 0; i < 20 && outcome !== 'refused'; i++) {
      outcome = await tryAddress(`${src}&try=${i}`); // a fresh address each time, past the browser's cache
      if (outcome !== 'refused') await new Promise((r) => setTimeout(r, 300));
    }
    assert.equal(outcome, 'refused');

    // A text file has a preview plug-in: the pane switches to its tab and shows its page.
    await item(page, 'note.txt').click();
    await page.waitForSelector('[data-info-pane][data-tab="plugin-preview"] [data-ppv-frame]', { timeout: 60000 });
    const frameSrc = await page.getAttribute('[data-ppv-frame]', 'src');
    assert.match(frameSrc, /\/extplugin\/txtpeek\/peek\.html\?token=[0-9a-f]{32}$/);
    assert.equal(await page.getAttribute('[data-ppv-frame]', 'title'), '文字预览（插件预览）');
    assert.equal(await page.frameLocator('[data-ppv-frame]').locator('#peek').textContent(), '预览页');
  });
});

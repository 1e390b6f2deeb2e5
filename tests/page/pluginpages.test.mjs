// Plug-in pages against the real program: an action plug-in whose page opens in the overlay, on
// the plug-in origin, reads its bound file, runs its program at once and as background tasks
// that it polls and cancels, and is closed by Esc and by its own message; the page cannot reach
// the main page or its methods, and its token and its running task outlive the overlay. A plug-in
// folder's files are served without a token. A plug-in that asks for a window of its own gets
// one: in test mode its launch address is the next line of the address file, its host page shows
// the plug-in page in a frame, and the page's token outlives its window, closed by the page's
// close route.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freshSettings, item, pageCall, pageFixture, scratchDir, tarvokExe, waitFor, windowsPath, writePlugin } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();
let root;

const actionfix = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'actionfix.exe'));

// The plug-in's page: runs every step once loaded and writes what it saw as JSON into #out.
const PAGE = `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>页面</title></head><body>
<button id="close" onclick="parent.postMessage({type:'extplugin-close'}, '*')">close</button>
<pre id="out"></pre>
<script>
const token = new URLSearchParams(location.search).get('token');
const post = (route, body) => fetch('/extplugin/api/' + route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token, ...body }) }).then(async (r) => ({ status: r.status, body: await r.json() }));
const get = (route, q = '') => fetch('/extplugin/api/' + route + '?token=' + token + q).then(async (r) => ({ status: r.status, body: await r.json() }));
(async () => {
  const seen = { origin: location.origin };
  seen.session = await get('session');
  seen.text = await get('readtext');
  seen.media = await get('mediainfo', '&i=0');
  seen.mediaStranger = await fetch('/extplugin/api/mediainfo?token=' + '0'.repeat(32) + '&i=0').then((r) => r.status);
  seen.run = await post('run', { args: ['--print', '同步输出'] });
  const start = await post('runstart', { args: ['--print', '开始', '--sleep', '600000'] });
  seen.task = start.body.task;
  let p;
  for (let i = 0; i < 200; i++) {
    p = await get('runpoll', '&task=' + seen.task);
    if (p.body.stdout.includes('开始')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  seen.running = p.body;
  seen.cancel = await post('runcancel', { task: seen.task });
  for (let i = 0; i < 200; i++) {
    p = await get('runpoll', '&task=' + seen.task);
    if (p.body.done) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  seen.cancelled = p.body;
  seen.kept = (await post('runstart', { args: ['--print', '留下', '--sleep', '600000'] })).body.task;
  try { seen.parentTitle = parent.document.title; } catch (e) { seen.parentRefused = e.name; }
  seen.mainCall = await fetch('/__tarvok/callname/main.FileService.ReadTextFile', { method: 'POST', body: '[]' }).then((r) => r.status, () => 'refused');
  document.getElementById('out').textContent = JSON.stringify(seen);
})();
</script></body></html>`;

// The page of the window plug-in: what it saw, and its close route.
const WINDOW_PAGE = `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>窗口页</title></head><body>
<button id="route" onclick="post('close', {}).then((r) => { document.getElementById('closed').textContent = JSON.stringify(r.body); })">route</button>
<pre id="out"></pre><pre id="closed"></pre>
<script>
const token = new URLSearchParams(location.search).get('token');
const post = (route, body) => fetch('/extplugin/api/' + route, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token, ...body }) }).then(async (r) => ({ status: r.status, body: await r.json() }));
(async () => {
  const seen = { origin: location.origin };
  seen.session = await fetch('/extplugin/api/session?token=' + token).then((r) => r.json());
  seen.text = await fetch('/extplugin/api/readtext?token=' + token).then((r) => r.json());
  try { seen.parentTitle = parent.document.title; } catch (e) { seen.parentRefused = e.name; }
  document.getElementById('out').textContent = JSON.stringify(seen);
})();
</script></body></html>`;

before(() => {
  root = scratchDir('plugpages');
  fs.writeFileSync(path.join(root, 'note.txt'), '绑定的文字');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

function writePagePlugin() {
  freshSettings({ actionDirMode: 'custom' });
  const dir = writePlugin('pagedemo', {
    id: 'pagedemo', name: '页面演示', type: 'action', cmd: actionfix, label: '页面演示', target: 'files', ext: 'txt',
    input: 'argv', ui: 'index.html', width: 700, height: 500,
  });
  fs.writeFileSync(path.join(dir, 'index.html'), PAGE);
}

function writeWindowPlugin() {
  const dir = writePlugin('windemo', {
    id: 'windemo', name: '窗口演示', type: 'action', cmd: actionfix, label: '窗口演示', target: 'files', ext: 'txt',
    input: 'argv', ui: 'index.html', uiMode: 'window', width: 720, height: 480,
  });
  fs.writeFileSync(path.join(dir, 'index.html'), WINDOW_PAGE);
}

const openPage = () => tarvok.open({
  folder: root, keepSettings: true, size: { width: 1200, height: 760 }, items: { atLeast: 1 }, itemsTimeoutMs: 60000,
});

async function runFromMenu(page, label) {
  await item(page, 'note.txt').click();
  await item(page, 'note.txt').click({ button: 'right' });
  await page.waitForSelector('[data-context-menu]');
  // The plug-in rows join an open menu once the page has read its plug-in list: in their group
  // (the default) or in place.
  const group = page.locator('[data-context-menu] .ctx-row[data-label="外部插件"]');
  const row = page.locator(`.ctx-row[data-label="${label}"]`).first();
  await group.or(row).first().waitFor();
  if (await group.count()) await group.click();
  await row.click();
}

async function openPluginLayer(page) {
  await runFromMenu(page, '页面演示');
  await page.waitForSelector('[data-plugin-layer] [data-plugin-frame]');
  return page.getAttribute('[data-plugin-frame]', 'src');
}

describe('plug-in pages (real Tarvok.exe, headless Chromium)', () => {
  test('the page opens in the overlay on the plug-in origin, uses its routes and is closed', { timeout: TIMEOUT }, async () => {
    writePagePlugin();
    writeWindowPlugin();
    const { page } = await openPage();
    const src = await openPluginLayer(page);
    const mainOrigin = new URL(page.url()).origin;
    const pluginOrigin = new URL(src).origin;
    assert.notEqual(pluginOrigin, mainOrigin);
    assert.match(src, /\/extplugin\/pagedemo\/index\.html\?token=[0-9a-f]{32}$/);
    assert.equal(await page.$eval('[data-plugin-layer] .apl-title', (e) => e.textContent), '页面演示');
    const size = await page.$eval('[data-plugin-layer] .apl-dialog', (e) => [e.clientWidth, e.clientHeight]);
    assert.deepEqual(size, [700, 500]);

    const frame = page.frameLocator('[data-plugin-frame]');
    await frame.locator('#out').filter({ hasText: 'cancelled' }).waitFor({ timeout: 120000 });
    const seen = JSON.parse(await frame.locator('#out').textContent());
    assert.equal(seen.origin, pluginOrigin);
    assert.equal(seen.session.status, 200);
    assert.equal(seen.session.body.id, 'pagedemo');
    assert.deepEqual(seen.session.body.files, [windowsPath(path.join(root, 'note.txt'))]);
    assert.equal(seen.text.body.content, '绑定的文字');
    // The media routes answer for the page's own bound file only.
    assert.equal(seen.media.status, 200);
    assert.equal(seen.media.body.path, windowsPath(path.join(root, 'note.txt')));
    assert.equal(seen.media.body.name, 'note.txt');
    assert.equal(seen.mediaStranger, 404);
    // media-jump hands whatever k holds on to the media server's check, never into a header, and
    // answers 503 without a token.
    const jump = await fetch(`${pluginOrigin}/extplugin/api/media-jump?k=a%0d%0aSet-Cookie:x`, { redirect: 'manual' });
    assert.equal(jump.status, 302);
    assert.match(jump.headers.get('location'), /^http:\/\/127\.0\.0\.1:\d+\/file\?k=a%0D%0ASet-Cookie%3Ax$/);
    assert.equal(jump.headers.get('set-cookie'), null);
    const noToken = await fetch(`${pluginOrigin}/extplugin/api/media-jump?k=`);
    assert.equal(noToken.status, 503);
    assert.deepEqual(await noToken.json(), { error: '本地媒体服务器不可用' });
    assert.equal(seen.run.body.stdout, '同步输出');
    assert.equal(seen.run.body.code, 0);
    assert.match(seen.task, /^t\d+-\d+$/);
    assert.equal(seen.running.done, false);
    assert.deepEqual(seen.cancel.body, { ok: true });
    assert.equal(seen.cancelled.done, true);
    assert.notEqual(seen.cancelled.code, 0);
    // The main page is out of reach: no scripting across the frame, no bridge on this origin.
    assert.equal(seen.parentTitle, undefined);
    assert.equal(seen.parentRefused, 'SecurityError');
    assert.equal(seen.mainCall, 404);

    // A message from anything but the page's own frame leaves the overlay open; Esc closes it.
    // (A second message posted after it arrives after the first one was handled, and the page's
    // handler closes at once: the layer is looked at once that one is in.)
    await page.evaluate(() => new Promise((resolve) => {
      const mark = `after-close-${Math.random()}`;
      window.addEventListener('message', function seen(e) {
        if (e.data !== mark) return;
        window.removeEventListener('message', seen);
        requestAnimationFrame(() => resolve());
      });
      window.postMessage({ type: 'extplugin-close' }, '*');
      window.postMessage(mark, '*');
    }));
    assert.equal(await page.locator('[data-plugin-layer]').count(), 1);
    await page.click('[data-plugin-layer] .apl-title');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-plugin-layer]', { state: 'detached' });

    // A new overlay runs its page through; meanwhile the closed one's token and its running task
    // are left as they were.
    await openPluginLayer(page);
    const again = page.frameLocator('[data-plugin-frame]');
    await again.locator('#out').filter({ hasText: 'cancelled' }).waitFor({ timeout: 120000 });
    const token = new URL(src).searchParams.get('token');
    const session = await fetch(`${pluginOrigin}/extplugin/api/session?token=${token}`);
    assert.equal(session.status, 200);
    assert.equal((await session.json()).id, 'pagedemo');
    const kept = await (await fetch(`${pluginOrigin}/extplugin/api/runpoll?token=${token}&task=${seen.kept}`)).json();
    assert.equal(kept.done, false);
    assert.equal(kept.stdout, '留下');

    // A plug-in folder's files are served without a token, whether or not a page of it was opened.
    const other = await fetch(`${pluginOrigin}/extplugin/windemo/index.html`);
    assert.equal(other.status, 200);
    assert.match(await other.text(), /窗口页/);
    assert.equal(other.headers.get('cache-control'), 'no-cache');

    // The page's own message closes the new overlay.
    await again.locator('#close').click();
    await page.waitForSelector('[data-plugin-layer]', { state: 'detached' });
  });

  test('a plug-in asking for a window of its own gets one, whose page outlives it', { timeout: TIMEOUT }, async () => {
    writePagePlugin();
    writeWindowPlugin();
    const { app, browser, page } = await openPage();
    const mainOrigin = new URL(page.url()).origin;

    // The window's launch address is the host page of the main origin, carrying the plug-in page.
    async function openWindow() {
      await runFromMenu(page, '窗口演示');
      const url = await app.waitForUrl(1, 60000);
      assert.match(url, /[?&]win=plugin&/);
      assert.equal(new URL(url).origin, mainOrigin);
      const win = await browser.open(url);
      await win.waitForSelector('[data-page="plugin-window"] [data-plugin-frame]');
      const src = await win.getAttribute('[data-plugin-frame]', 'src');
      assert.match(src, /\/extplugin\/windemo\/index\.html\?token=[0-9a-f]{32}$/);
      assert.notEqual(new URL(src).origin, mainOrigin);
      await win.waitForFunction(() => document.title === '窗口演示');
      return { win, src, frame: win.frameLocator('[data-plugin-frame]') };
    }
    // The host page's bridge works while its window is open; the window's end ends it.
    const bridgeWorks = (win) => pageCall(win, 'ClipboardSeq').then((r) => r.ok);
    const sessionStatus = async (src) => {
      const token = new URL(src).searchParams.get('token');
      return (await fetch(`${new URL(src).origin}/extplugin/api/session?token=${token}`)).status;
    };

    const first = await openWindow();
    // No overlay in the main page: the page is in its own window.
    assert.equal(await page.locator('[data-plugin-layer]').count(), 0);
    await first.frame.locator('#out').filter({ hasText: 'session' }).waitFor({ timeout: 60000 });
    const seen = JSON.parse(await first.frame.locator('#out').textContent());
    assert.equal(seen.origin, new URL(first.src).origin);
    assert.equal(seen.session.id, 'windemo');
    assert.deepEqual(seen.session.files, [windowsPath(path.join(root, 'note.txt'))]);
    assert.equal(seen.text.content, '绑定的文字');
    assert.equal(seen.parentTitle, undefined);
    assert.equal(seen.parentRefused, 'SecurityError');
    assert.equal(await bridgeWorks(first.win), true);

    // The page's close route closes its window; its token still works afterwards.
    await first.frame.locator('#route').click();
    await first.frame.locator('#closed').filter({ hasText: 'ok' }).waitFor();
    assert.deepEqual(JSON.parse(await first.frame.locator('#closed').textContent()), { mode: 'window', ok: true });
    await waitFor(async () => !(await bridgeWorks(first.win)), 20000, 'the closed window\'s host page ends');
    assert.equal(await sessionStatus(first.src), 200);
  });
});

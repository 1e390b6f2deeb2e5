// The file-operation window against the real program: a copy that meets a name conflict opens
// the window's page ("?win=op"), which shows the question and answers it; the copy then ends,
// the window closes, and the files on disk are what the answer asked for. A copy into a folder
// that refuses it (the host's immutable attribute: the tests run as root, which ignores
// permissions) asks to go on as administrator and completes in the elevated child.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { pageCall, pageFixture, scratchDir, subscribe, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

function fixture() {
  const dir = tarvok.scratch('opwin');
  const src = path.join(dir, 'src');
  const dst = path.join(dir, 'dst');
  fs.mkdirSync(src);
  fs.mkdirSync(dst);
  fs.writeFileSync(path.join(src, '报告.txt'), 'new content');
  fs.writeFileSync(path.join(src, 'second.txt'), 'second');
  fs.writeFileSync(path.join(dst, '报告.txt'), 'old');
  return { dir, src, dst };
}

// The window's page must load within 4 s of the window's creation, or the window gives up. The
// tab for it is made beforehand, on the page server's origin, so its renderer is up already.
async function start() {
  const { app, browser, page: main, url: mainUrl } = await tarvok.open();
  const opTab = await browser.context.newPage();
  await opTab.goto(new URL('/__tarvok/runtime.js', mainUrl).href);
  async function openOpWindow() {
    const url = await app.waitForUrl(1, 60000);
    assert.match(url, /[?&]win=op/);
    await opTab.goto(url, { waitUntil: 'domcontentloaded' });
    return opTab;
  }
  return { app, main, openOpWindow };
}

describe('file-operation window', () => {
  test('a name conflict is asked and answered in the window; progress and the end reach both pages', { timeout: TIMEOUT }, async () => {
    const { src, dst } = fixture();
    const { main, openOpWindow } = await start();
    const nextDone = await subscribe(main, 'fileOpDone');
    const nextProgress = await subscribe(main, 'fileOpProgress');
    const nextReady = await subscribe(main, 'fileOpWindowReady');
    const nextClosed = await subscribe(main, 'fileOpWindowClosed');

    const sources = [windowsPath(path.join(src, '报告.txt')), windowsPath(path.join(src, 'second.txt'))];
    const started = await pageCall(main, 'CopyItems', [sources, windowsPath(dst)]);
    assert.equal(started.ok, true, started.message);

    // The window is created once the copy has run for a moment; its page has 4 s to load.
    const op = await openOpWindow();
    await op.setViewportSize({ width: 524, height: 342 }); // the window's size in conflict mode
    await op.waitForSelector('[data-page="op"]');
    await nextReady(30000);

    // The question was asked before the page was there: the page pulls it on mount.
    await op.waitForSelector('[data-dialog="conflict"]', { timeout: 30000 });
    const heading = await op.textContent('[data-dialog="conflict"] .heading');
    assert.equal(heading.trim(), '替换或跳过文件');
    const body = await op.textContent('[data-dialog="conflict"]');
    assert.match(body, /目标已包含一个名为“报告\.txt”的文件/);
    assert.match(body, /正在将 2 个项目复制到 “dst”/);
    assert.match(body, /→ “报告 \(2\)\.txt”/);
    assert.equal((await op.textContent('[data-title]')).trim(), '正在复制 2 个项目');
    const pending = await pageCall(op, 'GetFileOpPendingAsk');
    assert.equal(pending.ok, true, pending.message);
    assert.equal(pending.result.kind, 'conflict');
    assert.equal(pending.result.payload.name, '报告.txt');
    await op.screenshot({ path: '/tmp/tarvok-opwin.png' });

    await op.click('[data-choice="replace"]');
    const done = await nextDone(60000);
    assert.equal(done.data.op, 'copy');
    assert.equal(done.data.total, 2);
    assert.equal(done.data.done, 2);
    assert.equal(done.data.failed, 0);
    assert.equal(done.data.canceled, false);
    const progress = await nextProgress(1000);
    assert.equal(progress.data.opId, done.data.opId);
    assert.equal(progress.data.total, 2);

    assert.equal(fs.readFileSync(path.join(dst, '报告.txt'), 'utf8'), 'new content');
    assert.equal(fs.readFileSync(path.join(dst, 'second.txt'), 'utf8'), 'second');
    assert.equal(fs.existsSync(path.join(dst, '报告 (2).txt')), false);
    const state = await pageCall(main, 'GetFileOpState');
    assert.equal(state.result.active, false);
    assert.equal(state.result.opId, 0);
    // The question is gone from the page, and the window closes half a second after the end.
    assert.equal(await op.$('[data-dialog="conflict"]'), null);
    const closed = await nextClosed(30000);
    assert.deepEqual(closed.data, { reason: '操作完成' });
  });

  test('an access-denied copy asks to elevate in the window and the elevated child completes it', { timeout: TIMEOUT }, async () => {
    const dir = scratchDir('opwin-elev');
    const src = path.join(dir, 'src');
    const dst = path.join(dir, 'dst');
    fs.mkdirSync(src);
    fs.mkdirSync(dst);
    fs.writeFileSync(path.join(src, 'a.txt'), 'alpha');
    fs.writeFileSync(path.join(src, 'b.txt'), 'beta!');
    const lock = (on) => execFileSync('/usr/bin/chattr', [on ? '+i' : '-i', dst]);
    lock(true);
    tarvok.later(async () => { lock(false); fs.rmSync(dir, { recursive: true, force: true }); });

    const { main, openOpWindow } = await start();
    const nextDone = await subscribe(main, 'fileOpDone');
    const sources = [windowsPath(path.join(src, 'a.txt')), windowsPath(path.join(src, 'b.txt'))];
    const started = await pageCall(main, 'CopyItems', [sources, windowsPath(dst)]);
    assert.equal(started.ok, true, started.message);

    const op = await openOpWindow();
    await op.setViewportSize({ width: 500, height: 366 }); // the window's size in elevation mode
    await op.waitForSelector('[data-dialog="elevate"]', { timeout: 30000 });
    assert.equal((await op.textContent('[data-dialog="elevate"] .heading')).trim(), '目标文件夹访问被拒绝');
    const body = await op.textContent('[data-dialog="elevate"]');
    assert.match(body, /将以管理员权限复制 2 个项目（10 B）/);
    assert.equal(fs.readdirSync(dst).length, 0);

    lock(false); // what the administrator may do
    await op.click('[data-choice="continue"]');
    const done = await nextDone(120000);
    assert.equal(done.data.op, 'copy');
    assert.equal(done.data.done, 2);
    assert.equal(done.data.failed, 0);
    assert.equal(done.data.canceled, false);
    assert.equal(fs.readFileSync(path.join(dst, 'a.txt'), 'utf8'), 'alpha');
    assert.equal(fs.readFileSync(path.join(dst, 'b.txt'), 'utf8'), 'beta!');
  });

  test('cancelling the question in the window cancels the copy and leaves the target alone', { timeout: TIMEOUT }, async () => {
    const { src, dst } = fixture();
    const { main, openOpWindow } = await start();
    const nextDone = await subscribe(main, 'fileOpDone');
    const started = await pageCall(main, 'CopyItems', [[windowsPath(path.join(src, '报告.txt'))], windowsPath(dst)]);
    assert.equal(started.ok, true, started.message);
    const op = await openOpWindow();
    await op.waitForSelector('[data-dialog="conflict"]', { timeout: 30000 });
    // One item: the two files can be compared.
    await op.click('[data-choice="compare"]');
    const table = await op.textContent('[data-dialog="conflict"] table');
    assert.match(table, /报告\.txt（源）/);
    assert.match(table, /11 B/);
    await op.click('[data-choice="cancel"]');
    const done = await nextDone(60000);
    assert.equal(done.data.canceled, true);
    assert.equal(done.data.done, 0);
    assert.equal(fs.readFileSync(path.join(dst, '报告.txt'), 'utf8'), 'old');
  });
});

// WebDAV in the real Tarvok.exe against the tests' own apache2 (tests/remote/webdav_server.sh on
// the host, a loopback port): a server added and tested in the settings, shown in the sidebar and
// browsed, a file copied up and down with byte progress, and a text file read, edited and written
// back, each checked on the server's disk; a server with a login edited without retyping its
// password, and its folder names shown as the server gives them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { pageCall, pageFixture, scratchDir, subscribe, windowsPath } from './harness.mjs';

const TIMEOUT = 300000;
const SCRIPT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'remote', 'webdav_server.sh');

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

let server = null;
before(async () => {
  const work = scratchDir('dav');
  const port = await freePort();
  const answer = path.join(work, 'start.answer');
  execFileSync('/bin/sh', [SCRIPT, 'start', String(port), 'pw', answer]);
  const [pid, root] = fs.readFileSync(answer, 'utf8').trim().split(' ');
  assert.match(pid, /^\d+$/, `apache2 did not start: ${pid} ${root ?? ''}`);
  server = { work, port, pid, root, base: `http://127.0.0.1:${port}` };
});
after(() => {
  if (!server) return;
  execFileSync('/bin/sh', [SCRIPT, 'stop', server.pid, server.root, path.join(server.work, 'stop.answer')]);
  fs.rmSync(server.work, { recursive: true, force: true });
});

const tarvok = pageFixture();

const served = (rel) => path.join(server.root, 'dav', 'open', rel);
const toastText = (page) => page.evaluate(() => document.querySelector('[data-toast]')?.textContent.trim() ?? '');

describe('WebDAV (real Tarvok.exe, headless Chromium, apache2)', () => {
  test('a server added and tested in the settings is browsed from the sidebar; files go up and down; a text is written back', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open();
    await page.waitForSelector('[data-pane-path]', { timeout: 60000 });

    // Settings: the empty list, the form, a test that makes the missing folder, the save.
    await page.click('[data-act="settings"]');
    await page.click('[data-settings-page="webdav"]');
    await page.waitForSelector('[data-webdav-empty]');
    await page.click('[data-webdav-add]');
    await page.fill('[data-webdav-field="name"]', '测试服务器');
    await page.fill('[data-webdav-field="url"]', `${server.base}/open/页面/`);
    await page.click('[data-webdav-test]');
    await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.includes('连接'), null, { timeout: 30000 });
    assert.equal(await toastText(page), '连接成功');
    assert.ok(fs.statSync(served('页面')).isDirectory(), 'the test made the base folder');
    await page.click('[data-webdav-save]');
    const row = await page.waitForSelector('[data-webdav-server]');
    const id = await row.getAttribute('data-webdav-server');
    assert.match(id, /^[0-9a-f]{4}$/);
    assert.ok((await row.textContent()).includes(`${server.base}/open/页面/`));
    await page.click('[data-act="settings-close"]');

    // A file put there by another client, then the sidebar row opens the server's root.
    const put = await fetch(`${server.base}/open/${encodeURIComponent('页面')}/note.txt`, { method: 'PUT', body: '第一版' });
    assert.ok(put.status < 300, `PUT ${put.status}`);
    await page.click(`[data-webdav="${id}"]`);
    await page.waitForFunction((p) => document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') === p,
      `webdav://${id}/`, { timeout: 30000 });
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item')].some((e) => e.textContent.includes('note.txt')),
      null, { timeout: 30000 });

    // Up and down with byte progress.
    const local = scratchDir('davpage');
    const big = Buffer.alloc(3 * 1024 * 1024 + 11, 7);
    fs.writeFileSync(path.join(local, 'big.bin'), big);
    const progress = await subscribe(page, 'fileOpProgress');
    const doneEvent = await subscribe(page, 'fileOpDone');
    const up = await pageCall(page, 'CopyItems', [[windowsPath(path.join(local, 'big.bin'))], `webdav://${id}/`]);
    assert.ok(up.ok, up.message);
    let d = (await doneEvent(120000)).data;
    assert.equal(d.opId, up.result);
    assert.equal(d.done, 1, JSON.stringify(d));
    assert.ok(fs.readFileSync(served('页面/big.bin')).equals(big));
    const seen = [];
    for (;;) {
      const p = (await progress(5000).catch(() => null))?.data;
      if (!p) break;
      if (p.opId === up.result) seen.push(p);
    }
    // The byte total is announced before the first byte goes (how many events follow depends on the speed).
    assert.ok(seen.some((p) => p.totalBytes === big.length), `byte progress of the upload: ${JSON.stringify(seen)}`);
    fs.mkdirSync(path.join(local, 'down'));
    const down = await pageCall(page, 'CopyItems', [[`webdav://${id}/big.bin`, `webdav://${id}/note.txt`], windowsPath(path.join(local, 'down'))]);
    assert.ok(down.ok, down.message);
    d = (await doneEvent(120000)).data;
    assert.equal(d.done, 2, JSON.stringify(d));
    assert.ok(fs.readFileSync(path.join(local, 'down', 'big.bin')).equals(big));
    assert.deepEqual(fs.readdirSync(path.join(local, 'down')).sort(), ['big.bin', 'note.txt']);
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item')].some((e) => e.textContent.includes('big.bin')),
      null, { timeout: 30000 });

    // The text is read, edited and written back, in its encoding.
    const read = await pageCall(page, 'ReadTextFile', [`webdav://${id}/note.txt`]);
    assert.ok(read.ok, read.message);
    assert.equal(read.result.content, '第一版');
    const write = await pageCall(page, 'WriteTextFile', [`webdav://${id}/note.txt`, `${read.result.content}，已改`, 'utf16le']);
    assert.ok(write.ok, write.message);
    const bytes = fs.readFileSync(served('页面/note.txt'));
    assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xfe]);
    assert.equal(bytes.subarray(2).toString('utf16le'), '第一版，已改');
    fs.rmSync(local, { recursive: true, force: true });
  });

  test('an edited server keeps its password when the field is left empty; names show as the server gives them', { timeout: TIMEOUT }, async () => {
    const folder = '50%25 off';
    fs.mkdirSync(path.join(server.root, 'dav', 'digest', folder, 'inner'), { recursive: true });
    const { page } = await tarvok.open();
    await page.waitForSelector('[data-pane-path]', { timeout: 60000 });

    // Added with its login, then edited: the form opens with the password empty and is saved so.
    await page.click('[data-act="settings"]');
    await page.click('[data-settings-page="webdav"]');
    await page.click('[data-webdav-add]');
    await page.fill('[data-webdav-field="name"]', '登录服务器');
    await page.fill('[data-webdav-field="url"]', `${server.base}/digest/`);
    await page.fill('[data-webdav-field="username"]', 'alice');
    await page.fill('[data-webdav-field="password"]', 'pw');
    await page.click('[data-webdav-save]');
    const row = await page.waitForSelector('[data-webdav-server]');
    const id = await row.getAttribute('data-webdav-server');
    await page.click(`[data-webdav-server="${id}"] [data-webdav-edit]`);
    assert.equal(await page.inputValue('[data-webdav-field="password"]'), '', 'the page never has the stored password');
    await page.fill('[data-webdav-field="name"]', '公司 NAS');
    await page.click('[data-webdav-save]');
    await page.waitForFunction((s) => document.querySelector(`[data-webdav-server="${s}"]`)?.textContent.includes('公司 NAS'), id);
    const listed = await pageCall(page, 'WebDavServers', []);
    assert.ok(listed.ok, listed.message);
    assert.deepEqual(listed.result.map((s) => [s.id, s.password]), [[id, '']]);
    await page.click('[data-act="settings-close"]');

    // The login still works: the root lists the folder, whose name has a "%25" in it.
    await page.click('[data-act="infopane"]');
    await page.click(`[data-webdav="${id}"]`);
    const item = await page.waitForSelector(`.fv-item:has-text("${folder}")`, { timeout: 30000 });
    assert.equal((await page.textContent('[data-info-title]')).trim(), '公司 NAS');
    assert.equal((await page.textContent('[data-info-row="路径"]')).trim(), `webdav://${id}/`);
    await item.dblclick();
    const inside = `webdav://${id}/${folder}`;
    await page.waitForFunction((p) => document.querySelector('[data-address-bar]')?.getAttribute('data-current-path') === p,
      inside, { timeout: 30000 });
    await page.waitForSelector('.fv-item:has-text("inner")', { timeout: 30000 });
    // The crumb, the tab, the window title and the information pane show the name the list shows.
    assert.equal((await page.textContent(`[data-crumb="${inside}"]`)).trim(), folder);
    assert.equal((await page.textContent(`[data-crumb="webdav://${id}/"]`)).trim(), '公司 NAS');
    assert.equal((await page.textContent('[data-tab-label]')).trim(), folder);
    await page.waitForFunction((t) => document.title === t, `${folder} - Tarvok`, { timeout: 10000 }).catch(() => {});
    assert.equal(await page.title(), `${folder} - Tarvok`);
    assert.equal((await page.textContent('[data-info-title]')).trim(), folder);
  });
});


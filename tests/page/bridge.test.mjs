// The page bridge in a real browser against the real program: calls, failures, events, the
// session's reload and the requests the page server refuses, seen from the browser's side.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { describe, test } from 'node:test';

import {
  QUALIFIED_PREFIX,
  methodId,
  pageCall,
  pageFixture,
  runTarvok,
  subscribe,
  windowsPath,
} from './harness.mjs';

const TIMEOUT = 180000;

// Everything a test started, ended after it whatever happened.
const tarvok = pageFixture();

// The program with fresh settings, its main window's launch address opened in a fresh browser.
const mainPage = () => tarvok.open();

function normalisedPath(p) {
  return String(p).replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
}

describe('page bridge (real Tarvok.exe, headless Chromium)', () => {
  test('a call resolves with the method\'s result', { timeout: TIMEOUT }, async () => {
    const { url, page } = await mainPage();
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?(.*&)?t=[0-9a-f]{32}$/);
    const r = await pageCall(page, 'GetSystemSettings');
    assert.equal(r.ok, true, r.message);
    assert.equal(typeof r.result, 'object');
    assert.equal(r.result.saveWindowSize, true);
    // The single-use token left the visible address at once.
    assert.equal(new URL(page.url()).searchParams.has('t'), false);
    // A method without a value result resolves with null.
    const log = await pageCall(page, 'LogDiag', ['[page-test] bridge']);
    assert.deepEqual(log, { ok: true, result: null });
  });

  test('a failing call rejects with the error\'s text', { timeout: TIMEOUT }, async () => {
    const { page } = await mainPage();
    const r = await pageCall(page, 'SetShortcutOverride', ['   ', 'Ctrl+K', '']);
    assert.deepEqual(r, { ok: false, message: '快捷键 id 不能为空', isError: true });
    // The call by qualified name reaches the same method.
    const byName = await page.evaluate(
      (name) => window.tarvok.callByName(name, ['   ', 'Ctrl+K', '']).then(() => 'resolved', (e) => e.message),
      QUALIFIED_PREFIX + 'SetShortcutOverride',
    );
    assert.equal(byName, '快捷键 id 不能为空');
    // An identifier no method has fails the call too.
    const unknown = await page.evaluate(() => window.tarvok.call(1, []).then(() => 'resolved', (e) => e instanceof Error));
    assert.equal(unknown, true);
  });

  test('a listed method not bound yet, and an argument of the wrong type, fail with a text that names them', { timeout: TIMEOUT }, async () => {
    const { page } = await mainPage();
    // The build records the bound names beside the program (in the app library's generated
    // headers); any page method not among them will do.
    const build = new URL('../', `file://${process.env.TARVOK_EXE_UNIX}`);
    const boundText = fs.readFileSync(new URL('gen-roots/app/gen/bound_methods.h', build), 'utf8');
    const bound = new Set([...boundText.matchAll(/"([A-Za-z0-9]+)"/g)].map((m) => m[1]));
    const list = fs.readFileSync(new URL('../../app/file_service_methods.txt', import.meta.url), 'utf8');
    const unbound = list.split('\n').map((l) => l.split(/\s+/)).filter(([n, use]) => use === 'page' && !bound.has(n));
    if (unbound.length) {
      const [name] = unbound[0];
      assert.deepEqual(await pageCall(page, name, []), { ok: false, message: `「${name}」暂不可用`, isError: true });
    }
    assert.deepEqual(await pageCall(page, 'SetShortcutOverride', [5, 'Ctrl+K', '']),
      { ok: false, message: '参数 id 应为文本', isError: true });
    assert.deepEqual(await pageCall(page, 'SaveWindowSize', [800.5, 600]),
      { ok: false, message: '参数 width 应为整数', isError: true });
  });

  test('an event reaches the page: a second start hands its folder over', { timeout: TIMEOUT }, async () => {
    const { page } = await mainPage();
    const next = await subscribe(page, 'openDirFromArgs');
    const dir = tarvok.scratch('open');
    const folder = windowsPath(dir);
    const second = await runTarvok([folder]);
    assert.equal(second.code, 0, `second start ended with ${second.code}\n${second.stderr}`);
    const event = await next(30000);
    assert.equal(typeof event.data, 'string');
    assert.equal(normalisedPath(event.data), normalisedPath(folder));
  });

  test('once the session stands, a call\'s request leaves within the caller\'s task', { timeout: TIMEOUT }, async () => {
    const { page } = await mainPage();
    const r = await page.evaluate(async (id) => {
      await window.tarvok.ready;
      const sent = [];
      const original = window.fetch;
      window.fetch = (...args) => {
        sent.push(String(args[0]));
        return original(...args);
      };
      try {
        const call = window.tarvok.call(id, ['[page-test] at once']);
        const sentBefore = [...sent];
        return { sentBefore, result: await call };
      } finally {
        window.fetch = original;
      }
    }, methodId('LogDiag'));
    // Sent before the caller's code went on, not once its task and the queued work had run.
    assert.deepEqual(r.sentBefore, [`/__tarvok/call/${methodId('LogDiag')}`]);
    assert.equal(r.result, null);
  });

  test('a reload of the window keeps its session', { timeout: TIMEOUT }, async () => {
    const { page } = await mainPage();
    assert.equal((await pageCall(page, 'GetSystemSettings')).ok, true);
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => typeof window.tarvok === 'object');
    assert.equal(await page.evaluate(() => window.tarvok.ready), true);
    const r = await pageCall(page, 'GetSystemSettings');
    assert.equal(r.ok, true, r.message);
    assert.equal(r.result.saveWindowSize, true);
  });

  test('the page server refuses what does not come from the window\'s own page', { timeout: TIMEOUT }, async () => {
    const { url, browser, page } = await mainPage();
    const origin = new URL(url).origin;
    const callPath = `/__tarvok/call/${methodId('GetSystemSettings')}`;

    // The page's own document carries the security headers and no CORS headers.
    const doc = await (await browser.newPage()).goto(origin + '/__tarvok/runtime.js');
    const headers = doc.headers();
    assert.match(headers['content-security-policy'] || '', /script-src 'self'/);
    assert.equal(headers['x-content-type-options'], 'nosniff');
    assert.equal(headers['cache-control'], 'no-store');
    assert.deepEqual(Object.keys(headers).filter((k) => k.startsWith('access-control-')), []);

    // From the page itself, a call without the session's secret, or with a wrong one.
    const statuses = await page.evaluate(async (p) => {
      const plain = await fetch(p, { method: 'POST', body: '[]' });
      const wrong = await fetch(p, { method: 'POST', body: '[]', headers: { 'X-Tarvok-Secret': '0'.repeat(32) } });
      const stream = await fetch('/__tarvok/events?s=' + '0'.repeat(32));
      return [plain.status, wrong.status, stream.status];
    }, callPath);
    assert.deepEqual(statuses, [401, 403, 403]);

    // A page of another origin can't call (its Origin is refused and no CORS lets it read).
    const foreign = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end('<!doctype html><title>foreign</title>');
    });
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
    tarvok.later(() => new Promise((r) => {
      foreign.close(r);
      foreign.closeAllConnections(); // Chromium keeps (even pre-opens) sockets that would hold close() up
    }));
    const other = await browser.newPage();
    await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const foreignCall = await other.evaluate(async (target) => {
      try {
        const r = await fetch(target, { method: 'POST', body: '[]' });
        return `answered ${r.status}`;
      } catch (e) {
        return 'refused';
      }
    }, origin + callPath);
    assert.equal(foreignCall, 'refused');
    // What the server answers such a request, and a preflight.
    const api = browser.context.request;
    const withForeignOrigin = await api.post(origin + callPath, { headers: { Origin: 'http://evil.example' }, data: '[]' });
    assert.equal(withForeignOrigin.status(), 403);
    const preflight = await api.fetch(origin + callPath, {
      method: 'OPTIONS',
      headers: { Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' },
    });
    assert.equal(preflight.status(), 405);
    assert.deepEqual(Object.keys(preflight.headers()).filter((k) => k.startsWith('access-control-')), []);

    // The launch address opened a second time, in a fresh browser: its token is spent.
    const fresh = await tarvok.browser();
    const again = await fresh.open(url);
    const session = await again.evaluate(() => window.tarvok.ready.then(() => 'session', (e) => 'refused: ' + e.message));
    assert.match(session, /^refused/);
    const call = await pageCall(again, 'GetSystemSettings');
    assert.equal(call.ok, false);
    // ... while the window that had it keeps working.
    assert.equal((await pageCall(page, 'GetSystemSettings')).ok, true);
  });
});

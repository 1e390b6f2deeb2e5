// Helpers of the page tests: the real Tarvok.exe under Wine in test mode (TARVOK_URL_FILE:
// no browser starts; each window's launch address is appended to that file, the main window
// first) and its page in headless Chromium driven by playwright-core.
//
// Expects the Wine environment of scripts/wine-env.sh (WINEPREFIX, DISPLAY, ...) and the
// program's path in TARVOK_EXE_UNIX (scripts/test.sh sets both).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

// ES modules resolve bare names from the importing file's folder, not from the working
// folder; playwright-core is installed with the page's packages.
const requireFromFrontend = createRequire(new URL('../../frontend/package.json', import.meta.url));
const { chromium } = requireFromFrontend('playwright-core');

// Wine as the scripts start it (scripts/wine-exec.sh says how and why).
export const WINE = fileURLToPath(new URL('../../scripts/wine-exec.sh', import.meta.url));
export const CHROMIUM = '/usr/bin/chromium';
export const BROWSER_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
export const QUALIFIED_PREFIX = 'main.FileService.';

export function tarvokExe() {
  const exe = process.env.TARVOK_EXE_UNIX;
  if (!exe) throw new Error('TARVOK_EXE_UNIX is not set (run the page tests through scripts/test.sh)');
  if (!fs.existsSync(exe)) throw new Error(`no program at ${exe}`);
  if (!process.env.WINEPREFIX) throw new Error('WINEPREFIX is not set (the Wine environment of scripts/wine-env.sh)');
  return exe;
}

// 32-bit FNV-1a of the UTF-8 bytes, as the page bridge numbers methods.
export function fnv1a(text) {
  let h = 0x811c9dc5;
  for (const b of Buffer.from(text, 'utf8')) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}
export const methodId = (name) => fnv1a(QUALIFIED_PREFIX + name);

// The Windows form (drive Z: is the host's root in a Wine prefix) of an absolute Unix path.
export function windowsPath(unixPath) {
  return 'Z:' + path.resolve(unixPath).replace(/\//g, '\\');
}

export function scratchDir(tag = 'page') {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tarvok-${tag}-`));
}

// AppData\<base> ("Roaming" or "Local") of the prefix's user, where the program keeps its
// configuration and plug-in folders.
export function appDataDir(base = 'Roaming') {
  const users = path.join(process.env.WINEPREFIX, 'drive_c', 'users');
  const user = fs.readdirSync(users).find((u) => fs.existsSync(path.join(users, u, 'AppData', 'Roaming')));
  return path.join(users, user, 'AppData', base);
}

// Wine ignores an APPDATA given from outside, so each test starts from a prefix without the
// program's configuration folders (settings.json, caches) instead.
export function removeSettings() {
  const users = path.join(process.env.WINEPREFIX, 'drive_c', 'users');
  if (!fs.existsSync(users)) return;
  for (const user of fs.readdirSync(users)) {
    for (const base of ['Roaming', 'Local']) {
      fs.rmSync(path.join(users, user, 'AppData', base, 'Corvane'), { recursive: true, force: true });
    }
  }
}

// The program's settings file and its default custom plug-in folder in the prefix.
export const settingsFile = () => path.join(appDataDir(), 'Corvane', 'settings.json');
export const pluginRoot = () => path.join(appDataDir(), 'Tarvok', 'plugins');

// No configuration folders and no custom plug-in folder, then `settings` (when given) as the
// settings file: for a start with `keepSettings`.
export function freshSettings(settings) {
  removeSettings();
  fs.rmSync(path.join(appDataDir(), 'Tarvok'), { recursive: true, force: true });
  fs.mkdirSync(path.dirname(settingsFile()), { recursive: true });
  if (settings) fs.writeFileSync(settingsFile(), JSON.stringify(settings));
}

// A plug-in folder `folder` with `manifest` as its plugin.json in `into`; answers the folder.
export function writePlugin(folder, manifest, into = pluginRoot()) {
  const dir = path.join(into, folder);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'plugin.json'), JSON.stringify(manifest));
  return dir;
}

function delay(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Runs Tarvok.exe to its end (e.g. a second start); answers { code, stdout, stderr }.
export function runTarvok(args, options = {}) {
  return runWindowsProgram(tarvokExe(), args, options);
}

// Runs a Windows program (a Unix path) under Wine to its end; answers { code, stdout, stderr }.
export function runWindowsProgram(exe, args, { timeoutMs = 60000, env = {}, cwd } = {}) {
  const name = path.basename(exe);
  return new Promise((resolve, reject) => {
    const child = spawn(WINE, [exe, ...args], {
      cwd: cwd || os.tmpdir(),
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${name} ${args.join(' ')} did not end within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// Starts the user-facing instance in test mode with fresh settings. Answers a handle with
// the launch addresses it writes, and stop() which ends it and waits until it is gone (the
// instance is single: the next test's start would otherwise hand its arguments to this one).
export async function startTarvok({ args = [], env = {}, keepSettings = false } = {}) {
  const exe = tarvokExe();
  if (!keepSettings) removeSettings();
  const dir = scratchDir('run');
  const urlFile = path.join(dir, 'urls.txt');
  const child = spawn(WINE, [exe, ...args], {
    cwd: dir,
    env: { ...process.env, ...env, TARVOK_URL_FILE: windowsPath(urlFile) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  // Both output pipes close once no process holds them any more: Tarvok.exe and every process it
  // started (under Wine they all inherit its standard error).
  const streamsClosed = Promise.all(
    [child.stdout, child.stderr].map((s) => new Promise((resolve) => s.once('close', resolve))),
  );
  let exited = null;
  let stopping = false;
  const exitPromise = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      // An end that no stop() asked for shows in the test's output with what the program printed,
      // so a test that then fails to reach its page says why.
      if (!stopping) process.stderr.write(`Tarvok.exe ended by itself (${JSON.stringify(exited)})\n${output}\n`);
      resolve(exited);
    });
    child.on('error', (e) => {
      exited = { code: null, signal: null, error: e };
      resolve(exited);
    });
  });

  const urls = () => {
    try {
      return fs.readFileSync(urlFile, 'utf8').split('\n').map((l) => l.trim()).filter(Boolean);
    } catch {
      return [];
    }
  };

  // The launch address of window `index` (0: the main window), once it was written.
  async function waitForUrl(index = 0, timeoutMs = 60000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const all = urls();
      if (all.length > index) return all[index];
      if (exited) throw new Error(`Tarvok.exe ended (${JSON.stringify(exited)}) before writing launch address ${index}\n${output}`);
      if (Date.now() > until) throw new Error(`no launch address ${index} within ${timeoutMs} ms\n${output}`);
      await delay(100);
    }
  }

  async function stop() {
    stopping = true;
    if (!exited) {
      child.kill('SIGTERM');
      const gone = await Promise.race([exitPromise, delay(5000).then(() => null)]);
      if (!gone) {
        child.kill('SIGKILL');
        await exitPromise;
      }
    }
    // A process the program started and left running would keep this test file from ending:
    // that is a fault of the program, reported here instead of hanging the run.
    const closed = await Promise.race([streamsClosed.then(() => true), delay(20000).then(() => false)]);
    if (!closed) {
      child.stdout.destroy();
      child.stderr.destroy();
    }
    // No wait for the wine server to let go of the single-instance mutex: the process's connection
    // to it is closed by the time its exit is seen here, and the server handles that hang-up before
    // the requests of a program started after it.
    fs.rmSync(dir, { recursive: true, force: true });
    if (!closed) throw new Error('Tarvok.exe ended, but a process it started still runs 20 s later');
  }

  return { child, dir, urlFile, urls, waitForUrl, stop, output: () => output, exited: () => exited };
}

// A headless Chromium with a fresh profile of its own. `viewport: null` leaves the page its
// window's own size (a resized window then resizes the page), instead of a fixed emulated one.
export async function openBrowser({ viewport } = {}) {
  const profile = scratchDir('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: BROWSER_ARGS,
    ...(viewport === undefined ? {} : { viewport }),
  });
  const messages = [];
  const watch = (page) => {
    page.on('console', (m) => messages.push(`[${m.type()}] ${m.text()}`));
    page.on('pageerror', (e) => messages.push(`[pageerror] ${e.message}`));
  };
  context.on('page', watch);
  context.pages().forEach(watch);

  async function newPage() {
    const existing = context.pages().find((p) => p.url() === 'about:blank');
    return existing || context.newPage();
  }
  // Opens a launch address and waits until the page runtime is there.
  async function open(url) {
    const page = await newPage();
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => typeof window.tarvok === 'object' && window.tarvok !== null);
    return page;
  }
  async function close() {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return { context, newPage, open, close, messages };
}

// Waits until `done()` is true (it may be async), looking every 50 ms, and answers what it gave;
// fails naming `what` when it is not true within `timeoutMs`. For effects outside the page (files,
// processes) and answers of page methods.
export async function waitFor(done, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await done();
    if (value) return value;
    if (Date.now() > until) throw new Error(`not within ${timeoutMs} ms: ${what}`);
    await delay(50);
  }
}

// Calls a page method through the page runtime by identifier; answers
// { ok: true, result } or { ok: false, message, isError }.
export function pageCall(page, name, args = []) {
  return page.evaluate(
    ([id, a]) =>
      window.tarvok.call(id, a).then(
        (result) => ({ ok: true, result }),
        (e) => ({ ok: false, message: e && e.message, isError: e instanceof Error }),
      ),
    [methodId(name), args],
  );
}

// The result of a page method that must succeed.
export async function callOk(page, name, args = []) {
  const r = await pageCall(page, name, args);
  assert.ok(r.ok, `${name} failed: ${r.message}`);
  return r.result;
}

// Subscribes in the page; answers a function that waits for the next event of that name
// (the event object the callback received).
export async function subscribe(page, name) {
  const key = `__test_${name.replace(/[^A-Za-z0-9]/g, '_')}`;
  await page.evaluate(
    ([n, k]) => {
      window[k] = [];
      window.tarvok.on(n, (e) => window[k].push(e));
    },
    [name, key],
  );
  let taken = 0;
  return async function next(timeoutMs = 30000) {
    const handle = await page.waitForFunction(
      ([k, i]) => (window[k].length > i ? window[k][i] : null),
      [key, taken],
      { timeout: timeoutMs },
    );
    taken++;
    return handle.jsonValue();
  };
}

// The text of the page's toast once it matches `pattern` (within `timeoutMs`).
export async function toastMatching(page, pattern, timeoutMs = 60000) {
  const h = await page.waitForFunction((source) => {
    const text = document.querySelector('[data-toast]')?.textContent.trim() ?? '';
    return new RegExp(source).test(text) ? text : null;
  }, pattern.source, { timeout: timeoutMs });
  return h.jsonValue();
}

// The text of the page's toast once there is one, trimmed.
export const toastText = (page) => page.waitForSelector('[data-toast]').then((el) => el.textContent()).then((t) => t.trim());

// The file view's item of that name (the first one whose name holds it).
export const item = (page, name) => page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: name }) }).first();

// The names the file view shows, in its order.
export const shownNames = (page) => page.$$eval('.fv-item .fv-name', (els) => els.map((e) => e.textContent.trim()));

// Waits until the file view shows `count` items (`{ atLeast: n }`: n or more).
export function itemsShown(page, count, timeoutMs = 30000) {
  const [n, atLeast] = typeof count === 'number' ? [count, false] : [count.atLeast, true];
  return page.waitForFunction(([want, orMore]) => {
    const shown = document.querySelectorAll('.fv-item').length;
    return orMore ? shown >= want : shown === want;
  }, [n, atLeast], { timeout: timeoutMs });
}

// The labels of the rows of the context menu (`scope`: of one of its submenus).
export const menuLabels = (page, scope = '[data-context-menu]') => page.$$eval(`${scope} > .ctx-row`, (els) => els.map((e) => e.dataset.label));

// A Windows path as paths are compared: backslashes, no trailing separator, lower case.
export const norm = (p) => String(p).replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();

// The path the address bar shows.
export const addressOf = (page) => page.getAttribute('[data-address-bar]', 'data-current-path');

// Switches the view through the display panel's layout buttons; the panel closes again with its
// own button.
export async function setView(page, mode) {
  await page.click('[data-act="display"]');
  await page.click(`[data-display-panel] [data-view-mode="${mode}"]`);
  await page.click('[data-act="display"]');
  await page.waitForSelector(`.file-view[data-view="${mode}"]`);
  await page.waitForSelector('[data-display-panel]', { state: 'detached' });
}

// ---- The fixture of a test file ----

// The program started with `options` and its main page in a fresh browser, each put on `opened`
// (things with close(), ended after the test newest first):
//   folder        the folder the program starts on (`args`: its whole command line)
//   env, keepSettings   as startTarvok takes them
//   viewport      the browser's viewport at its launch (null: the page takes its window's size)
//   beforeOpen    (browser) => ..., run before the page loads (routes, scripts, permissions)
//   size          {width, height}: the page's viewport once it is open
//   items         the file view's item count to wait for (itemsShown), within `itemsTimeoutMs`
// Answers { app, browser, page, url }.
async function openOn(opened, {
  folder, args = folder === undefined ? [] : [windowsPath(folder)], env, keepSettings, viewport, beforeOpen, size, items,
  itemsTimeoutMs,
} = {}) {
  const app = await startTarvok({ args, env, keepSettings });
  opened.push({ close: () => app.stop() });
  const browser = await openBrowser({ viewport });
  opened.push(browser);
  if (beforeOpen) await beforeOpen(browser);
  const url = await app.waitForUrl(0);
  const page = await browser.open(url);
  if (size) await page.setViewportSize(size);
  if (items !== undefined) await itemsShown(page, items, itemsTimeoutMs);
  return { app, browser, page, url };
}

// The programs, browsers and scratch folders of one test file. Made at the top of the file (or of
// a describe block), it ends everything a test started or made through it once the test is over,
// newest first: `per: 'file'` waits until all the file's (or the block's) tests are over, for tests
// that share one program. An end that fails is passed over and the others still happen: a test that
// checks an end (that the program leaves no process running, say) makes that end itself.
//   open(options)        the program and its main page (openOn above)
//   start(options)       the program alone (startTarvok); browser(options): a browser (openBrowser)
//   scratch(tag)         a scratch folder; tree(tag, layout): one holding `layout`
//                        ({relative path: content, or null for a folder})
//   later(close)         anything else to end with them (a server, a registration)
//   closeAll()           ends everything now (one instance at a time: before a second start);
//                        `{ strict: true }` fails with the first end that failed, once all are done
export function pageFixture({ per = 'test' } = {}) {
  let opened = [];
  const later = (close) => { opened.push({ close }); };
  async function closeAll({ strict = false } = {}) {
    const things = opened.reverse();
    opened = [];
    const failures = [];
    for (const thing of things) await Promise.resolve().then(() => thing.close()).catch((e) => failures.push(e));
    if (strict && failures.length) throw failures[0];
  }
  (per === 'file' ? after : afterEach)(() => closeAll());
  function scratch(tag) {
    const dir = scratchDir(tag);
    later(async () => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
  }
  return {
    open: (options) => openOn(opened, options),
    async start(options) {
      const app = await startTarvok(options);
      later(() => app.stop());
      return app;
    },
    async browser(options) {
      const browser = await openBrowser(options);
      opened.push(browser);
      return browser;
    },
    scratch,
    tree(tag, layout) {
      const root = scratch(tag);
      for (const [rel, content] of Object.entries(layout)) {
        const p = path.join(root, rel);
        fs.mkdirSync(content === null ? p : path.dirname(p), { recursive: true });
        if (content !== null) fs.writeFileSync(p, content);
      }
      return root;
    },
    later,
    closeAll,
  };
}

// The same for a caller that keeps its own list `opened` (the main page; a folder's page at
// 1100 x 700 once the file view shows `items` entries). Each answers the page.
export async function openMainPage(opened) {
  return (await openOn(opened)).page;
}
export async function openFolderPage(opened, folder, items) {
  return (await openOn(opened, { folder, size: { width: 1100, height: 700 }, items })).page;
}

// A PNG of w x h: the left half red, the right half blue.
export function halvesPng(w, h) {
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type, 'ascii'), body]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(typed) >>> 0);
    return Buffer.concat([len, typed, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;  // RGB
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) row.set(x < w / 2 ? [255, 0, 0] : [0, 0, 255], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Page benchmark of the context menu: how soon a right-click on a file shows the complete page
// menu (built-in commands and the system's items, no loading row left) with the fixture shell
// extension registered, for a file type seen for the first time, for a type whose extension items
// are cached, and for a type whose handler hangs. A plain listing call of the bridge, measured in
// the same run in turns with the menus (before them in round 1, after them in round 2, ...), is
// the reference. Prints figures, medians and ratios; it is no test and CI never runs it.
//   node bench/page_ctxmenu.mjs <scratch folder>   (Wine environment up, TARVOK_EXE_UNIX set)
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { WINE, methodId, openBrowser, startTarvok, tarvokExe, windowsPath } from '../tests/page/harness.mjs';
import { median, result } from './bench_result.mjs';

const PROBE_LIMIT_MS = 8000; // the probe child's time limit
const TARGET_FIRST_MS = 300;
const TARGET_CACHED_MS = 50;
const TARGET_HANG_MS = PROBE_LIMIT_MS + 100;
const ROUNDS = 3;

const root = process.argv[2];
if (!root) throw new Error('usage: node bench/page_ctxmenu.mjs <scratch folder>');
const folder = path.join(root, 'menu');
const plain = path.join(root, 'plain');
fs.rmSync(root, { recursive: true, force: true });
fs.mkdirSync(folder, { recursive: true });
fs.mkdirSync(plain, { recursive: true });
for (let i = 1; i <= 5; i++) fs.writeFileSync(path.join(plain, `n${i}`), 'x');

// The listing warm-up takes the first six new extensions of a folder in listing order: six
// fillers sort first, so the measured types are never warmed and stay "seen for the first time".
for (let i = 1; i <= 6; i++) fs.writeFileSync(path.join(folder, `0fill${i}.tvkfill${i}`), 'x');
const firstTypes = Array.from({ length: ROUNDS }, (_, i) => `.tvkbench${i + 1}`);
for (const ext of firstTypes) {
  fs.writeFileSync(path.join(folder, `first${ext}`), 'x');
  fs.writeFileSync(path.join(folder, `second${ext}`), 'x');
}
fs.writeFileSync(path.join(folder, 'hang.tvkhang'), 'x');

// The fixture extension under the machine's classes of the (private) prefix.
const dll = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'ctxext.dll'));
const classes = 'HKLM\\Software\\Classes';
const reg = (...args) => execFileSync(WINE, ['reg', ...args], { stdio: 'ignore' });
function register(label, extensions, settings = {}) {
  const clsid = `{${randomUUID().toUpperCase()}}`;
  const key = `${classes}\\CLSID\\${clsid}`;
  reg('add', key, '/ve', '/d', `Tarvok 基准扩展 ${label}`, '/f');
  reg('add', `${key}\\InprocServer32`, '/ve', '/d', dll, '/f');
  reg('add', `${key}\\InprocServer32`, '/v', 'ThreadingModel', '/d', 'Apartment', '/f');
  reg('add', `${key}\\TarvokFixture`, '/v', 'Label', '/d', label, '/f');
  for (const [name, value] of Object.entries(settings)) reg('add', `${key}\\TarvokFixture`, '/v', name, '/d', value, '/f');
  for (const ext of extensions) {
    const progId = `TarvokBench${ext.slice(1)}`;
    reg('add', `${classes}\\${ext}`, '/ve', '/d', progId, '/f');
    reg('add', `${classes}\\${progId}\\shellex\\ContextMenuHandlers\\TarvokBench`, '/ve', '/d', clsid, '/f');
  }
}
const LABEL = '基准命令';
const HANG_LABEL = '挂起命令';
register(LABEL, firstTypes);
register(HANG_LABEL, ['.tvkhang'], { HangIn: 'query' });

// The command log of this build (the folder "tmp" beside the program's folder).
const logFile = path.join(path.dirname(path.dirname(tarvokExe())), 'tmp', 'cv_cmd_diag.log');
const logSize = () => { try { return fs.statSync(logFile).size; } catch { return 0; } };
const logSince = (offset) => { try { return fs.readFileSync(logFile).subarray(offset).toString('utf8'); } catch { return ''; } };
const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the page before its scripts: the time of each right-click and of the first paint after
// the menu became complete (it shows "属性(R)" and no loading row).
function instrument() {
  localStorage.setItem('cv-menu-third-submenu', '0'); // system items in place, not in a group
  window.__menu = { clickAt: 0, doneAt: 0 };
  window.addEventListener('contextmenu', () => { window.__menu = { clickAt: performance.now(), doneAt: 0 }; }, true);
  const check = () => {
    const m = window.__menu;
    if (!m.clickAt || m.doneAt || m.pending) return;
    const menu = document.querySelector('[data-context-menu]');
    if (!menu || menu.querySelector('.ctx-row.loading') || !menu.querySelector('[data-label="属性(R)"]')) return;
    m.pending = true;
    requestAnimationFrame(() => requestAnimationFrame(() => { m.doneAt = performance.now(); }));
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true, attributes: true });
}

const item = (page, name) => page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: name }) }).first();

async function menuTime(page, name) {
  await item(page, name).click({ button: 'right' });
  await page.waitForFunction(() => window.__menu.doneAt > 0, null, { timeout: 60000, polling: 50 });
  const m = await page.evaluate(() => window.__menu);
  const labels = await page.$$eval('[data-context-menu] > .ctx-row', (els) => els.map((e) => e.dataset.label));
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-context-menu]', { state: 'detached' });
  return { ms: m.doneAt - m.clickAt, labels };
}

async function listingTime(page, dir) {
  return page.evaluate(async ({ id, dir }) => {
    const t0 = performance.now();
    await window.tarvok.call(id, [dir]);
    return performance.now() - t0;
  }, { id: methodId('ListDir'), dir });
}

const f = (x) => x.toFixed(1);

const logStart = logSize();
const app = await startTarvok({ args: [windowsPath(folder)] });
const browser = await openBrowser();
try {
  await browser.context.addInitScript(instrument);
  const page = await browser.open(await app.waitForUrl(0));
  await page.setViewportSize({ width: 1100, height: 800 });
  const files = fs.readdirSync(folder).length;
  await page.waitForFunction((n) => document.querySelectorAll('.fv-item').length === n, files, { timeout: 60000 });

  // Where listings warm the cache, let that warm-up (the six fillers) finish first, so no probe
  // runs beside the figures.
  const until = Date.now() + 90000;
  while (!/\[ctx\] 预热完成/.test(logSince(logStart)) && Date.now() < until) await delay(200);
  const warmed = /\[ctx\] 预热完成 (\d+)/.exec(logSince(logStart));
  const afterWarmUp = logSize();

  const reference = [];
  const first = [];
  const cached = [];
  let missing = 0;
  for (const [round, ext] of firstTypes.entries()) {
    const listing = async () => reference.push(await listingTime(page, windowsPath(plain)));
    if (round % 2 === 0) await listing();
    const a = await menuTime(page, `first${ext}`);
    const b = await menuTime(page, `second${ext}`);
    if (round % 2 === 1) await listing();
    first.push(a.ms);
    cached.push(b.ms);
    if (!a.labels.includes(LABEL) || !b.labels.includes(LABEL)) missing++;
  }
  const ref = median(reference);
  const hang = await menuTime(page, 'hang.tvkhang');
  const hangShown = hang.labels.includes(HANG_LABEL);
  const laterWarmUps = (logSince(afterWarmUp).match(/\[ctx\] 预热完成/g) ?? []).length;

  const firstMs = median(first);
  const cachedMs = median(cached);
  console.log(`listing warm-up before measuring: ${warmed ? `${warmed[1]} types` : 'not seen'}`);
  console.log(`reference: plain listing call (ListDir, 5 files): median ${f(ref)} ms of ${reference.map(f).join(', ')}`);
  console.log(`first-seen type: median ${f(firstMs)} ms of ${first.map(f).join(', ')}; target ${TARGET_FIRST_MS} ms: ${f(firstMs / TARGET_FIRST_MS)}x of target (${firstMs <= TARGET_FIRST_MS ? 'met' : 'missed'}); ${f(firstMs / ref)}x the reference`);
  console.log(`cached type:     median ${f(cachedMs)} ms of ${cached.map(f).join(', ')}; target ${TARGET_CACHED_MS} ms: ${f(cachedMs / TARGET_CACHED_MS)}x of target (${cachedMs <= TARGET_CACHED_MS ? 'met' : 'missed'}); ${f(cachedMs / ref)}x the reference`);
  console.log(`hanging handler: ${f(hang.ms)} ms; target ${TARGET_HANG_MS} ms (probe limit + 100): ${f(hang.ms / TARGET_HANG_MS)}x of target (${hang.ms <= TARGET_HANG_MS ? 'met' : 'missed'}); its items ${hangShown ? 'SHOWN (fault)' : 'not shown'}`);
  if (missing) console.log(`WARNING: the extension's item was missing from ${missing} of ${ROUNDS} rounds`);
  if (laterWarmUps) console.log(`WARNING: ${laterWarmUps} warm-up(s) ran during the measurements; the first-seen figures may be cached ones`);
  console.log(`(${ROUNDS} rounds; the reference before the menus in round 1, then in turns)`);
  const line = (figure, ours, limit, rounds) => result({ benchmark: 'ctxmenu', figure, ref, ours, target: `within ${limit} ms`,
    rounds, met: ours <= limit });
  line('menu of a first-seen type', firstMs, TARGET_FIRST_MS, ROUNDS);
  line('menu of a cached type', cachedMs, TARGET_CACHED_MS, ROUNDS);
  line('menu with a hanging handler', hang.ms, TARGET_HANG_MS, 1);
} finally {
  await browser.close();
  await app.stop();
}

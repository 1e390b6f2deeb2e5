// Page benchmark of a folder of many files and their icons, in two parts; it is no test and CI
// never runs it.
// 1. Scrolling while the icons arrive, against the same folder in the same run with every icon
//    request refused at once (each entry then draws its built-in symbol): the frame figures and
//    their ratio, the medians of rounds in which the two take turns going first (each a fresh
//    program; the plain side first in round 1).
// 2. Filling a screen with icons, the first one and one reached by a jump into the middle, each
//    from a fresh program, against the program's own time to extract as many other unseen icons
//    asked one by one from the same page (what a fill cannot go below): times and ratios.
//   node bench/page_icons.mjs <folder>   (Wine environment up, TARVOK_EXE_UNIX set)
import fs from 'node:fs';

import { methodId, openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';
import { median, result } from './bench_result.mjs';

const [folder, roundsArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg ?? 3);
const ICON_METHODS = ['GetIcons', 'GetIcon', 'GetRealThumb', 'GetImageThumb', 'GetCodecThumb', 'GetDirIcons'];

// Runs in the page before its scripts: counts the icon calls and, without icons, answers them
// with a refusal before they reach the program.
function instrument([ids, withIcons]) {
  const realFetch = window.fetch.bind(window);
  window.__bench = { iconCalls: 0 };
  window.fetch = (url, init) => {
    const m = /\/__tarvok\/call\/(\d+)$/.exec(String(url));
    if (m && ids.includes(Number(m[1]))) {
      window.__bench.iconCalls++;
      if (!withIcons) {
        return Promise.resolve(new Response(JSON.stringify({ ok: false, error: '图标已关闭' }),
          { status: 200, headers: { 'Content-Type': 'application/json' } }));
      }
    }
    return realFetch(url, init);
  };
}

async function scrollFrames(page) {
  return page.evaluate(async () => {
    const el = document.querySelector('.fv-scroll');
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < 240; i++) {
      el.scrollTop += 160;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    gaps.sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1], scrolledTo: el.scrollTop };
  });
}

async function measure(withIcons) {
  const app = await startTarvok({ args: [windowsPath(folder)] });
  const browser = await openBrowser();
  try {
    await browser.context.addInitScript(instrument, [ICON_METHODS.map(methodId), withIcons]);
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length > 10, null, { timeout: 120000 });
    await page.waitForTimeout(1500); // the first screen's icons settle
    const scroll = await scrollFrames(page);
    await page.waitForTimeout(1500);
    const shown = await page.evaluate(() => document.querySelectorAll('.fv-item img.sys-icon').length);
    const calls = await page.evaluate(() => window.__bench.iconCalls);
    return { ...scroll, shown, calls };
  } finally {
    await browser.close();
    await app.stop();
  }
}

// Waits until every row whose icon is in view shows its system icon; answers the time from `jumpTo` (a scroll
// position, or none for the screen as it is) and the rows in view.
function screenFill(page, jumpTo) {
  return page.evaluate(async (to) => {
    const el = document.querySelector('.fv-scroll');
    const t0 = performance.now();
    if (to != null) el.scrollTop = to;
    // The rows whose icon shows at least in part.
    const inView = () => {
      const box = el.getBoundingClientRect();
      return [...el.querySelectorAll('.fv-item')].filter((it) => {
        const r = (it.querySelector('.sys-icon-box') ?? it).getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
    };
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const rows = inView();
      const filled = rows.filter((it) => it.querySelector('img.sys-icon')).length;
      if (rows.length && filled === rows.length) return { ms: performance.now() - t0, rows: rows.length };
      if (performance.now() - t0 > 120000) return { ms: NaN, rows: rows.length, filled };
    }
  }, jumpTo ?? null);
}

// Records the arguments of the page's GetIcons calls and how many of their answers were empty.
function recordIconBatches(id) {
  const realFetch = window.fetch.bind(window);
  window.__batches = { calls: 0, paths: 0, empty: 0, size: 0 };
  window.fetch = async (url, init) => {
    const res = await realFetch(url, init);
    if (String(url).endsWith(`/__tarvok/call/${id}`)) {
      const [paths, size] = JSON.parse(init.body);
      window.__batches.calls++;
      window.__batches.paths += paths.length;
      window.__batches.size = size;
      res.clone().json().then((b) => {
        const answers = b && b.result ? Object.values(b.result) : [];
        window.__batches.empty += answers.filter((a) => !a || String(a).startsWith('~')).length;
      }, () => {});
    }
    return res;
  };
}

// The program's own time to extract the icons of `count` unseen paths of the folder (from position
// `from` on), asked one by one, so that no batch stops at its time limit: what a fill of as many
// rows cannot go below, as the program extracts one icon at a time.
function directIcons(page, from, count, size) {
  return page.evaluate(async ([dir, from, count, size, listId, iconId]) => {
    const list = await window.tarvok.call(listId, [dir]);
    const paths = list.slice(from, from + count).map((e) => e.path);
    const t0 = performance.now();
    let empty = 0;
    for (const p of paths) if (!(await window.tarvok.call(iconId, [p, size, false]))) empty++;
    return { ms: performance.now() - t0, paths: paths.length, empty };
  }, [windowsPath(folder), from, count, size, methodId('ListDir'), methodId('GetIcon')]);
}

async function measureFill(jump) {
  const app = await startTarvok({ args: [windowsPath(folder)] });
  const browser = await openBrowser();
  try {
    await browser.context.addInitScript(recordIconBatches, methodId('GetIcons'));
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length > 10, null, { timeout: 120000 });
    let fill = await screenFill(page, null);
    if (jump) {
      const middle = await page.evaluate(() => document.querySelector('.fv-scroll').scrollHeight / 2);
      fill = await screenFill(page, middle);
    }
    const batches = await page.evaluate(() => window.__batches);
    const ref = await directIcons(page, Math.floor(count() * 0.8), fill.rows, batches.size || 32);
    return { fill, batches, ref };
  } finally {
    await browser.close();
    await app.stop();
  }
}

const count = () => fs.readdirSync(folder).length;

const runs = { plain: [], icons: [] };
for (let i = 0; i < ROUNDS; i++) {
  for (const withIcons of i % 2 === 0 ? [false, true] : [true, false]) {
    runs[withIcons ? 'icons' : 'plain'].push(await measure(withIcons));
  }
}
const mid = (k) => ({ p95: median(runs[k].map((r) => r.p95)), max: median(runs[k].map((r) => r.max)), calls: runs[k].at(-1).calls,
  shown: runs[k].at(-1).shown });
const plain = mid('plain');
const icons = mid('icons');
const f = (x) => x.toFixed(1);
console.log(`without icons: frame p95 ${f(plain.p95)} ms, max ${f(plain.max)} ms (${plain.calls} icon calls refused)`);
console.log(`with icons:    frame p95 ${f(icons.p95)} ms, max ${f(icons.max)} ms (${icons.calls} icon calls, ${icons.shown} system icons shown after the scroll)`);
const ratio = icons.p95 / Math.max(plain.p95, 1);
console.log(`p95 with / without icons: ${f(ratio)}x; target: at most 1.2x (${ratio <= 1.2 ? 'met' : 'missed'}); medians of ${ROUNDS} rounds, without icons first in round 1, then in turns`);
result({ benchmark: 'page_icons', figure: 'scroll frame p95 with icons against without', ref: plain.p95, ours: icons.p95, ratio,
  target: '<= 1.20', rounds: ROUNDS, first: 'alternating, without icons first' });

for (const [label, jump] of [['first screen', false], ['screen after a jump to the middle', true]]) {
  const r = await measureFill(jump);
  const b = r.batches;
  const filled = Number.isNaN(r.fill.ms) ? `only ${r.fill.filled} of ${r.fill.rows} rows filled after 120 s` : `${r.fill.rows} rows filled in ${f(r.fill.ms)} ms`;
  console.log(`${label}: ${filled} (${b.calls} GetIcons calls for ${b.paths} paths, ${b.empty} answers empty or provisional)`);
  console.log(`  the program's own extraction of ${r.ref.paths} other icons one by one: ${f(r.ref.ms)} ms (${r.ref.empty} empty)`);
  console.log(`  fill / own extraction: ${f(r.fill.ms / Math.max(r.ref.ms, 1))}x`);
  result({ benchmark: 'page_icons', figure: `${label} filled, against the program's own extraction`, ref: r.ref.ms, ours: r.fill.ms,
    target: '', rounds: 1, first: 'fill, then the extraction' });
}

// Page benchmark: how soon the file view shows its first rows, and how smoothly it scrolls, for a
// folder of many entries against a small folder in the same run. Both clocks start at the page's
// navigation: ours stops when the first rows of the view have been painted, the reference when
// the folder's bare ListDir reply has arrived whole (its end in the browser's resource timing, so
// a busy page does not delay it); nothing can paint the rows before that. A call that outlives its
// request is answered "pending" and its reply fetched once the event stream announces it: then
// that fetch is the reply. Each round starts the
// program afresh for each folder. Prints figures, medians and ratios; it is no test and CI never
// runs it.
//   node bench/page_listdir.mjs <big folder> <small folder> [rounds]   (Wine environment up, TARVOK_EXE_UNIX set)
import { methodId, openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';
import { median, result } from './bench_result.mjs';

const [bigDir, smallDir, roundsArg] = process.argv.slice(2);
const ROUNDS = Number(roundsArg ?? 3);
const FIRST_ROWS_AFTER_REPLY_MS = 300;

// Runs in the page before its scripts: notes when the first row of the view was painted (two
// frames after it entered the page), keeps every resource timing entry, and notes the pending
// numbers of the listing calls that outlived their request.
function instrument(listDirId) {
  performance.setResourceTimingBufferSize(100000);
  window.__bench = { firstRowAt: 0, pending: [] };
  const realFetch = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const res = await realFetch(...args);
    if (String(args[0]).endsWith(`/__tarvok/call/${listDirId}`) && res.status === 202) {
      res.clone().json().then((b) => { if (b && b.pending != null) window.__bench.pending.push(String(b.pending)); }, () => {});
    }
    return res;
  };
  new MutationObserver((_, obs) => {
    if (document.querySelector('.fv-item')) {
      obs.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__bench.firstRowAt = performance.now(); }));
    }
  }).observe(document, { childList: true, subtree: true });
}

async function scrollFrames(page) {
  return page.evaluate(async () => {
    const el = document.querySelector('.fv-scroll');
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < 180; i++) {
      el.scrollTop += 240;  // about two wheel notches a frame: a fast, steady scroll
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    gaps.sort((a, b) => a - b);
    return { p95: gaps[Math.floor(gaps.length * 0.95)], max: gaps[gaps.length - 1], scrolledTo: el.scrollTop };
  });
}

async function measure(folder) {
  const app = await startTarvok({ args: [windowsPath(folder)] });
  const browser = await openBrowser();
  try {
    await browser.context.addInitScript(instrument, methodId('ListDir'));
    const page = await browser.open(await app.waitForUrl(0));
    await page.waitForFunction(() => window.__bench.firstRowAt > 0, null, { timeout: 120000 });
    // The folder's listing: the largest ListDir reply of the page's start (the sidebar lists
    // drives with the same call), answered at once or fetched after it was pending.
    const timing = await page.evaluate((id) => {
      const results = window.__bench.pending.map((p) => `/__tarvok/result/${encodeURIComponent(p)}`);
      const calls = performance.getEntriesByType('resource').filter(
        (e) => e.name.endsWith(`/__tarvok/call/${id}`) || results.some((r) => e.name.endsWith(r)));
      calls.sort((a, b) => b.decodedBodySize - a.decodedBodySize);
      const reply = calls[0];
      return { firstRowAt: window.__bench.firstRowAt, sentAt: reply?.requestStart ?? NaN, replyAt: reply?.responseEnd ?? NaN,
        replyBytes: reply?.decodedBodySize ?? 0 };
    }, methodId('ListDir'));
    const rows = await page.evaluate(() => document.querySelectorAll('.fv-item').length);
    const scroll = await scrollFrames(page);
    return { ...timing, rowsInDom: rows, ...scroll };
  } finally {
    await browser.close();
    await app.stop();
  }
}

const runs = { small: [], big: [] };
for (let r = 0; r < ROUNDS; r++) {
  // The folders take turns going first.
  const order = r % 2 === 0 ? ['small', 'big'] : ['big', 'small'];
  for (const which of order) runs[which].push(await measure(which === 'big' ? bigDir : smallDir));
}
const f = (x) => x.toFixed(1);
const pick = (list, key) => list.map((m) => m[key]);
for (const [name, list] of Object.entries(runs)) {
  const last = list.at(-1);
  console.log(`${name} folder (${last.replyBytes} bytes of reply, ${last.rowsInDom} rows in the page):`);
  console.log(`  reply requested at ${pick(list, 'sentAt').map(f).join(', ')} ms after the navigation's start`);
  console.log(`  reply arrived at   ${pick(list, 'replyAt').map(f).join(', ')} ms (median ${f(median(pick(list, 'replyAt')))})`);
  console.log(`  first rows painted ${pick(list, 'firstRowAt').map(f).join(', ')} ms (median ${f(median(pick(list, 'firstRowAt')))})`);
}
const big = runs.big;
const small = runs.small;
const after = median(big.map((m) => m.firstRowAt - m.replyAt));
const replyAt = median(pick(big, 'replyAt'));
const firstRows = median(pick(big, 'firstRowAt'));
const met = after <= FIRST_ROWS_AFTER_REPLY_MS;
console.log(`big folder: first rows ${f(after)} ms after the reply's arrival (median); target: within ${FIRST_ROWS_AFTER_REPLY_MS} ms (${met ? 'met' : 'missed'})`);
console.log(`small folder: first rows ${f(median(small.map((m) => m.firstRowAt - m.replyAt)))} ms after the reply's arrival (median)`);
const p95 = median(pick(big, 'p95'));
const smallP95 = median(pick(small, 'p95'));
console.log(`scrolling the big folder: frame p95 ${f(p95)} ms, max ${f(median(pick(big, 'max')))} ms; small folder p95 ${f(smallP95)} ms; ratio p95 ${f(p95 / Math.max(smallP95, 1))}x (medians)`);
console.log(`(${ROUNDS} rounds, the small folder first in round 1, then in turns; the reference is the reply's arrival in the same page load)`);
const same = 'same page load: the reply, then the rows';
result({ benchmark: 'page_listdir', figure: 'big folder: navigation to first rows', ref: replyAt, ours: firstRows, ratio: firstRows / replyAt,
  target: `rows within ${FIRST_ROWS_AFTER_REPLY_MS} ms of the reply`, rounds: ROUNDS, first: same, met });
const smallReply = median(pick(small, 'replyAt'));
const smallRows = median(pick(small, 'firstRowAt'));
result({ benchmark: 'page_listdir', figure: 'small folder: navigation to first rows', ref: smallReply, ours: smallRows,
  ratio: smallRows / smallReply, target: '', rounds: ROUNDS, first: same });
result({ benchmark: 'page_listdir', figure: 'scroll frame p95, big against small folder', ref: smallP95, ours: p95,
  ratio: p95 / Math.max(smallP95, 1), target: '', rounds: ROUNDS, first: 'alternating, small folder first' });

// Page benchmark: how soon the file view shows its first rows after ListDir's reply, and how
// smoothly it scrolls, for a folder of many entries against a small folder in the same run.
// Prints figures and ratios; it is no test and CI never runs it.
//   node bench/page_listdir.mjs <big folder> <small folder>   (Wine environment up, TARVOK_EXE_UNIX set)
import { openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';

const [bigDir, smallDir] = process.argv.slice(2);

// Runs in the page before its scripts: notes when the largest bridge reply arrived and when the
// first row of the view was painted.
function instrument() {
  const realFetch = window.fetch.bind(window);
  window.__bench = { replyAt: 0, replyBytes: 0, firstRowAt: 0 };
  window.fetch = async (...args) => {
    const res = await realFetch(...args);
    const copy = res.clone();
    copy.text().then((t) => {
      if (t.length > window.__bench.replyBytes) {
        window.__bench.replyBytes = t.length;
        window.__bench.replyAt = performance.now();
      }
    });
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
    await browser.context.addInitScript(instrument);
    const page = await browser.open(await app.waitForUrl(0));
    await page.waitForFunction(() => window.__bench.firstRowAt > 0 && window.__bench.replyAt > 0, null, { timeout: 120000 });
    const b = await page.evaluate(() => window.__bench);
    const rows = await page.evaluate(() => document.querySelectorAll('.fv-item').length);
    const scroll = await scrollFrames(page);
    return { afterReplyMs: Math.max(0, b.firstRowAt - b.replyAt), replyBytes: b.replyBytes, rowsInDom: rows, ...scroll };
  } finally {
    await browser.close();
    await app.stop();
  }
}

const small = await measure(smallDir);
const big = await measure(bigDir);
const f = (x) => x.toFixed(1);
console.log(`small folder: first rows ${f(small.afterReplyMs)} ms after the reply (${small.replyBytes} bytes), ${small.rowsInDom} rows in the page`);
console.log(`big folder:   first rows ${f(big.afterReplyMs)} ms after the reply (${big.replyBytes} bytes), ${big.rowsInDom} rows in the page`);
console.log(`first rows, big / small: ${f(big.afterReplyMs / Math.max(small.afterReplyMs, 1))}x; target: under 300 ms (${big.afterReplyMs < 300 ? 'met' : 'missed'})`);
console.log(`scrolling the big folder: frame p95 ${f(big.p95)} ms, max ${f(big.max)} ms; small folder p95 ${f(small.p95)} ms; ratio p95 ${f(big.p95 / Math.max(small.p95, 1))}x`);

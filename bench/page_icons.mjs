// Page benchmark: scrolling a folder of many files while their icons arrive, against the same
// folder in the same run with every icon request refused at once (each entry then draws its
// built-in symbol). Prints the frame figures and their ratio; it is no test and CI never runs it.
//   node bench/page_icons.mjs <folder>   (Wine environment up, TARVOK_EXE_UNIX set)
import { methodId, openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';

const [folder] = process.argv.slice(2);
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

const runs = [];
for (let i = 0; i < 2; i++) runs.push({ plain: await measure(false), icons: await measure(true) });
const best = (k) => ({ p95: Math.min(...runs.map((r) => r[k].p95)), max: Math.min(...runs.map((r) => r[k].max)), ...runs.at(-1)[k] });
const plain = best('plain');
const icons = best('icons');
const f = (x) => x.toFixed(1);
console.log(`without icons: frame p95 ${f(plain.p95)} ms, max ${f(plain.max)} ms (${plain.calls} icon calls refused)`);
console.log(`with icons:    frame p95 ${f(icons.p95)} ms, max ${f(icons.max)} ms (${icons.calls} icon calls, ${icons.shown} system icons shown after the scroll)`);
const ratio = icons.p95 / Math.max(plain.p95, 1);
console.log(`p95 with / without icons: ${f(ratio)}x; target: at most 1.2x (${ratio <= 1.2 ? 'met' : 'missed'})`);

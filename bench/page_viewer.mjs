// Page benchmark: the image viewer's picture of a large JPEG, from the double-click until the
// picture is painted on the stage, against a bare page showing the same file's bytes fitted into
// a box of the stage's size, until it is painted. Two figures: the first picture after the
// program's start, and the pictures after it. It is no test.
//
// Both ends are the browser's own: the clock starts at the double-click's first press as the
// viewer's page receives it (the event's time stamp), or when the bare page sets its picture's
// address, and stops at the paint that shows the picture (the element timing of the picture's
// element). A picture counts as shown when it is painted, not when it is decoded: a decode that
// is asked for while the picture is being drawn is a second one, and a picture drawn fitted is
// painted well after its decode. The browser gives the paint time of a picture from another
// origin (the viewer's, from the media server) in steps of 4 ms; the bare page's is taken in the
// same steps.
//
// Each of STARTS runs starts the program and a bare page in a browser of its own, both fresh, and
// then takes ROUNDS + 1 turns: in each, the viewer shows the picture once and the bare page once,
// the bare page first in even turns of even runs and the viewer first otherwise (the order flips
// from turn to turn and from run to run), each after the same rest, so a change in the machine's
// load meets both alike. Turn 0 is the first picture after the start on both sides; the viewer's
// first double-click comes as soon as the folder shows the file, as a user's may.
//
// The driver's double-click first scrolls the item into view, waits for it to stand still and
// hit-tests it, which takes tens of milliseconds the bare page never pays; the figures from before
// the driver's double-click are printed too, for the breakdown.
//   node bench/page_viewer.mjs <folder with big.jpg> [STARTS] [ROUNDS]
//   (Wine environment up, TARVOK_EXE_UNIX set; 4 runs of 1 + 6 turns by default)
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';

const [folder, startsArg, roundsArg] = process.argv.slice(2);
const STARTS = Number(startsArg || 4);
const ROUNDS = Number(roundsArg || 6);
const VIEWPORT = { width: 1200, height: 800 };
// Before each timed picture both pages rest this long, so that neither finds the last picture
// still being drawn or let go of (a large picture shown right after the last one takes up to
// twice as long), and a user opens pictures further apart than a driver.
const REST_MS = Number(process.env.TARVOK_BENCH_REST_MS || 500);
const rest = () => new Promise((resolve) => setTimeout(resolve, REST_MS));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const steps = (t) => Math.floor(t / 4) * 4;

// The program started on the folder and its page at the file; answers { picture(), close() }:
// picture() shows the picture in the viewer and closes it again, answering the times and the
// stage's size.
async function viewerSide() {
  const app = await startTarvok({ args: [windowsPath(folder)] });
  const browser = await openBrowser();
  try {
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize(VIEWPORT);
    const item = page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: 'big.jpg' }) }).first();
    await item.waitFor({ timeout: 120000 });
    async function picture() {
      // The stage's picture element is named for the element timing as soon as it is added,
      // before it can be painted.
      await page.evaluate(() => {
        window.__t0 = performance.now();
        window.__press = 0;
        window.addEventListener('mousedown', (e) => { window.__press ||= e.timeStamp; }, { capture: true, once: true });
        window.__painted = new Promise((resolve) => {
          const stage = new MutationObserver((changes) => {
            for (const c of changes) {
              for (const n of c.addedNodes) {
                const img = n.matches?.('[data-iv-img]') ? n : n.querySelector?.('[data-iv-img]');
                if (img) {
                  img.setAttribute('elementtiming', 'viewer-picture');
                  stage.disconnect();
                }
              }
            }
          });
          stage.observe(document.body, { subtree: true, childList: true });
          new PerformanceObserver((list, o) => {
            for (const e of list.getEntries()) {
              if (e.identifier === 'viewer-picture' && e.renderTime > 0) {
                o.disconnect();
                resolve(e.renderTime);
              }
            }
          }).observe({ type: 'element' });
        });
      });
      await item.dblclick();
      const times = await page.evaluate(async () => {
        const painted = await Promise.race([window.__painted, new Promise((_, fail) => setTimeout(() => fail(new Error('the viewer painted no picture within 30 s')), 30000))]);
        const stage = document.querySelector('[data-iv-stage]');
        return { painted, t0: window.__t0, press: window.__press, stage: [stage.clientWidth, stage.clientHeight] };
      });
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-image-viewer]', { state: 'detached' });
      return { fromPress: steps(times.painted) - times.press, fromDriver: steps(times.painted) - times.t0, stage: times.stage };
    }
    return { picture, close: async () => { await browser.close(); await app.stop(); } };
  } catch (e) {
    await browser.close();
    await app.stop();
    throw e;
  }
}

// A bare page in a fresh browser with the file's bytes; show() puts them at a new address each
// time (so no turn finds the picture decoded already) on an element fitted into a box of the
// stage's size, and answers the time until it is painted.
async function bareSide(b64) {
  const browser = await openBrowser();
  const page = await browser.newPage();
  await page.setViewportSize(VIEWPORT);
  await page.evaluate((data) => { window.__bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0)); }, b64);
  let n = 0;
  const show = ([w, h]) => page.evaluate(async ({ w, h, id }) => {
    const painted = new Promise((resolve) => new PerformanceObserver((list, o) => {
      for (const e of list.getEntries()) {
        if (e.identifier === id && e.renderTime > 0) {
          o.disconnect();
          resolve(e.renderTime);
        }
      }
    }).observe({ type: 'element' }));
    const t0 = performance.now();
    const img = new Image();
    img.setAttribute('elementtiming', id);
    img.style.cssText = `display:block;width:${w}px;height:${h}px;object-fit:contain`;
    img.src = URL.createObjectURL(new Blob([window.__bytes.slice()], { type: 'image/jpeg' }));
    document.body.style.margin = '0';
    document.body.replaceChildren(img);
    const at = await Promise.race([painted, new Promise((_, fail) => setTimeout(() => fail(new Error('the bare page painted no picture within 30 s')), 30000))]);
    return Math.floor(at / 4) * 4 - t0;
  }, { w, h, id: `bare-${++n}` });
  return { show, close: () => browser.close() };
}

const b64 = fs.readFileSync(path.join(folder, 'big.jpg')).toString('base64');
const first = { viewer: [], driver: [], bare: [] };
const later = { viewer: [], driver: [], bare: [] };
// The stage's size at the default window share (90 %) of this viewport, until the viewer tells.
let stage = [1080, 654];
for (let s = 0; s < STARTS; s++) {
  const bare = await bareSide(b64);
  const viewer = await viewerSide();
  try {
    for (let r = 0; r <= ROUNDS; r++) {
      const into = r === 0 ? first : later;
      const bareFirst = (s + r) % 2 === 0;
      if (bareFirst) into.bare.push(await rest().then(() => bare.show(stage)));
      if (r > 0 || !bareFirst) await rest();
      const v = await viewer.picture();
      into.viewer.push(v.fromPress);
      into.driver.push(v.fromDriver);
      stage = v.stage;
      if (!bareFirst) into.bare.push(await rest().then(() => bare.show(stage)));
    }
  } finally {
    await viewer.close();
    await bare.close();
  }
  console.log(`run ${s + 1}: first picture ${first.viewer[s].toFixed(0)} ms, bare ${first.bare[s].toFixed(0)} ms; `
    + `later ${later.viewer.slice(-ROUNDS).map((t) => t.toFixed(0)).join(' ')}, bare ${later.bare.slice(-ROUNDS).map((t) => t.toFixed(0)).join(' ')}`);
}

const row = (xs) => `${xs.map((t) => t.toFixed(0)).join(' ')}  median ${median(xs).toFixed(0)}`;
function figure(name, f, rounds) {
  const ratio = median(f.viewer) / median(f.bare);
  console.log(`${name} (painted; stage ${stage[0]} x ${stage[1]}):`);
  console.log(`  viewer, from the first press (ms):                ${row(f.viewer)}`);
  // The same from before the driver's double-click, with its checks before it presses (for the
  // breakdown only; the ratio is of the figures above).
  console.log(`  the same from before the driver's double-click:    ${row(f.driver)}`);
  console.log(`  bare page (ms):                                    ${row(f.bare)}`);
  const worst = Math.max(...f.viewer.map((t, i) => t / f.bare[i]));
  console.log(`  viewer / bare: medians ${ratio.toFixed(2)} (target at most 1.2); the worst turn ${worst.toFixed(2)}; `
    + `from before the driver's double-click ${(median(f.driver) / median(f.bare)).toFixed(2)}`);
  console.log(`bench-result ${JSON.stringify({
    benchmark: 'page viewer', figure: name, ref: median(f.bare), ours: median(f.viewer), unit: 'ms', ratio,
    target: '<= 1.20', rounds, first: 'alternating, reference first',
  })}`);
}
figure('first picture after the start', first, STARTS);
figure('later pictures', later, STARTS * ROUNDS);

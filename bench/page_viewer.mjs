// Page benchmark: the image viewer's first picture of a large JPEG (from the double-click until the
// picture is decoded on the stage), against the same browser decoding the same file's bytes in a
// bare page. Prints the medians of a few rounds and their ratio; it is no test.
//
// The viewer's clock that counts is the page's own: it starts at the double-click's first press
// as the page receives it (the event's time stamp). The driver's double-click first scrolls the
// item into view, waits for it to stand still and hit-tests it, which takes tens of milliseconds
// the bare page never pays; the figures from before the driver's double-click are still printed,
// beside them, for the breakdown.
//   node bench/page_viewer.mjs <folder with big.jpg>   (Wine environment up, TARVOK_EXE_UNIX set)
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';

const [folder] = process.argv.slice(2);
const ROUNDS = 9;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function viewerRounds() {
  const app = await startTarvok({ args: [windowsPath(folder)] });
  const browser = await openBrowser();
  const times = [];
  const fromPress = [];
  try {
    const page = await browser.open(await app.waitForUrl(0));
    await page.setViewportSize({ width: 1200, height: 800 });
    const item = page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: 'big.jpg' }) }).first();
    await item.waitFor({ timeout: 120000 });
    for (let i = 0; i < ROUNDS; i++) {
      await page.evaluate(() => {
        window.__t0 = performance.now();
        window.__press = 0;
        window.addEventListener('mousedown', (e) => { window.__press ||= e.timeStamp; }, { capture: true, once: true });
      });
      await item.dblclick();
      // The stage's picture is looked for whenever the document changes (and when an element
      // finishes loading), not once a frame: looking once a frame would add up to a frame's time
      // the bare page's decode does not wait for.
      const [ms, pressed] = await page.evaluate(() => new Promise((resolve) => {
        let found = false;
        const observer = new MutationObserver(() => look());
        function look() {
          const img = document.querySelector('[data-image-viewer][data-loading="0"] [data-iv-img]');
          if (found || !img) return;
          if (!img.complete || !img.naturalWidth) {
            img.addEventListener('load', look, { once: true });
            return;
          }
          found = true;
          observer.disconnect();
          img.decode().then(() => resolve([performance.now() - window.__t0, performance.now() - window.__press]));
        }
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-loading', 'src'] });
        look();
      }));
      times.push(ms);
      fromPress.push(pressed);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-image-viewer]', { state: 'detached' });
    }
  } finally {
    await browser.close();
    await app.stop();
  }
  return { times, fromPress };
}

async function bareRounds() {
  const b64 = fs.readFileSync(path.join(folder, 'big.jpg')).toString('base64');
  const browser = await openBrowser();
  const times = [];
  try {
    const page = await browser.newPage();
    await page.evaluate((data) => { window.__bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0)); }, b64);
    for (let i = 0; i < ROUNDS; i++) {
      // A new address each round, so no round finds the picture decoded already.
      times.push(await page.evaluate(async () => {
        const t0 = performance.now();
        const img = new Image();
        img.src = URL.createObjectURL(new Blob([window.__bytes.slice()], { type: 'image/jpeg' }));
        document.body.replaceChildren(img);
        await img.decode();
        return performance.now() - t0;
      }));
    }
  } finally {
    await browser.close();
  }
  return times;
}

const { times: viewer, fromPress } = await viewerRounds();
const bare = await bareRounds();
const row = (xs) => `${xs.map((t) => t.toFixed(0)).join(' ')}  median ${median(xs).toFixed(0)}`;
console.log(`viewer first picture, from the first press (ms): ${row(fromPress)}`);
// The same rounds from before the driver's double-click, with its checks before it presses
// (for the breakdown only; the ratios below are of the figures above).
console.log(`  the same from before the driver's double-click:  ${row(viewer)}`);
console.log(`bare page decode (ms):                            ${row(bare)}`);
// Each round's picture address is new, so no round finds the picture decoded already; the first
// round is still the viewer's very first picture (its connection to the media server is new).
console.log(`first round, viewer / bare: ${(fromPress[0] / bare[0]).toFixed(2)}; medians: ${(median(fromPress) / median(bare)).toFixed(2)} (target at most 1.2)`);
console.log(`  from before the driver's double-click: first round ${(viewer[0] / bare[0]).toFixed(2)}; medians ${(median(viewer) / median(bare)).toFixed(2)}`);

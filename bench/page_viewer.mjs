// Page benchmark: the image viewer's first picture of a large JPEG (from the double-click until the
// picture is decoded on the stage), against the same browser decoding the same file's bytes in a
// bare page. Prints the medians of a few rounds and their ratio; it is no test.
//   node bench/page_viewer.mjs <folder with big.jpg>   (Wine environment up, TARVOK_EXE_UNIX set)
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';

const [folder] = process.argv.slice(2);
const ROUNDS = 5;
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
      const [ms, pressed] = await page.evaluate(() => new Promise((resolve) => {
        const poll = () => {
          const img = document.querySelector('[data-image-viewer][data-loading="0"] [data-iv-img]');
          if (img && img.complete && img.naturalWidth) {
            img.decode().then(() => resolve([performance.now() - window.__t0, performance.now() - window.__press]));
          } else requestAnimationFrame(poll);
        };
        poll();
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
console.log(`viewer first picture (ms): ${viewer.map((t) => t.toFixed(0)).join(' ')}  median ${median(viewer).toFixed(0)}`);
// The same rounds from the double-click's first press: without the test driver's own checks
// before it presses (shown for the breakdown; the ratio below is of the figures above).
console.log(`  of it from the first press:  ${fromPress.map((t) => t.toFixed(0)).join(' ')}  median ${median(fromPress).toFixed(0)}`);
console.log(`bare page decode (ms):     ${bare.map((t) => t.toFixed(0)).join(' ')}  median ${median(bare).toFixed(0)}`);
// The viewer's later rounds show the same data address again, which the browser keeps decoded:
// the first round is the viewer's true first picture.
console.log(`first round, viewer / bare: ${(viewer[0] / bare[0]).toFixed(2)}; medians: ${(median(viewer) / median(bare)).toFixed(2)} (target at most 1.2)`);

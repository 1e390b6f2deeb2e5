// Page benchmark: opening an 8 MiB text file in the text editor (from the double-click until the
// text stands in the editor's text area and a frame has been drawn), against reading the same
// file with ReadTextFile and putting its text into a bare text area in the same page. The two
// take turns going first, round by round (the bare side in round 1), so both see the same
// machine; the file is read before each side, so both find it in the system's cache.
// Prints the medians and their ratio; it is no test.
//   node bench/page_editor.mjs <folder with big.txt>   (Wine environment up, TARVOK_EXE_UNIX set)
import fs from 'node:fs';
import path from 'node:path';
import { methodId, openBrowser, startTarvok, windowsPath } from '../tests/page/harness.mjs';
import { median, result } from './bench_result.mjs';

const [folder] = process.argv.slice(2);
const ROUNDS = 5;
const file = path.join(folder, 'big.txt');
const chars = fs.readFileSync(file, 'utf8').length;

const app = await startTarvok({ args: [windowsPath(folder)] });
const browser = await openBrowser();
const editor = [];
const bare = [];
try {
  const page = await browser.open(await app.waitForUrl(0));
  await page.setViewportSize({ width: 1200, height: 800 });
  const item = page.locator('.fv-item', { has: page.locator('.fv-name', { hasText: 'big.txt' }) }).first();
  await item.waitFor({ timeout: 120000 });
  // Both stop once the text area holds the whole text, a frame was drawn and the task after it ran.
  const openInEditor = async () => {
    await page.evaluate(() => { window.__t0 = performance.now(); });
    await item.dblclick();
    editor.push(await page.evaluate((n) => new Promise((resolve) => {
      const poll = () => {
        const area = document.querySelector('[data-text-editor] [data-te-text]');
        if (area && area.value.length === n) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - window.__t0), 0));
        else requestAnimationFrame(poll);
      };
      poll();
    }), chars));
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-text-editor]', { state: 'detached' });
  };
  const bareArea = async () => {
    bare.push(await page.evaluate(async ([id, p, n]) => {
      const t0 = performance.now();
      const got = await window.tarvok.call(id, [p]);
      const area = document.createElement('textarea');
      area.wrap = 'off';
      area.style.cssText = 'position:fixed;left:0;top:0;width:800px;height:600px;z-index:99999';
      document.body.appendChild(area);
      area.value = got.content;
      if (area.value.length !== n) throw new Error('the bare text area got another text');
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const ms = performance.now() - t0;
      area.remove();
      return ms;
    }, [methodId('ReadTextFile'), windowsPath(file), chars]));
  };
  for (let i = 0; i < ROUNDS; i++) {
    for (const side of i % 2 === 0 ? [bareArea, openInEditor] : [openInEditor, bareArea]) {
      fs.readFileSync(file); // in the system's cache for each side
      await side();
    }
  }
} finally {
  await browser.close();
  await app.stop();
}
console.log(`editor open (ms):              ${editor.map((t) => t.toFixed(0)).join(' ')}  median ${median(editor).toFixed(0)}`);
console.log(`ReadTextFile + text area (ms): ${bare.map((t) => t.toFixed(0)).join(' ')}  median ${median(bare).toFixed(0)}`);
console.log(`editor / reference: first round ${(editor[0] / bare[0]).toFixed(2)}; medians ${(median(editor) / median(bare)).toFixed(2)} (target at most 1.2; ${ROUNDS} rounds, the bare side first in round 1, then in turns)`);
result({ benchmark: 'page_editor', figure: 'open an 8 MiB text file', ref: median(bare), ours: median(editor), target: '<= 1.20', rounds: ROUNDS });

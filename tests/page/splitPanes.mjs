// Shared steps of the page tests that work across the two panes of a split tab: a scratch tree,
// the program opened on one folder and split with the second pane on another, and the panes'
// items. `opened` is the test file's list of things to close after each test.
import fs from 'node:fs';
import path from 'node:path';

import { openBrowser, scratchDir, startTarvok, windowsPath } from './harness.mjs';

export const norm = (p) => String(p).replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();

// A scratch folder with `layout` ({relative path: content, or null for a folder}), removed after the test.
export function makeTree(opened, tag, layout) {
  const root = scratchDir(tag);
  for (const [rel, content] of Object.entries(layout)) {
    const p = path.join(root, rel);
    fs.mkdirSync(content === null ? p : path.dirname(p), { recursive: true });
    if (content !== null) fs.writeFileSync(p, content);
  }
  opened.push({ close: async () => fs.rmSync(root, { recursive: true, force: true }) });
  return root;
}

export const pane = (page, i) => page.locator('[data-pane]').nth(i);
export const item = (page, i, name) => pane(page, i).locator('.fv-item', { has: page.locator('.fv-name', { hasText: name }) }).first();

// Waits until pane `i` lists exactly the names `want`.
export async function waitNames(page, i, want) {
  await page.waitForFunction(({ i, want }) => {
    const el = document.querySelectorAll('[data-pane]')[i];
    const names = [...(el?.querySelectorAll('.fv-item .fv-name') ?? [])].map((e) => e.textContent.trim()).sort();
    return JSON.stringify(names) === JSON.stringify(want);
  }, { i, want: [...want].sort() }, { timeout: 30000 });
}

// The program on folder `a`, split side by side with the second pane on folder `b`;
// `beforeOpen(browser)` runs before the page loads (routes the page must meet from its start).
export async function openSplit(opened, a, b, { beforeOpen = async () => {} } = {}) {
  const app = await startTarvok({ args: [windowsPath(a)] });
  opened.push({ close: () => app.stop() });
  const browser = await openBrowser();
  opened.push(browser);
  await beforeOpen(browser);
  const page = await browser.open(await app.waitForUrl(0));
  await page.setViewportSize({ width: 1300, height: 760 });
  await page.waitForSelector('.file-view');
  await page.click('[data-act="split-v"]');
  await page.waitForSelector('[data-pane-area][data-split="v"]');
  await pane(page, 1).click({ position: { x: 40, y: 200 } });
  await page.click('[data-address-blank]');
  await page.fill('[data-address]', windowsPath(b));
  await page.press('[data-address]', 'Enter');
  await page.waitForFunction((want) => (document.querySelector('[data-address-bar]')?.dataset.currentPath ?? '').toLowerCase().replace(/\\+$/, '') === want,
    norm(windowsPath(b)), { timeout: 30000 });
  return page;
}

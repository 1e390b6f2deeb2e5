// Shared steps of the page tests that work across the two panes of a split tab: the program
// opened on one folder and split with the second pane on another, and the panes' items (by the
// pane's index). `tarvok` is the test file's fixture (harness.mjs, pageFixture).
import { norm, windowsPath } from './harness.mjs';

export { norm };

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

// Presses a key with pane `i`'s view focused (not a text field).
export async function pressIn(page, i, key) {
  await pane(page, i).locator('.fv-scroll').first().click({ position: { x: 5, y: 5 } }).catch(() => {});
  await page.keyboard.press(key);
}

// The program on folder `a`, split side by side with the second pane on folder `b`;
// `beforeOpen(browser)` runs before the page loads (routes the page must meet from its start).
export async function openSplit(tarvok, a, b, { beforeOpen } = {}) {
  const { page } = await tarvok.open({ folder: a, beforeOpen, size: { width: 1300, height: 760 } });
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

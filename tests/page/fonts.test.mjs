// The font section of the settings dialog in the real page against the real Tarvok.exe: a
// family and size chosen for an area reach that area, survive a restart, and a hostile family
// stays inside its own CSS string.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pageCall, pageFixture } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

async function launch({ keepSettings = false } = {}) {
  const { app, page } = await tarvok.open({ keepSettings, size: { width: 1200, height: 760 } });
  await page.waitForSelector('[data-pane-path]', { timeout: 60000 });
  return { app, page };
}

const styleOf = (page, selector) => page.$eval(selector, (el) => {
  const s = getComputedStyle(el);
  return {
    size: s.fontSize, weight: s.fontWeight, color: s.color, computedFamily: s.fontFamily,
    family: getComputedStyle(document.documentElement).getPropertyValue('--font-sidebar').trim(),
  };
});

const HOSTILE = 'Evil"; } .sidebar { color: rgb(255, 0, 0); } x { --y: "';

describe('interface fonts (real Tarvok.exe, headless Chromium)', () => {
  test('the font section changes an area and the choice is kept after a restart', { timeout: TIMEOUT }, async () => {
    const { page } = await launch();
    const before = await styleOf(page, '.sidebar');
    await page.click('[data-act="settings"]');
    await page.waitForSelector('[data-font-module="sidebar"]', { timeout: 30000 });
    const row = '[data-font-module="sidebar"]';
    await page.fill(`${row} [data-font-family]`, HOSTILE);
    await page.dispatchEvent(`${row} [data-font-family]`, 'change');
    await page.waitForFunction(() => document.getElementById('dynamic-font-settings')?.textContent.includes('--font-sidebar'));
    await page.fill(`${row} [data-font-size]`, '19');
    await page.dispatchEvent(`${row} [data-font-size]`, 'change');
    await page.selectOption(`${row} [data-font-weight]`, 'bold');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('.sidebar')).fontWeight === '700');

    const stored = (await pageCall(page, 'GetFontSettings')).result;
    assert.deepEqual(stored.sidebar, { family: HOSTILE, size: 19, weight: 'bold' });
    const during = await styleOf(page, '.sidebar');
    assert.equal(during.size, '19px');
    assert.equal(during.color, before.color, 'a family must not add rules');
    assert.ok(during.family.includes('Evil'), during.family);
    // The whole family, escaped, is the first name of the area's computed font.
    assert.ok(during.computedFamily.startsWith('"Evil\\"; } .sidebar'), during.computedFamily);
    assert.notEqual(during.computedFamily, before.computedFamily);

    await page.click('[data-act="settings-close"]');
    await tarvok.closeAll();

    const again = await launch({ keepSettings: true });
    await again.page.waitForFunction(() => getComputedStyle(document.querySelector('.sidebar')).fontSize === '19px', null, { timeout: 30000 });
    const after = await styleOf(again.page, '.sidebar');
    assert.equal(after.weight, '700');
    assert.equal(after.computedFamily, during.computedFamily);
    assert.equal(after.color, before.color);
    assert.notEqual(before.size, '19px');

    // Clearing the area takes the rule away again.
    await again.page.click('[data-act="settings"]');
    await again.page.click('[data-font-module="sidebar"] [data-font-clear]');
    await again.page.waitForFunction((size) => getComputedStyle(document.querySelector('.sidebar')).fontSize === size, before.size);
    assert.deepEqual((await pageCall(again.page, 'GetFontSettings')).result, {});
  });
});

// The system page's default-opener row against the real Tarvok.exe: the switch and the scope
// boxes change the registration in the prefix's registry, read back through the page method.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';

import { openBrowser, pageCall, startTarvok } from './harness.mjs';

const TIMEOUT = 240000;
let opened = [];
after(async () => {
  for (const thing of opened.reverse()) await thing.close().catch(() => {});
});

async function call(page, name, args = []) {
  const r = await pageCall(page, name, args);
  assert.ok(r.ok, `${name} failed: ${r.message}`);
  return r.result;
}

async function until(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

describe('default-opener settings (real Tarvok.exe, headless Chromium)', () => {
  test('the switch and the scope boxes register and unregister the program', { timeout: TIMEOUT }, async () => {
    const app = await startTarvok();
    opened.push({ close: () => app.stop() });
    const browser = await openBrowser();
    opened.push(browser);
    const page = await browser.open(await app.waitForUrl(0));
    await page.waitForSelector('[data-pane-path]', { timeout: 60000 });
    try {
      await page.click('[data-act="settings"]');
      await page.waitForSelector('[data-settings-dialog]');
      await page.click('[data-settings-page="system"]');
      const box = (scope) => `[data-settings-current] input[data-scope="${scope}"]`;
      const state = () => call(page, 'GetDefaultFileManagerScopes');
      const expectState = (want, what) => until(async () => same(await state(), want), what);

      assert.deepEqual(await state(), { scopes: ['dirs', 'drives'], enabled: false });
      assert.equal(await page.isDisabled(box('pc')), true);

      await page.click('[data-switch="default-opener"]');
      await expectState({ scopes: ['dirs', 'drives'], enabled: true }, 'registered for folders and drives');
      await page.waitForSelector(`${box('pc')}:not([disabled])`);

      await page.click(box('pc'));
      await expectState({ scopes: ['dirs', 'drives', 'pc'], enabled: true }, 'This PC added');
      await page.click(box('dirs'));
      await expectState({ scopes: ['drives', 'pc'], enabled: true }, 'folders removed');
      assert.equal(await page.isChecked(box('dirs')), false);

      await page.click(box('drives'));
      await expectState({ scopes: ['pc'], enabled: true }, 'drives removed');
      await page.click(box('pc'));
      await expectState({ scopes: [], enabled: false }, 'the last scope removed turns it off');
      const toast = await page.waitForSelector('[data-toast]:has-text("已取消全部集成范围，系统集成关闭")');
      assert.ok(toast);

      // With no scope left the switch refuses to turn on.
      await page.click('[data-switch="default-opener"]');
      await page.waitForSelector('[data-toast]:has-text("请先勾选至少一个集成范围")');
      assert.deepEqual(await state(), { scopes: [], enabled: false });
    } finally {
      await pageCall(page, 'SetDefaultFileManagerScopes', [false, []]);
    }
  });
});

// The plug-in market and update controls against the real program, in a build without a plug-in
// index address (the test build's): the list says the updates are off, "检查更新" only toasts, the
// market overlay opens with its not-configured text, and the service refuses without a request.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { pageCall, pageFixture } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

describe('plug-in market without an index address', () => {
  test('the market and updates say they are off and call nothing', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open();
    const info = await pageCall(page, 'GetVersionInfo');
    assert.equal(info.result.canUpdatePlugins, false);

    await page.click('[data-act="settings"]');
    await page.click('[data-settings-page="market"]');
    await page.click('[data-ext-market] [data-tab="plugins"]');
    const status = await page.waitForSelector('[data-ext-market] [data-plugin-update-status]');
    assert.equal((await status.textContent()).trim(), '未配置插件更新源：构建时未注入索引地址，插件更新功能停用。');
    const check = page.locator('[data-ext-market] [data-act="check-updates"]');
    assert.equal(await check.getAttribute('title'), '未配置插件更新源（构建时未注入索引地址）');
    await check.click();
    await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.trim() === '未配置插件更新源（构建时未注入索引地址）');

    await page.click('[data-ext-market] [data-act="market"]');
    const dialog = await page.waitForSelector('[data-market] [role="dialog"][aria-label="插件市场"]');
    assert.ok((await dialog.textContent()).includes('未配置插件更新源：构建时未注入索引地址，市场功能停用。'));
    assert.equal((await page.textContent('[data-market-count]')).trim(), '共 0 个');
    await page.click('[data-market-close]');
    await page.waitForSelector('[data-market]', { state: 'detached' });

    for (const [name, args] of [['MarketList', ['']], ['InstallPlugin', ['x', '']], ['CheckPluginUpdates', ['']], ['UpdatePlugin', ['x', '']]]) {
      const r = await pageCall(page, name, args);
      assert.equal(r.ok, false, name);
      assert.equal(r.message, '未配置插件更新源（构建时未注入 pluginUpdateIndexURL）', name);
    }
  });
});

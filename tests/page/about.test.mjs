// The settings dialog's About page against the real Tarvok.exe: the version rows from
// GetVersionInfo and, in a build without an update server, the update section switched off.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';

import { pageCall, pageFixture, tarvokExe } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

describe('About page (real Tarvok.exe, headless Chromium)', () => {
  test('shows the version, build stamp and place, and a build without an update server cannot check', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open();
    await page.waitForSelector('[data-pane-path]', { timeout: 60000 });
    const info = await pageCall(page, 'GetVersionInfo');
    assert.ok(info.ok, info.message);
    assert.equal(info.result.version, '1.3.0');
    assert.match(info.result.buildStamp, /^\d{8}-\d{4}$/);
    // The program started (its test build) by its own name.
    assert.equal(info.result.exePath.split('\\').pop().toLowerCase(), path.basename(tarvokExe()).toLowerCase());

    await page.click('[data-act="settings"]');
    await page.click('[data-settings-page="about"]');
    await page.waitForSelector('[data-settings-about]');
    const text = async (sel) => (await page.textContent(`[data-settings-about] ${sel}`)).trim();
    assert.equal(await text('[data-about="version"]'), '1.3.0');
    assert.equal(await text('[data-about="buildStamp"]'), info.result.buildStamp);
    assert.equal(await text('[data-about="exePath"]'), info.result.exePath);
    assert.equal(await page.getAttribute('[data-about="exePath"]', 'title'), info.result.exePath);
    // The test build carries no update server address.
    assert.equal(info.result.updateSource, '');
    assert.equal(info.result.canUpdate, false);
    assert.equal(await text('[data-about="updateSource"]'), '未配置（本地构建）');
    assert.equal(await text('[data-update-status]'), '未配置更新源');
    assert.equal(await page.isDisabled('[data-act="update-check"]'), true);
    const check = await pageCall(page, 'CheckUpdate');
    assert.equal(check.ok, false);
    assert.equal(check.message, '未配置更新源（构建时未注入 updateBaseURL）');
    assert.ok((await page.textContent('[data-settings-about]')).includes('启动后自动检查更新（有新版只提示，不自动下载安装）'));
  });
});

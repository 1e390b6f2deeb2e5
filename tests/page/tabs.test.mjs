// The settings dialog, the shortcut page, favourite tab groups, the session across a restart
// and the drive menu, in the real page against the real Tarvok.exe.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { callOk as call, methodId, pageCall, pageFixture, scratchDir, tarvokExe, toastText, waitFor, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('tabs');
  for (const dir of ['alpha', 'beta']) fs.mkdirSync(path.join(root, dir));
  fs.writeFileSync(path.join(root, 'alpha', 'a.txt'), 'a');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const win = (...parts) => windowsPath(path.join(root, ...parts));

async function launch({ args = [], keepSettings = false } = {}) {
  const { app, page } = await tarvok.open({ args, keepSettings, size: { width: 1200, height: 760 } });
  await started(page);
  return { app, page };
}

// The page's start is over: the start-up folder's tab (which would open after anything a test
// opens before it) and the stored shortcuts are in.
const started = (page) => page.waitForSelector('[data-page="main"][data-startup="done"]', { timeout: 60000 });

const tabCount = (page) => page.$$eval('[data-tab-index]', (els) => els.length);
const panePaths = (page) => page.$$eval('[data-pane-path]', (els) => els.map((e) => e.dataset.panePath));

async function openSettings(page) {
  await page.click('[data-act="settings"]');
  await page.waitForSelector('[data-settings-dialog]');
}

const until = (check, what, timeoutMs = 30000) => waitFor(check, timeoutMs, what);

describe('settings, shortcuts, tabs and the drive menu (real Tarvok.exe, headless Chromium)', () => {
  test('every settings page opens in the dialog, and a switch changes the stored setting', { timeout: TIMEOUT }, async () => {
    const { page } = await launch();
    await openSettings(page);
    const ids = await page.$$eval('[data-settings-page]', (els) => els.map((e) => [e.dataset.settingsPage, e.textContent.trim()]));
    assert.deepEqual(ids.map(([, label]) => label), ['系统设置', '快捷键', '布局设置', '鼠标右键', '新建菜单', '发送到', '打开方式', '侧边栏', '小工具', '插件市场', 'WebDAV', '关于']);
    for (const [id, label] of ids) {
      await page.click(`[data-settings-page="${id}"]`);
      await page.waitForSelector(`[data-settings-current="${id}"]`);
      const text = (await page.textContent('[data-settings-current]')).trim();
      assert.ok(text.length > 0, `page ${id} is empty`);
      if (await page.$(`[data-settings-current="${id}"] [data-unavailable]`)) assert.match(text, new RegExp(`「${label}」功能暂不可用`));
    }
    await page.click('[data-settings-page="system"]');
    const row = '[data-switch-row="点击关闭软件最小化到托盘"]';
    assert.equal((await page.textContent(`${row} .st-state`)).trim(), '关');
    await page.click(`${row} button`);
    // (the switch shows the new state once the program's answer is in; the setting is stored before)
    await until(async () => (await page.textContent(`${row} .st-state`)).trim() === '开', 'the switch shows on');
    assert.equal((await call(page, 'GetSystemSettings')).closeToTray, true);
    await page.click('[data-act="settings-close"]');
    assert.equal(await page.$('[data-settings-dialog]'), null);
  });

  test('a shortcut changed on the settings page takes effect, is stored and shows in the tooltip', { timeout: TIMEOUT }, async () => {
    const { page } = await launch();
    const tip = () => page.getAttribute('[data-act="tab-new"]', 'title');
    await page.waitForFunction(() => document.querySelector('[data-act="tab-new"]')?.title === '新建标签页 (Ctrl+T)');
    await openSettings(page);
    await page.click('[data-settings-page="hotkeys"]');
    await page.click('[data-shortcut-group="view"]');
    const field = '[data-shortcut-row="tab.new"] [data-shortcut-field]';
    await page.click(field);
    await page.keyboard.press('Control+Shift+Y');
    await page.waitForFunction((sel) => document.querySelector(sel)?.value === 'Ctrl+Shift+Y', field);
    const stored = await call(page, 'GetShortcutOverrides');
    assert.deepEqual(JSON.parse(stored)['tab.new'], { combo: 'Ctrl+Shift+Y', scope: '' });

    // A combination another shortcut has is refused on the row and kept out of the store.
    await page.click(field);
    await page.keyboard.press('Control+W');
    await page.waitForSelector('[data-shortcut-row="tab.new"] [data-shortcut-error="与「关闭当前标签页」重复，请换一个"]');
    assert.equal(await page.inputValue(field), 'Ctrl+Shift+Y');
    await page.keyboard.press('Escape');
    await page.click('[data-act="settings-close"]');
    assert.equal(await tip(), '新建标签页 (Ctrl+Shift+Y)');

    const before = await tabCount(page);
    await page.keyboard.press('Control+Shift+Y');
    await until(async () => (await tabCount(page)) === before + 1, 'a new tab from the new combination');

    // After a reload the stored combination is the one in force (the page shows it once loaded).
    await page.reload({ waitUntil: 'domcontentloaded' });
    await started(page);
    await openSettings(page);
    await page.click('[data-settings-page="hotkeys"]');
    await page.click('[data-shortcut-group="view"]');
    await page.waitForFunction((sel) => document.querySelector(sel)?.value === 'Ctrl+Shift+Y', field, { timeout: 30000 });
    await page.click('[data-act="settings-close"]');
    const afterReload = await tabCount(page);
    await page.keyboard.press('Control+Shift+Y');
    await until(async () => (await tabCount(page)) === afterReload + 1, 'the stored combination after a reload');
  });

  test('a favourite group opens as a split tab, and the tabs come back after a restart', { timeout: TIMEOUT }, async () => {
    const first = await launch({ args: [windowsPath(root)] });
    let page = first.page;
    await call(page, 'SaveFavouriteTabs', [[
      { name: '两栏', paths: [win('alpha'), win('gone')], splitDir: 'h', splitRatio: 95, created: 1 },
    ]]);
    // The reloaded page's read of the groups is held until its menu is open: the open menu shows
    // them once they arrive.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const groupsRead = `**/__tarvok/call/${methodId('GetFavouriteTabs')}`;
    await page.route(groupsRead, async (route) => { await held; await route.continue(); });
    await page.reload({ waitUntil: 'domcontentloaded' });
    await started(page);
    await page.click('[data-act="favourites"]');
    await page.waitForSelector('[data-menu="favourites"] button:has-text("暂无常用标签")');
    release();
    await page.click('[data-menu="favourites"] button:has-text("两栏")');
    await page.unrouteAll({ behavior: 'wait' });
    await until(async () => (await panePaths(page)).join('|') === `${win('alpha')}|`, 'the favourite\'s panes');
    assert.equal(await page.getAttribute('[data-pane-area]', 'data-split'), 'h');
    assert.equal(await toastText(page), '部分路径不存在，已打开主页');

    // Restoring on, through the system page's switch; the session follows the tabs.
    await openSettings(page);
    await page.click('[data-switch-row="启动时打开关闭前打开的目录"] button');
    await until(async () => (await call(page, 'GetSystemSettings')).restoreSession === true, 'restoreSession on');
    await page.click('[data-act="settings-close"]');
    const saved = await until(async () => {
      const s = await call(page, 'LoadSession');
      return s.tabs.some((t) => t.paths[0] === win('alpha')) && s;
    }, 'the session document');
    const tabsBefore = saved.tabs.map((t) => t.paths);
    await first.app.stop();

    const second = await launch({ keepSettings: true });
    page = second.page;
    await until(async () => (await tabCount(page)) === tabsBefore.length, `${tabsBefore.length} restored tabs`);
    assert.deepEqual(await panePaths(page), tabsBefore[saved.active]);
    assert.equal(await page.getAttribute('[data-pane-area]', 'data-split'), 'h');
  });

  test('the drive menu opens a drive in a new tab and shows its properties', { timeout: TIMEOUT }, async () => {
    const { page } = await launch({ args: [windowsPath(root)] });
    const drive = '[data-drive="Z:\\\\"]';
    await page.waitForSelector(drive, { timeout: 30000 });
    await page.click(drive, { button: 'right' });
    await page.waitForSelector('[data-menu="drive"]');
    const items = await page.$$eval('[data-menu="drive"] .popup-item', (els) => els.map((e) => [e.querySelector('.popup-label').textContent, e.disabled]));
    assert.deepEqual(items, [['刷新', false], ['在新标签打开', false], ['重命名(M)', false], ['断开连接', true], ['属性(R)', false]]);
    const before = await tabCount(page);
    await page.click('[data-menu="drive"] button:has-text("在新标签打开")');
    await until(async () => (await tabCount(page)) === before + 1, 'a tab on the drive');
    assert.deepEqual(await panePaths(page), ['Z:\\']);

    await page.click(drive, { button: 'right' });
    await page.click('[data-menu="drive"] button:has-text("重命名(M)")');
    await page.waitForSelector('[data-modal="drive-label"]');
    assert.equal((await page.textContent('[data-modal="drive-label"] .md-title')).trim(), '重命名 Z:');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('[data-modal="drive-label"]'), null);

    // Under Wine the first route is passed over (its system call answers yes and shows nothing),
    // and the second route, the "properties" verb, is taken by the system: the call succeeds and
    // the page's own dialog, which stands in only when every route failed, stays closed. The
    // routes report to the diagnostics log beside the program.
    const log = path.join(path.dirname(path.dirname(tarvokExe())), 'tmp', 'cv_diag.log');
    const logSize = () => (fs.existsSync(log) ? fs.statSync(log).size : 0);
    const routesSince = (offset) => fs.readFileSync(log).subarray(offset).toString('utf8')
      .split('\n').map((l) => l.replace(/^.*? \| /, '').trim())
      .filter((l) => /^(show owner|L1 |L2 properties|L3 )/.test(l))
      .map((l) => l.replace(/^show owner=0x[0-9A-F]+ /, 'show '));
    const wineRoutes = ['show Z:\\', 'L1 失败: SHObjectProperties 在此系统上不显示属性框', 'L2 properties verb OK'];
    let offset = logSize();
    const system = await pageCall(page, 'ShowProperties', ['Z:\\']);
    assert.deepEqual(system, { ok: true, result: null });
    assert.deepEqual(routesSince(offset), wineRoutes);

    offset = logSize();
    await page.click(drive, { button: 'right' });
    await page.click('[data-menu="drive"] button:has-text("属性(R)")');
    await until(async () => routesSince(offset).length === wineRoutes.length, 'the menu item asks the system');
    assert.deepEqual(routesSince(offset), wineRoutes);
    assert.equal(await page.$('[data-modal="properties"]'), null);

    // Where every route fails (as on a system without the dialog), the page's own dialog stands
    // in: the native answer is given to the page as that failure.
    await page.route(`**/__tarvok/call/${methodId('ShowProperties')}`, (route) => route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify({ ok: false, error: '系统属性对话框不可用（属性框未出现（10s））；PowerShell 兜底未显示属性框' }),
    }));
    await page.click(drive, { button: 'right' });
    await page.click('[data-menu="drive"] button:has-text("属性(R)")');
    await page.waitForSelector('[data-modal="properties"]');
    assert.equal((await page.textContent('[data-prop="type"]')).trim(), '文件夹');
    await page.click('[data-act="properties-close"]');
    assert.equal(await page.$('[data-modal="properties"]'), null);
  });
});

// The right-click settings page against the real program: switching a built-in item off there
// takes it out of the page's context menu (background and item menus), switching it on brings it
// back, and the choice is kept in the page's storage; a registry verb is hidden in this program only
// while the registry sync is off and switched in the registry while it is on; a handler that the
// detailed-edit dictionary knows opens its switches, which write the registry; the global scene
// shows its two option cards.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { execFileSync } from 'node:child_process';

import { WINE, menuLabels, pageFixture, scratchDir } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('ctxpane');
  fs.writeFileSync(path.join(root, 'alpha.txt'), 'alpha');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

async function openPage() {
  return (await tarvok.open({ folder: root, size: { width: 1100, height: 720 }, items: 1 })).page;
}

async function menuOf(page, open) {
  await open();
  await page.waitForSelector('[data-context-menu]');
  await page.waitForFunction(() => !document.querySelector('[data-context-menu] .ctx-row.loading'), null, { timeout: 30000 });
  const labels = await menuLabels(page);
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-context-menu]', { state: 'detached' });
  return labels;
}

const backgroundMenu = (page) => menuOf(page, () => page.locator('.fv-scroll').click({ button: 'right', position: { x: 400, y: 400 } }));
const fileMenu = (page) => menuOf(page, () => page.locator('.fv-item').first().click({ button: 'right' }));

async function openPane(page) {
  await page.click('[data-act="settings"]');
  await page.waitForSelector('[data-settings-dialog]');
  await page.click('[data-settings-page="ctxmenu"]');
  await page.waitForSelector('[data-settings-ctxmenu]');
}

async function closeSettings(page) {
  await page.click('[data-act="settings-close"]');
  await page.waitForSelector('[data-settings-dialog]', { state: 'detached' });
}

async function flipBuiltin(page, label, want) {
  const row = `[data-cm-builtin="${label}"]`;
  await page.click(`${row} button[role="switch"]`);
  await page.waitForFunction(([sel, state]) => document.querySelector(`${sel} .st-state`)?.textContent.trim() === state,
    [row, want ? '开' : '关']);
}

describe('right-click settings page (real Tarvok.exe, headless Chromium)', () => {
  test('a built-in item switched off in the page leaves the context menus, and comes back', { timeout: TIMEOUT }, async () => {
    const page = await openPage();
    const target = '获取当前路径';
    assert.ok((await backgroundMenu(page)).includes(target));
    assert.ok((await fileMenu(page)).includes(target));

    await openPane(page);
    // The file scene with its built-in items comes first; the scene bar counts entries except for "全局".
    assert.equal(await page.$eval('[data-cm-scene].on', (e) => e.dataset.cmScene), 'file');
    assert.equal(await page.$eval('[data-cm-tab].on', (e) => e.dataset.cmTab), 'internal');
    assert.match(await page.textContent('[data-cm-scene="file"]'), /^文件 \(\d+\)$/);
    assert.equal((await page.textContent('[data-cm-scene="global"]')).trim(), '全局');
    await flipBuiltin(page, target, false);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('cv-menu-disabled') || '{}'));
    assert.deepEqual(stored.builtin, [target]);
    await closeSettings(page);

    const bg = await backgroundMenu(page);
    assert.ok(!bg.includes(target), bg.join());
    assert.ok(bg.includes('重建图标缓存'), bg.join());
    const file = await fileMenu(page);
    assert.ok(!file.includes(target), file.join());
    assert.ok(file.includes('属性(R)'), file.join());

    // The same list serves every scene: switched on again from the folder scene, it is back.
    await openPane(page);
    await page.click('[data-cm-scene="folder"]');
    await page.waitForSelector('[data-cm-scene="folder"].on');
    assert.equal((await page.textContent(`[data-cm-builtin="${target}"] .st-state`)).trim(), '关');
    await flipBuiltin(page, target, true);
    await closeSettings(page);
    assert.ok((await backgroundMenu(page)).includes(target));
  });

  test('the global scene holds the two option cards and keeps the submenu name', { timeout: TIMEOUT }, async () => {
    const page = await openPage();
    await openPane(page);
    await page.click('[data-cm-scene="global"]');
    await page.waitForSelector('[data-cm-card="thirdparty"]');
    assert.deepEqual(await page.$$eval('[data-cm-card]', (els) => els.map((e) => e.dataset.cmCard)), ['sync', 'thirdparty']);
    assert.equal(await page.$('[data-cm-tab]'), null);

    const sync = '[data-cm-card="sync"] [data-switch-row="修改右键同步到系统右键"]';
    assert.match(await page.textContent('[data-cm-card="sync"]'), /默认只影响本软件的右键菜单显示/);
    await page.click(`${sync} button`);
    await page.waitForFunction(() => localStorage.getItem('cv-menu-sync-system') === '1');
    assert.match(await page.textContent('[data-cm-card="sync"]'), /改动将写入系统注册表/);

    await page.fill('[data-cm-third-label]', '  更多菜单  ');
    await page.press('[data-cm-third-label]', 'Enter');
    await page.waitForFunction(() => localStorage.getItem('cv-menu-third-label') === '更多菜单');
    assert.match(await page.textContent('[data-cm-card="thirdparty"]'), /收进「更多菜单 ▸」子菜单/);

    const third = '[data-switch-row="将其他软件右键菜单放到二级菜单"]';
    await page.click(`${third} button`);
    await page.waitForFunction(() => localStorage.getItem('cv-menu-third-submenu') === '0');
    assert.equal(await page.$eval('[data-cm-third-label]', (e) => e.disabled), true);
  });

  test('a registry verb is hidden in this program only, or switched off in the registry with the sync on', { timeout: TIMEOUT }, async () => {
    const verb = `TarvokPaneVerb${process.pid}`;
    const key = `HKCU\\Software\\Classes\\*\\shell\\${verb}`;
    const label = '窗格测试命令';
    const reg = (...args) => execFileSync(WINE, ['reg', ...args], { stdio: 'ignore' });
    const regHas = (name) => {
      try {
        execFileSync(WINE, ['reg', 'query', key, '/v', name], { stdio: 'ignore' });
        return true;
      } catch {
        return false;
      }
    };
    reg('add', key, '/v', 'MUIVerb', '/d', label, '/f');
    reg('add', `${key}\\command`, '/ve', '/d', 'notepad.exe "%1"', '/f');
    try {
      const page = await openPage();
      const systemLabels = async () => {
        await page.locator('.fv-item').first().click({ button: 'right' });
        await page.waitForSelector('[data-context-menu]');
        await page.waitForFunction(() => !document.querySelector('[data-context-menu] .ctx-row.loading'), null, { timeout: 30000 });
        const group = '[data-context-menu] > .ctx-row[data-label="其他软件右键"]';
        let labels = [];
        if (await page.$(group)) {
          await page.click(group);
          await page.waitForSelector('[data-context-menu] [data-ctx-submenu] .ctx-row');
          labels = await page.$$eval('[data-context-menu] [data-ctx-submenu] .ctx-row', (els) => els.map((e) => e.dataset.label));
        }
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-context-menu]', { state: 'detached' });
        return labels;
      };
      assert.ok((await systemLabels()).includes(label));

      await openPane(page);
      await page.click('[data-cm-tab="external"]');
      const row = `[data-cm-entry="${verb}"]`;
      await page.waitForSelector(row, { timeout: 30000 });
      assert.equal(await page.$(`${row} [data-cm-edit]`), null);  // editing needs the sync
      await page.click(`${row} input[type="checkbox"]`);
      await page.waitForSelector(`${row} .cm-off`);
      assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem('cv-menu-disabled')))).file, [label]);
      assert.equal(regHas('LegacyDisable'), false);
      await closeSettings(page);
      assert.ok(!(await systemLabels()).includes(label));

      // With the sync on: ticking it again unhides it (the registry already has it on); unticking
      // writes the registry's switch-off values and the list shows it off.
      await openPane(page);
      await page.click('[data-cm-scene="global"]');
      await page.click('[data-switch-row="修改右键同步到系统右键"] button');
      await page.click('[data-cm-scene="file"]');
      await page.click('[data-cm-tab="external"]');
      await page.click(`${row} input[type="checkbox"]`);
      await page.waitForSelector(`${row} .cm-off`, { state: 'detached' });
      assert.deepEqual((await page.evaluate(() => JSON.parse(localStorage.getItem('cv-menu-disabled')))).file, []);
      await page.waitForSelector(`${row} [data-cm-edit]`);
      await page.click(`${row} input[type="checkbox"]`);
      await page.waitForSelector(`${row} .cm-off`);
      assert.equal(regHas('LegacyDisable'), true);
      assert.equal(regHas('ProgrammaticAccessOnly'), true);
      await page.click(`${row} input[type="checkbox"]`);
      await page.waitForSelector(`${row} .cm-off`, { state: 'detached' });
      assert.equal(regHas('LegacyDisable'), false);
    } finally {
      try { reg('delete', key, '/f'); } catch { /* not written */ }
    }
  });

  test('a handler the detailed-edit dictionary knows opens its switches, and a switch writes the registry', { timeout: TIMEOUT }, async () => {
    // The archiver's handler under the current user's classes, with a server file that exists.
    const clsid = '{23170F69-40C1-278A-1000-000100020000}';
    const handlerKey = 'HKCU\\Software\\Classes\\*\\shellex\\ContextMenuHandlers\\7-Zip';
    const clsidKey = `HKCU\\Software\\Classes\\CLSID\\${clsid}`;
    const options = 'HKCU\\Software\\7-Zip\\Options';
    const reg = (...args) => execFileSync(WINE, ['reg', ...args], { stdio: 'ignore' });
    const query = (name) => {
      try {
        return execFileSync(WINE, ['reg', 'query', options, '/v', name], { encoding: 'utf8' });
      } catch {
        return '';
      }
    };
    reg('add', handlerKey, '/ve', '/d', clsid, '/f');
    reg('add', `${clsidKey}\\InprocServer32`, '/ve', '/d', 'C:\\windows\\system32\\shell32.dll', '/f');
    try {
      const page = await openPage();
      await openPane(page);
      await page.click('[data-cm-tab="external"]');
      const row = '[data-cm-entry="shellex:*:7-Zip"]';
      await page.waitForSelector(`${row} [data-cm-detail]`, { timeout: 60000 });
      await page.click(`${row} [data-cm-detail]`);
      const dialog = '[data-cm-detail-dialog]';
      await page.waitForSelector(`${dialog} [data-cm-detail-item="0"]`, { timeout: 30000 });
      const text = await page.textContent(dialog);
      assert.match(text, /详细编辑：7-Zip/);
      assert.ok(text.includes(`HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\${clsid}`), text);
      assert.match(text, /shell32\.dll/i);

      // Nothing stored yet: the cascaded menu reads as on; switching it off stores 0 as a number.
      const item = `${dialog} [data-cm-detail-item="0"]`;
      assert.equal((await page.textContent(`${item} .st-state`)).trim(), '开');
      await page.click(`${item} [role="switch"]`);
      await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.trim() === '已禁用', null, { timeout: 20000 });
      assert.match(query('CascadedMenu'), /REG_DWORD\s+0x0\b/);
      await page.click(`${item} [role="switch"]`);
      await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.trim() === '已启用', null, { timeout: 20000 });
      assert.match(query('CascadedMenu'), /REG_DWORD\s+0x1\b/);
      assert.equal((await page.textContent(`${item} .st-state`)).trim(), '开');
    } finally {
      for (const key of [handlerKey, clsidKey, 'HKCU\\Software\\7-Zip']) {
        try { reg('delete', key, '/f'); } catch { /* not written */ }
      }
    }
  });
});

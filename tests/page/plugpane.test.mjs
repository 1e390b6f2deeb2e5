// The plug-in settings page against the real program: the plug-ins of the folder listed by kind
// (an icon picked from outside the plug-in's folder shown), one switched off (gone from the
// context menu, and still off after a reload) and one deleted from disk; the plug-in folder chosen
// in the field (the backups a merge left there never listed, and removed) and cleared again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  freshSettings, item, methodId, pageFixture, pluginRoot, scratchDir, settingsFile, tarvokExe, toastMatching, waitFor, windowsPath,
  writePlugin,
} from './harness.mjs';

const TIMEOUT = 240000;
const ONE_PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const tarvok = pageFixture();
let root;
let elsewhere;

const actionfix = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'actionfix.exe'));

// Fresh settings with the plug-in folder mode `mode` (none when empty), and the default custom
// plug-in folder there and empty.
function freshMode(mode) {
  freshSettings(mode ? { actionDirMode: mode } : null);
  fs.mkdirSync(pluginRoot(), { recursive: true });
}
const storedMode = () => {
  try { return JSON.parse(fs.readFileSync(settingsFile(), 'utf8')).actionDirMode ?? ''; } catch { return ''; }
};

before(() => {
  root = scratchDir('plugpane');
  elsewhere = scratchDir('plugpane-folder');
  for (const name of ['alpha.txt', 'beta.txt']) fs.writeFileSync(path.join(root, name), name);
});
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(elsewhere, { recursive: true, force: true });
});

async function openPage() {
  const { page } = await tarvok.open({
    folder: root, keepSettings: true, size: { width: 1200, height: 760 }, items: { atLeast: 2 }, itemsTimeoutMs: 60000,
  });
  return page;
}

async function openPluginPage(page, tab) {
  await page.click('[data-act="settings"]');
  await page.click('[data-settings-page="market"]');
  await page.waitForSelector('[data-ext-market]');
  if (tab) await page.click(`[data-ext-market] [data-tab="${tab}"]`);
}
const closeSettings = (page) => page.click('[data-act="settings-close"]');
const row = (page, id) => page.locator(`[data-ext-market] [data-plugin="${id}"]`);

async function menuLabelsOf(page, name) {
  await item(page, name).click({ button: 'right' });
  await page.waitForSelector('[data-context-menu] .ctx-row');
  const labels = await page.$$eval('[data-context-menu] .ctx-row', (els) => els.map((e) => e.dataset.label));
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-context-menu]', { state: 'detached' });
  return labels;
}

// Right-clicks the item and waits for the action's row to join the menu (in the plug-in group, or
// in place): it comes once the page has read its plug-in list, which may be after the menu opened.
async function menuOffers(page, name, label) {
  await item(page, name).click({ button: 'right' });
  await page.locator(`[data-context-menu] .ctx-row[data-label="外部插件"], [data-context-menu] .ctx-row[data-label="${label}"]`).first().waitFor();
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-context-menu]', { state: 'detached' });
}

describe('the plug-in settings page (real Tarvok.exe, headless Chromium)', () => {
  test('lists the plug-ins by kind, switches one off and deletes another', { timeout: TIMEOUT }, async () => {
    freshMode('custom');
    // The editor's "浏览…" stores the icon file's absolute path, wherever it lies.
    const picked = path.join(root, 'picked-icon.png');
    fs.writeFileSync(picked, Buffer.from(ONE_PIXEL_PNG, 'base64'));
    writePlugin('demo', {
      id: 'demo', name: 'Demo', type: 'action', cmd: actionfix, label: '演示动作', target: 'files', ext: 'txt', iconType: 'png', icon: windowsPath(picked),
    });

    const zipDir = writePlugin('zipfs', {
      id: 'zipfs', name: '压缩包浏览', type: 'filesystem', cmd: actionfix, desc: '压缩包', filesystem: { openExts: ['zip', '.JAR'], readOnly: true },
    });
    writePlugin('heic', { id: 'heic', name: 'HEIC', type: 'codec', cmd: actionfix, exts: ['heic'] });
    const page = await openPage();
    await menuOffers(page, 'alpha.txt', '演示动作');

    await openPluginPage(page, 'plugins');
    await row(page, 'demo').waitFor();
    assert.deepEqual(await page.$$eval('[data-ext-market] [data-plugin]', (els) => els.map((e) => e.dataset.plugin)), ['demo', 'heic', 'zipfs']);
    assert.equal((await row(page, 'demo').locator('.em-name').textContent()).trim(), 'Demo');
    assert.equal(await row(page, 'demo').locator('.em-line img').getAttribute('src'), `data:image/png;base64,${ONE_PIXEL_PNG}`);
    assert.equal(await row(page, 'zipfs').locator('[data-act="delete"]').getAttribute('title'), '删除该插件目录（含 exe；正在浏览压缩包/连接的会先断开）');
    // One row per kind, with what the kind allows.
    assert.equal((await row(page, 'demo').locator('[data-act="switch"]').textContent()).trim(), '开');
    assert.equal(await row(page, 'demo').locator('[data-act="edit"]').isDisabled(), false);
    assert.match(await row(page, 'zipfs').textContent(), /文件系统/);
    assert.equal((await row(page, 'zipfs').locator('.em-desc').textContent()).trim(), '压缩包（双击 .zip / .jar 进入），只读');
    assert.equal(await row(page, 'zipfs').locator('[data-act="switch"], [data-act="edit"]').count(), 0);
    assert.match(await row(page, 'heic').textContent(), /编解码/);
    assert.equal(await row(page, 'heic').locator('[data-act="edit"]').isDisabled(), true);
    assert.equal(await row(page, 'heic').locator('[data-act="switch"]').count(), 0);
    assert.equal((await row(page, 'heic').locator('.em-desc').textContent()).trim(), 'HEIC（支持 .heic）');

    // Switched off: dimmed, and offered nowhere.
    await row(page, 'demo').locator('[data-act="switch"]').click();
    assert.equal((await row(page, 'demo').locator('[data-act="switch"]').textContent()).trim(), '关');
    assert.equal(await row(page, 'demo').getAttribute('data-enabled'), '0');
    await closeSettings(page);
    const labels = await menuLabelsOf(page, 'alpha.txt');
    assert.ok(!labels.includes('外部插件') && !labels.includes('演示动作'), JSON.stringify(labels));

    // Deleted: the question names the folder and what goes with a file-system plug-in.
    await openPluginPage(page, 'plugins');
    await row(page, 'zipfs').locator('[data-act="delete"]').click();
    const dialog = page.locator('[data-modal="plugin-delete"]');
    await dialog.waitFor();
    const question = await dialog.textContent();
    assert.match(question, /删除外部插件：压缩包浏览/);
    assert.match(question, /将删除插件目录 zipfs（含其 exe）。此操作不可恢复，确定删除？/);
    assert.match(question, /已保存的连接位置（如 FTP 账号）一并清除/);
    await dialog.locator('[data-act="confirm-delete"]').click();
    assert.equal(await toastMatching(page, /^已删除：/), '已删除：压缩包浏览');
    await row(page, 'zipfs').waitFor({ state: 'detached' });
    assert.equal(fs.existsSync(zipDir), false);
    assert.equal(await row(page, 'heic').count(), 1);

    // The switch is kept across a reload of the page.
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length >= 2, null, { timeout: 60000 });
    await openPluginPage(page, 'plugins');
    await row(page, 'demo').waitFor();
    assert.equal((await row(page, 'demo').locator('[data-act="switch"]').textContent()).trim(), '关');
  });

  test('the folder field switches to another plug-in folder and back to the default', { timeout: TIMEOUT }, async () => {
    freshMode('');
    writePlugin('only-there', { id: 'only-there', name: '别处插件', type: 'action', cmd: actionfix, label: '别处动作', target: 'files' }, elsewhere);
    // What an update's merge left in that folder: the old manifests, no plug-ins. They go once the
    // folder is in use, and are never listed meanwhile.
    const leftovers = [
      writePlugin('.tarvok-old-zz', { id: 'only-there', name: '旧备份', type: 'action', cmd: actionfix, label: '旧动作', target: 'files' }, elsewhere),
      writePlugin('.tarvok-old-cc', { id: 'oldcodec', name: '旧编解码', type: 'codec', cmd: actionfix, exts: ['old'] }, elsewhere),
    ];
    const page = await openPage();
    await openPluginPage(page);
    const field = page.locator('[data-ext-market] [data-field="plugin-folder"]');
    // The built-in folder is in use: the field shows it.
    const builtin = windowsPath(path.join(path.dirname(tarvokExe()), 'plugins')).toLowerCase();
    await page.waitForFunction((want) => document.querySelector('[data-field="plugin-folder"]')?.value.toLowerCase() === want, builtin);

    await field.fill(windowsPath(elsewhere));
    await field.press('Enter');
    assert.equal(await toastMatching(page, /插件目录/), '已切换插件目录');
    assert.equal(storedMode(), 'custom');
    assert.equal((await field.inputValue()).toLowerCase(), windowsPath(elsewhere).toLowerCase());
    await page.click('[data-ext-market] [data-tab="plugins"]');
    await row(page, 'only-there').waitFor();
    assert.deepEqual(await page.$$eval('[data-ext-market] [data-plugin]', (els) => els.map((e) => e.dataset.plugin)), ['only-there']);
    assert.equal((await row(page, 'only-there').locator('.em-name').textContent()).trim(), '别处插件');
    await waitFor(() => leftovers.every((dir) => !fs.existsSync(dir)), 60000, 'the backups left in the folder in use removed');
    await closeSettings(page);
    await menuOffers(page, 'alpha.txt', '别处动作');

    // Opened again, the page reads the folder mode anew. Until that answer comes the field takes no
    // input: text typed meanwhile would be replaced by the folder in use, and Enter would then
    // apply that folder (nothing to do, no toast).
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(`**/__tarvok/call/${methodId('GetSystemSettings')}`, async (route) => {
      await held;
      await route.continue();
    });
    await openPluginPage(page, 'base');
    assert.equal(await field.isEditable(), false, 'the field takes input before it shows the folder in use');
    release();
    await page.waitForFunction((want) => document.querySelector('[data-field="plugin-folder"]')?.value.toLowerCase() === want,
      windowsPath(elsewhere).toLowerCase());
    await page.unrouteAll({ behavior: 'wait' });
    await field.fill('');
    await field.press('Enter');
    assert.equal(await toastMatching(page, /默认插件目录/), '已回到默认插件目录');
    assert.equal(storedMode(), 'builtin');
    await page.waitForFunction((want) => document.querySelector('[data-field="plugin-folder"]')?.value.toLowerCase() === want, builtin);
    await page.click('[data-ext-market] [data-tab="plugins"]');
    await page.waitForSelector('[data-ext-market] [data-plugins-empty], [data-ext-market] [data-plugin]');
    assert.equal(await row(page, 'only-there').count(), 0);
  });
});

// The plug-in market and plug-in updates against the real program started with the address of a
// local HTTPS index server of the test's own (TARVOK_TEST_UPDATE_BASE_URL, trusted through the
// test authority): the start removes what a killed run left in the work folder; the market lists
// the index's plug-ins with their status, narrows them by category and search text, installs a
// good package (one from a mirror, another server than the index's) into the plug-in folder and
// refuses one whose digest is wrong without leaving anything; "检查更新" finds a newer version of an installed plug-in
// and its update is applied; "全部更新" updates every plug-in with a newer version but leaves one
// whose package is wrong as it was; and a plug-in whose folder is locked (the host's immutable
// attribute) is updated by the elevated apply child, once the test has answered the stand-in of
// the elevation prompt (TARVOK_TEST_ELEVATION_PROMPT), which it first declines.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appDataDir, freshSettings, methodId, pageCall, pageFixture, pluginRoot, removeSettings, waitFor, windowsPath } from './harness.mjs';
import { localHttps, serveFile } from './local_https.mjs';
import { zipBytes } from './zipfile.mjs';

const TIMEOUT = 280000;
const tarvok = pageFixture();
let https;
let mirror;

const workFolder = () => path.join(appDataDir('Local'), 'Corvane', 'plugin-work');

const manifest = (id, name, version) => ({ id, name, version, type: 'action', cmd: `${id}.exe`, label: `${name}动作`, target: 'files' });
const files = (id, name, version) => ({ 'plugin.json': JSON.stringify(manifest(id, name, version)), [`${id}.exe`]: `${id} ${version}` });

// The index entries: [id, name, version, category, extra]; every package but a wrong-digest one
// matches its entry. A package `onMirror` is named by its absolute address on the mirror.
const FIRST_INDEX = [
  ['alpha', '批量改名', '1.0', 'file-ops', { summary: '按规则批量重命名文件', onMirror: true }],
  ['beta', '坏摘要', '1.0', 'file-ops', { badDigest: true }],
  ['gamma', '图片解码', '2.0', 'media', {}],
  ['delta', '哈希工具', '1.0', 'tool', {}],
  ['future', '未来插件', '3.0', 'tool', { minAppVersion: '9.0' }],
];

function publish(entries) {
  const plugins = entries.map(([id, name, version, category, extra]) => {
    const bytes = zipBytes(files(id, name, version));
    const file = `${id}-${version}.zip`;
    serveFile(path.join(https.www, 'plugins', 'pkgs', file), bytes);
    const digest = extra.badDigest ? 'c'.repeat(64) : crypto.createHash('sha256').update(bytes).digest('hex');
    const url = extra.onMirror ? `${mirror.base}/plugins/pkgs/${file}` : `pkgs/${file}`;
    const entry = { id, name, version, type: 'action', category, url, size: bytes.length, sha256: digest };
    if (extra.summary) entry.summary = extra.summary;
    if (extra.minAppVersion) entry.minAppVersion = extra.minAppVersion;
    return entry;
  });
  serveFile(path.join(https.www, 'plugins', 'plugins.json'), JSON.stringify({ schema: 1, generatedAt: '2026-12-01 10:00', plugins }));
}

// Fresh settings with the plug-in folder in the user's profile, the plug-ins `installed` ([id,
// name] at 1.0; gamma and delta unless given), `index` published (the first index unless given),
// the program started against a server of its own with `env` beside the server's address. With
// `holdInfo` the page's own reading of the version info (which tells it the index address) waits
// until `release()`, as on a slow start; the info is checked on the release. `beforeStart` runs on
// the fresh profile just before the program starts.
async function openMarketPage({ installed = [['gamma', '图片解码'], ['delta', '哈希工具']], index = FIRST_INDEX, env = {}, holdInfo = false,
  beforeStart = () => {} } = {}) {
  freshSettings({ actionDirMode: 'custom' });
  for (const [id, name] of installed) {
    const dir = path.join(pluginRoot(), id);
    fs.mkdirSync(dir, { recursive: true });
    for (const [file, text] of Object.entries(files(id, name, '1.0'))) fs.writeFileSync(path.join(dir, file), text);
  }
  publish(index);
  beforeStart();
  const server = https.serve();
  tarvok.later(async () => server.stop());
  let answer = () => {};
  const held = new Promise((resolve) => { answer = resolve; });
  const holdVersionInfo = (browser) => browser.context.route(`**/__tarvok/call/${methodId('GetVersionInfo')}`, async (route) => {
    await held;
    await route.continue();
  });
  const { page } = await tarvok.open({
    keepSettings: true,
    env: { ...env, TARVOK_TEST_UPDATE_BASE_URL: server.base },
    beforeOpen: holdInfo ? holdVersionInfo : undefined,
    size: { width: 1200, height: 760 },
  });
  const release = async () => {
    answer();
    const info = (await pageCall(page, 'GetVersionInfo')).result;
    assert.equal(info.pluginUpdateSource, `${server.base}/plugins/plugins.json`);
    assert.equal(info.canUpdatePlugins, true);
    return info;
  };
  const version = holdInfo ? '' : (await release()).version;
  await page.click('[data-act="settings"]');
  await page.click('[data-settings-page="market"]');
  await page.waitForSelector('[data-ext-market]');
  return { page, version, release };
}

const waitForToast = (page, text) =>
  page.waitForFunction((want) => document.querySelector('[data-toast]')?.textContent.trim() === want, text, { timeout: 120000 });

// Waits until the market shows exactly these plug-ins (index order) and counts them.
async function marketShows(page, ids) {
  await page.waitForFunction((want) => {
    const shown = [...document.querySelectorAll('[data-market] [data-market-item]')].map((e) => e.getAttribute('data-market-item'));
    return shown.join(',') === want.join(',') && document.querySelector('[data-market-count]')?.textContent.trim() === `共 ${want.length} 个`;
  }, ids, { timeout: 60000 });
}
const textOf = async (locator) => (await locator.textContent()).trim();

// Waits until the status line under the plug-in list's toolbar tells a finished check ending in `tail`.
const updateStatusIs = (page, tail) =>
  page.waitForFunction((want) => {
    const text = document.querySelector('[data-ext-market] [data-plugin-update-status]')?.textContent.trim() ?? '';
    return /^\d{4}-\d{2}-\d{2} \d{2}:\d{2} 已检查插件更新：/.test(text) && text.endsWith(`：${want}`);
  }, tail, { timeout: 60000 });

// Every file of a folder (relative path to its bytes), to compare a folder with itself later.
function snapshot(dir) {
  const out = {};
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const full = path.join(entry.parentPath ?? entry.path, entry.name);
    out[path.relative(dir, full)] = fs.readFileSync(full).toString('hex');
  }
  return out;
}
const installedManifest = (id) => JSON.parse(fs.readFileSync(path.join(pluginRoot(), id, 'plugin.json'), 'utf8'));
const workFiles = () => (fs.existsSync(workFolder()) ? fs.readdirSync(workFolder()) : []);

before(async () => {
  https = await localHttps('mktidx');
  mirror = https.serve();
});
after(async () => {
  mirror?.stop();
  if (https) await https.close();
  fs.rmSync(path.join(appDataDir('Roaming'), 'Tarvok'), { recursive: true, force: true });
  removeSettings();
});

describe('plug-in market against a local HTTPS index', () => {
  test('the market lists, filters and installs; a wrong digest is refused and leaves nothing', { timeout: TIMEOUT }, async () => {
    // A run killed while it downloaded and unpacked left a partial package and a stage behind.
    const killedRun = () => {
      fs.mkdirSync(path.join(workFolder(), 'stage-killed', 'bin'), { recursive: true });
      fs.writeFileSync(path.join(workFolder(), 'stage-killed', 'bin', 'tool.exe'), 'half');
      fs.writeFileSync(path.join(workFolder(), 'plugin-killed.zip'), Buffer.alloc(1 << 20));
      const hourAgo = new Date(Date.now() - 3600 * 1000);
      for (const name of ['stage-killed', 'plugin-killed.zip']) fs.utimesSync(path.join(workFolder(), name), hourAgo, hourAgo);
    };
    // Opened before the page knows the index address, the market lists once it does.
    const { page, release } = await openMarketPage({ holdInfo: true, beforeStart: killedRun });
    await waitFor(() => workFiles().length === 0, 60000, 'the start removing what the killed run left');
    await page.click('[data-ext-market] [data-act="market"]');
    await page.waitForSelector('[data-market] [role="dialog"][aria-label="插件市场"]');
    const { version } = await release();
    await marketShows(page, ['alpha', 'beta', 'gamma', 'delta', 'future']);
    assert.equal(await textOf(page.locator('[data-market] .mk-head .mk-muted')), '索引更新于 2026-12-01 10:00');

    // Each plug-in's status against the plug-in folder.
    const item = (id) => page.locator(`[data-market-item="${id}"]`);
    assert.equal(await textOf(item('alpha').locator('[data-market-install]')), '安装');
    assert.equal(await textOf(item('beta').locator('[data-market-install]')), '安装');
    assert.equal(await textOf(item('gamma').locator('[data-market-update]')), 'v1.0 → v2.0');
    assert.equal(await textOf(item('delta').locator('[data-market-installed]')), '已是最新');
    assert.equal(await textOf(item('future').locator('[data-market-blocked]')), '需升级 Tarvok');
    assert.equal(await item('future').locator('[data-market-blocked]').getAttribute('title'), `需要 Tarvok 9.0 或更高（当前 ${version}）`);
    assert.equal(await textOf(item('alpha').locator('.mk-desc')), '按规则批量重命名文件');

    // Category chips and the search text narrow the list together.
    assert.deepEqual((await page.locator('[data-market] [data-market-chip]').allTextContents()).map((t) => t.trim()), ['全部', '文件操作', '多媒体', '小工具']);
    await page.click('[data-market-chip="file-ops"]');
    await marketShows(page, ['alpha', 'beta']);
    await page.fill('[data-market-search]', '摘要');
    await marketShows(page, ['beta']);
    await page.click('[data-market-chip="media"]');
    await marketShows(page, []);
    assert.equal(await textOf(page.locator('[data-market] .mk-note')), '没有匹配的插件，换个关键字或分类试试。');
    await page.click('[data-market-chip=""]');
    await page.fill('[data-market-search]', 'GAM');
    await marketShows(page, ['gamma']);
    await page.fill('[data-market-search]', '');
    await marketShows(page, ['alpha', 'beta', 'gamma', 'delta', 'future']);

    // A good package lands in its own folder of the plug-in folder and shows as installed.
    await item('alpha').locator('[data-market-install]').click();
    await waitForToast(page, '批量改名 已安装（1.0）');
    await item('alpha').locator('[data-market-installed]').waitFor({ timeout: 60000 });
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(pluginRoot(), 'alpha', 'plugin.json'), 'utf8')), manifest('alpha', '批量改名', '1.0'));
    assert.equal(fs.readFileSync(path.join(pluginRoot(), 'alpha', 'alpha.exe'), 'utf8'), 'alpha 1.0');

    // A package whose digest is not the index's fails with the system's reason and leaves nothing.
    await item('beta').locator('[data-market-install]').click();
    await waitForToast(page, '坏摘要 安装失败：插件包校验失败（sha256 不一致），服务器上的包与索引不是同一份');
    await page.waitForFunction(() => !document.querySelector('[data-market-item="beta"] [data-market-install]')?.disabled);
    assert.equal(await textOf(item('beta').locator('[data-market-install]')), '安装');
    assert.ok(!fs.existsSync(path.join(pluginRoot(), 'beta')));
    assert.deepEqual(fs.existsSync(workFolder()) ? fs.readdirSync(workFolder()) : [], []);
    assert.deepEqual(fs.readdirSync(pluginRoot()).sort(), ['alpha', 'delta', 'gamma']);

    // The installed plug-in is in the plug-in list.
    await page.click('[data-market-close]');
    await page.waitForSelector('[data-market]', { state: 'detached' });
    await page.click('[data-ext-market] [data-tab="plugins"]');
    const row = page.locator('[data-ext-market] [data-plugin="alpha"]');
    await row.waitFor({ timeout: 60000 });
    assert.equal(await textOf(row.locator('.em-name')), '批量改名');
  });

  test('"检查更新" finds a newer version of an installed plug-in and the update is applied', { timeout: TIMEOUT }, async () => {
    const { page, release } = await openMarketPage({ holdInfo: true });
    const row = (id) => page.locator(`[data-ext-market] [data-plugin="${id}"]`);
    const statusIs = (tail) => updateStatusIs(page, tail);

    // Opening the list checks once, quietly (opened before the page knows the index address: once
    // it does): gamma has 2.0 in the index.
    await page.click('[data-ext-market] [data-tab="plugins"]');
    await release();
    await statusIs('1 个可更新');
    assert.equal(await textOf(row('gamma').locator('[data-act="update"]')), 'v1.0 → v2.0');
    assert.equal(await row('delta').locator('[data-act="update"]').count(), 0);
    assert.equal(await textOf(page.locator('[data-ext-market] [data-act="update-all"]')), '全部更新 (1)');

    // Newer versions published: the button fetches the index again.
    publish([['gamma', '图片解码', '2.1', 'media', {}], ['delta', '哈希工具', '1.1', 'tool', {}]]);
    await page.click('[data-ext-market] [data-act="check-updates"]');
    await statusIs('2 个可更新');
    assert.equal(await textOf(row('gamma').locator('[data-act="update"]')), 'v1.0 → v2.1');
    assert.equal(await textOf(row('delta').locator('[data-act="update"]')), 'v1.0 → v1.1');

    // gamma's update is applied in its folder; delta stays as it was.
    await row('gamma').locator('[data-act="update"]').click();
    await waitForToast(page, '图片解码 已更新到 2.1');
    await statusIs('1 个可更新');
    await page.waitForFunction(() => document.querySelector('[data-plugin="gamma"] .em-version')?.textContent.trim() === 'v2.1');
    assert.equal(await row('gamma').locator('[data-act="update"]').count(), 0);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(pluginRoot(), 'gamma', 'plugin.json'), 'utf8')), manifest('gamma', '图片解码', '2.1'));
    assert.equal(fs.readFileSync(path.join(pluginRoot(), 'gamma', 'gamma.exe'), 'utf8'), 'gamma 2.1');
    assert.equal(fs.readFileSync(path.join(pluginRoot(), 'delta', 'delta.exe'), 'utf8'), 'delta 1.0');
    assert.deepEqual(fs.readdirSync(pluginRoot()).sort(), ['delta', 'gamma']);
  });
  test('"全部更新" updates every plug-in with a newer version; one whose package is wrong stays as it was', { timeout: TIMEOUT }, async () => {
    const { page } = await openMarketPage({
      installed: [['gamma', '图片解码'], ['delta', '哈希工具'], ['beta', '坏摘要']],
      index: [
        ['alpha', '批量改名', '1.0', 'file-ops', {}],
        ['beta', '坏摘要', '1.2', 'file-ops', { badDigest: true }],
        ['gamma', '图片解码', '2.0', 'media', {}],
        ['delta', '哈希工具', '1.1', 'tool', {}],
      ],
    });
    const betaBefore = snapshot(path.join(pluginRoot(), 'beta'));
    await page.click('[data-ext-market] [data-tab="plugins"]');
    await updateStatusIs(page, '3 个可更新');
    const all = page.locator('[data-ext-market] [data-act="update-all"]');
    assert.equal(await textOf(all), '全部更新 (3)');

    await all.click();
    await waitForToast(page, '已更新 2 个，1 个未完成：坏摘要（插件包校验失败（sha256 不一致），服务器上的包与索引不是同一份）');
    // The quiet check after the run: only the refused one is still available.
    await updateStatusIs(page, '1 个可更新');
    assert.equal(await textOf(all), '全部更新 (1)');
    assert.equal(await textOf(page.locator('[data-ext-market] [data-plugin="beta"] [data-act="update"]')), 'v1.0 → v1.2');

    assert.deepEqual(installedManifest('gamma'), manifest('gamma', '图片解码', '2.0'));
    assert.equal(fs.readFileSync(path.join(pluginRoot(), 'gamma', 'gamma.exe'), 'utf8'), 'gamma 2.0');
    assert.deepEqual(installedManifest('delta'), manifest('delta', '哈希工具', '1.1'));
    assert.equal(fs.readFileSync(path.join(pluginRoot(), 'delta', 'delta.exe'), 'utf8'), 'delta 1.1');
    assert.deepEqual(snapshot(path.join(pluginRoot(), 'beta')), betaBefore);
    assert.deepEqual(fs.readdirSync(pluginRoot()).sort(), ['beta', 'delta', 'gamma']);
    assert.deepEqual(workFiles(), []);
  });

  test('a plug-in whose folder is locked is updated by the elevated apply child once the prompt is answered', { timeout: TIMEOUT }, async () => {
    const prompt = tarvok.scratch('elevprompt');
    const gamma = path.join(pluginRoot(), 'gamma');
    const lock = (on) => execFileSync('/usr/bin/chattr', [on ? '+i' : '-i', gamma]);
    const { page } = await openMarketPage({ env: { TARVOK_TEST_ELEVATION_PROMPT: windowsPath(prompt) } });
    lock(true);
    tarvok.later(async () => lock(false));
    const before = snapshot(gamma);
    const update = page.locator('[data-ext-market] [data-plugin="gamma"] [data-act="update"]');
    // The program asks the stand-in of the prompt; the answer is a file beside the question.
    const asked = async () => {
      const file = path.join(prompt, 'asked');
      await waitFor(() => fs.existsSync(file), 60000, 'the elevation prompt');
      const params = fs.readFileSync(file, 'utf8').split(' ');
      assert.equal(params[0], '--apply-plugin-update');
      assert.equal(params.length, 4);
    };
    const answer = (word) => fs.writeFileSync(path.join(prompt, word), '');

    await page.click('[data-ext-market] [data-tab="plugins"]');
    await updateStatusIs(page, '1 个可更新');

    // Declined: the update fails with the Part's reason, no package is left and the folder is as it was.
    await update.click();
    await asked();
    answer('no');
    await waitForToast(page, '图片解码 更新失败：已取消：插件更新需要管理员权限（插件目录不可写）');
    assert.deepEqual(workFiles(), []);
    assert.deepEqual(snapshot(gamma), before);

    // Consented: what the administrator may do, the folder can be written, and the child applies
    // the package on its own after the call returned; it deletes the package when done.
    await page.waitForFunction(() => !document.querySelector('[data-plugin="gamma"] [data-act="update"]')?.disabled);
    await update.click();
    await asked();
    lock(false);
    answer('yes');
    await waitForToast(page, '已发起 图片解码 的提权安装，请在 UAC 提示中确认');
    await waitFor(() => installedManifest('gamma').version === '2.0' && workFiles().length === 0, 120000, 'the child applying the update');
    assert.deepEqual(installedManifest('gamma'), manifest('gamma', '图片解码', '2.0'));
    assert.equal(fs.readFileSync(path.join(gamma, 'gamma.exe'), 'utf8'), 'gamma 2.0');
    assert.deepEqual(fs.readdirSync(pluginRoot()).sort(), ['delta', 'gamma']);

    // The page learns the outcome by checking again.
    await page.click('[data-ext-market] [data-act="check-updates"]');
    await updateStatusIs(page, '全部是最新版本');
  });
});

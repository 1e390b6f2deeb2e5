// A saved location of a file-system plug-in against the real program and the test provider
// (tests/fixtures/fixfs, which serves a "fixfs://" location from a host folder): added through
// the plug-in settings page, kept without its password in the clear, opened in the pane, where
// the provider lists the folder it serves, and pinned to the sidebar; edited again, the form shows
// only that a password is set and keeps it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  addressOf, appDataDir, freshSettings, pageCall, pageFixture, scratchDir, tarvokExe, toastMatching, windowsPath, writePlugin,
} from './harness.mjs';

const TIMEOUT = 240000;
const PASSWORD = 'pw@1: x';
const tarvok = pageFixture();
let root;
let served;

const fixfs = () => path.join(path.dirname(tarvokExe()), 'fixtures', 'fixfs.exe');

function installLocationPlugin() {
  freshSettings({ actionDirMode: 'custom' });
  const dir = writePlugin('fixloc', {
    id: 'fixloc', name: '测试连接', type: 'filesystem', cmd: 'fixfs.exe', desc: '由测试目录提供的连接',
    filesystem: {
      writable: true,
      locations: {
        scheme: 'fixfs',
        fields: [
          { key: 'host', label: '主机', required: true },
          { key: 'user', label: '用户名' },
          { key: 'password', label: '密码', type: 'password' },
          { key: 'path', label: '路径', default: '/' },
        ],
      },
    },
  });
  fs.copyFileSync(fixfs(), path.join(dir, 'fixfs.exe'));
  return dir;
}

before(() => {
  root = scratchDir('plugloc');
  served = scratchDir('plugloc-served');
  fs.writeFileSync(path.join(root, 'local.txt'), 'local');
  for (const name of ['remote-a.txt', 'remote-b.txt']) fs.writeFileSync(path.join(served, name), name);
  fs.mkdirSync(path.join(served, 'sub'));
});
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(served, { recursive: true, force: true });
});

describe('locations of a file-system plug-in (real Tarvok.exe, headless Chromium)', () => {
  test('a location added in the settings pane and browsed', { timeout: TIMEOUT }, async () => {
    const pluginDir = installLocationPlugin();
    const { page } = await tarvok.open({
      folder: root, keepSettings: true, size: { width: 1200, height: 760 }, items: { atLeast: 1 }, itemsTimeoutMs: 60000,
    });

    await page.click('[data-act="settings"]');
    await page.click('[data-settings-page="market"]');
    await page.click('[data-ext-market] [data-tab="plugins"]');
    await page.click('[data-ext-market] [data-plugin="fixloc"] [data-act="locations"]');
    const dialog = page.locator('[data-modal="fs-locations"]');
    await dialog.locator('[data-locations-empty]').waitFor();
    await dialog.locator('[data-act="add-location"]').click();
    const field = (key) => dialog.locator(`[data-location-field="${key}"]`);
    assert.equal(await field('path').inputValue(), '/');  // the field's default
    assert.equal(await field('password').getAttribute('type'), 'password');
    await field('name').fill('测试位置');
    await field('host').fill('testhost');
    await field('user').fill('bob');
    await field('password').fill(PASSWORD);
    const servedPath = windowsPath(served).replace(/\\/g, '/');
    await field('path').fill(servedPath);
    await dialog.locator('[data-act="save-location"]').click();
    await dialog.locator('[data-location="测试位置"]').waitFor();

    // Kept with its source and without the password in the clear.
    const stored = fs.readFileSync(path.join(appDataDir(), 'Tarvok', 'fs-locations.json'), 'utf8');
    const entry = JSON.parse(stored).fixloc[0];
    assert.equal(entry.name, '测试位置');
    assert.equal(entry.source, `fixfs://bob@testhost/${servedPath}`);
    assert.ok(!stored.includes(PASSWORD) && !stored.includes(encodeURIComponent(PASSWORD)), stored);

    // Pinned, then opened: the pane lists what the provider serves.
    await dialog.locator('[data-location="测试位置"] [data-act="pin-location"]').click();
    assert.equal(await toastMatching(page, /固定/), '已固定到侧边栏');
    await page.waitForFunction(() => document.querySelector('[data-location="测试位置"] [data-act="pin-location"]')?.textContent.trim() === '取消固定');
    await dialog.locator('[data-location="测试位置"] [data-act="open-location"]').click();
    await page.waitForSelector('[data-settings-dialog]', { state: 'detached' });
    await page.waitForFunction(() => {
      const names = [...document.querySelectorAll('.fv-item .fv-name')].map((e) => e.textContent.trim());
      return ['remote-a.txt', 'remote-b.txt', 'sub'].every((n) => names.includes(n));
    }, null, { timeout: 60000 });
    assert.match(await addressOf(page), /^extfs:\/\/fixloc\//);

    // The provider got the password on its command line, percent-encoded after the user name.
    const starts = fs.readFileSync(path.join(pluginDir, 'fixfs-starts.log'), 'utf8');
    assert.ok(starts.includes(`fixfs://bob:${'pw%401%3A%20x'}@testhost/`), starts);

    // The page never receives the password: the table holds a marker, which the edit form shows
    // masked; saving the edit with it untouched keeps the stored password.
    const table = await pageCall(page, 'FsLocations', []);
    assert.ok(table.ok, table.message);
    assert.ok(!String(table.result).includes(PASSWORD) && !String(table.result).includes(encodeURIComponent(PASSWORD)), table.result);
    const protectedBefore = JSON.parse(fs.readFileSync(path.join(appDataDir(), 'Tarvok', 'fs-locations.json'), 'utf8')).fixloc[0].protectedValues?.password;
    assert.ok(protectedBefore);
    await page.click('[data-act="settings"]');
    await page.click('[data-settings-page="market"]');
    await page.click('[data-ext-market] [data-tab="plugins"]');
    await page.click('[data-ext-market] [data-plugin="fixloc"] [data-act="locations"]');
    await dialog.locator('[data-location="测试位置"] [data-act="edit-location"]').click();
    const shown = await field('password').inputValue();
    assert.ok(shown.length > 0 && shown !== PASSWORD, JSON.stringify(shown));
    await field('name').fill('测试位置二');
    await dialog.locator('[data-act="save-location"]').click();
    await dialog.locator('[data-location="测试位置二"]').waitFor();
    const edited = JSON.parse(fs.readFileSync(path.join(appDataDir(), 'Tarvok', 'fs-locations.json'), 'utf8')).fixloc[0];
    assert.equal(edited.name, '测试位置二');
    assert.ok(edited.protectedValues?.password, JSON.stringify(edited));
    assert.ok(!JSON.stringify(edited).includes(shown), 'the marker is never stored');
  });
});

// The page's context menu against the real program: right-click on a file, on several files and
// on a folder's empty area shows the menu with the program's commands (and the system's items
// the native side delivers); the menu works from the keyboard and Escape closes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { WINE, item, menuLabels, pageFixture, scratchDir, tarvokExe, waitFor, windowsPath } from './harness.mjs';

// Whether process `pid` runs in this run's Wine prefix.
function inThisPrefix(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`WINEPREFIX=${process.env.WINEPREFIX}`);
  } catch {
    return false;
  }
}

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('ctxmenu');
  for (const name of ['alpha.txt', 'beta.txt', 'gamma.txt']) fs.writeFileSync(path.join(root, name), name);
});
after(() => fs.rmSync(root, { recursive: true, force: true }));
const focusedLabel = (page) => page.$eval('[data-context-menu] .ctx-row.focused', (e) => e.dataset.label).catch(() => null);

const openPage = () => openFolder(root, 3);

// The fixture extension under the machine's classes of the test prefix, for a file type of its
// own; `settings` go to its settings key. Answers the function that removes the registration.
function registerFixture(tag, settings) {
  const clsid = `{${randomUUID().toUpperCase()}}`;
  const ext = `.tvk${tag}${process.pid}`;
  const progId = `TarvokCtx${tag}${process.pid}`;
  const dll = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'ctxext.dll'));
  const classes = 'HKLM\\Software\\Classes';
  const reg = (...args) => execFileSync(WINE, ['reg', ...args], { stdio: 'ignore' });
  const keys = [`${classes}\\${ext}`, `${classes}\\${progId}`, `${classes}\\CLSID\\${clsid}`];
  const remove = () => {
    for (const key of keys) {
      try { reg('delete', key, '/f'); } catch { /* not written */ }
    }
  };
  try {
    reg('add', keys[0], '/ve', '/d', progId, '/f');
    reg('add', `${keys[1]}\\shellex\\ContextMenuHandlers\\TarvokCtxFixture`, '/ve', '/d', clsid, '/f');
    reg('add', keys[2], '/ve', '/d', 'Tarvok 夹具扩展', '/f');
    reg('add', `${keys[2]}\\InprocServer32`, '/ve', '/d', dll, '/f');
    reg('add', `${keys[2]}\\InprocServer32`, '/v', 'ThreadingModel', '/d', 'Apartment', '/f');
    for (const [name, value] of Object.entries(settings)) reg('add', `${keys[2]}\\TarvokFixture`, '/v', name, '/d', value, '/f');
  } catch (e) {
    remove();
    throw e;
  }
  return { ext, remove };
}

// The command log of the program under test (the folder "tmp" beside the program's folder).
const commandLog = path.join(path.dirname(path.dirname(tarvokExe())), 'tmp', 'cv_cmd_diag.log');
const logSize = () => { try { return fs.statSync(commandLog).size; } catch { return 0; } };
const logSince = (offset) => { try { return fs.readFileSync(commandLog).subarray(offset).toString('utf8'); } catch { return ''; } };
const lines = (file) => { try { return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean); } catch { return []; } };

async function openFolder(dir, rows) {
  return (await tarvok.open({ folder: dir, size: { width: 1100, height: 700 }, items: rows })).page;
}

// The menu once the system menu's answer has arrived (no loading row left).
async function settledMenu(page) {
  await page.waitForSelector('[data-context-menu]');
  await page.waitForFunction(() => !document.querySelector('[data-context-menu] .ctx-row.loading')
    && !document.querySelector('[data-context-menu] [data-label="其他软件右键"]:only-child'), null, { timeout: 30000 });
  return menuLabels(page);
}

describe('page context menu (real Tarvok.exe, headless Chromium)', () => {
  test('file, several files and background menus; keyboard and Escape', { timeout: TIMEOUT }, async () => {
    const page = await openPage();

    // One file.
    await item(page, 'alpha.txt').click({ button: 'right' });
    const one = await settledMenu(page);
    for (const label of ['打开(O)', '剪切(T)', '复制(C)', '重命名(M)', '获取当前路径', '属性(R)']) assert.ok(one.includes(label), `${label} in ${one}`);
    assert.ok(!one.includes('批量重命名(B)…'), one.join());
    assert.equal(one.at(-1), '属性(R)');

    // Escape closes it, and the file view keeps its selection.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-context-menu]', { state: 'detached' });

    // Several files: the right-clicked item is part of the selection, so the menu is for all.
    await item(page, 'alpha.txt').click();
    await item(page, 'gamma.txt').click({ modifiers: ['Control'] });
    await item(page, 'gamma.txt').click({ button: 'right' });
    const many = await settledMenu(page);
    assert.ok(many.includes('批量重命名(B)…'), many.join());
    // A click on the backdrop closes the menu.
    await page.mouse.click(1050, 650);
    await page.waitForSelector('[data-context-menu]', { state: 'detached' });

    // The folder's empty area.
    await page.locator('.fv-scroll').click({ button: 'right', position: { x: 400, y: 400 } });
    const bg = await settledMenu(page);
    assert.equal(bg[0], '刷新');
    assert.equal(bg[1], '撤销(U)');
    assert.equal(bg.at(-1), '属性(R)');
    assert.ok(!bg.includes('打开(O)'), bg.join());

    // Keyboard: the arrows walk the rows (separators and disabled rows skipped), Enter chooses.
    // "获取当前路径" copies the folder's path and says so.
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedLabel(page), '刷新');
    await page.keyboard.press('ArrowDown');
    assert.notEqual(await focusedLabel(page), '撤销(U)');  // nothing to undo: disabled
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedLabel(page), '刷新');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedLabel(page), '属性(R)');  // wraps to the end
    while ((await focusedLabel(page)) !== '获取当前路径') await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-context-menu]', { state: 'detached' });
    const toast = await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.trim() || null, null, { timeout: 20000 });
    assert.match(await toast.jsonValue(), /复制|路径/);
  });

  test('Shift+F10 and the Menu key open the selected item\'s menu at its row; keys stay in the menu', { timeout: TIMEOUT }, async () => {
    const page = await openPage();
    // The mouse rests far from the item, over the list's empty area.
    await item(page, 'beta.txt').click();
    await page.mouse.move(900, 600);
    const row = await item(page, 'beta.txt').boundingBox();
    const menuBox = () => page.locator('[data-context-menu]').boundingBox();

    for (const keys of ['Shift+F10', 'ContextMenu']) {
      await page.keyboard.press(keys);
      const labels = await settledMenu(page);
      assert.ok(labels.includes('打开(O)') && labels.includes('重命名(M)'), `${keys}: the item's menu, got ${labels}`);
      const box = await menuBox();
      // Opened at the row's start (a long menu is then moved up to fit the window), not at the mouse.
      assert.ok(box.y <= row.y + row.height && box.y + box.height >= row.y, `${keys}: menu ${box.y}..${box.y + box.height} beside the row ${row.y}`);
      assert.ok(box.x < row.x + 60, `${keys}: menu left ${box.x} at the row's start ${row.x}`);

      // A letter while the menu is shown does not type ahead in the list behind it.
      await page.keyboard.press('g');
      await page.keyboard.press('m');
      assert.ok(await page.locator('[data-context-menu]').isVisible());
      assert.deepEqual(await page.$$eval('.fv-item.is-selected .fv-name', (els) => els.map((e) => e.textContent)), ['beta.txt']);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-context-menu]', { state: 'detached' });
    }

    // Nothing selected: the folder's own menu, at the list rather than at the mouse.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.fv-item.is-selected'));
    await page.keyboard.press('Shift+F10');
    const bg = await settledMenu(page);
    assert.equal(bg[0], '刷新');
    const box = await menuBox();
    assert.ok(box.x < 600 && box.y < 400, `background menu at ${box.x},${box.y}, not at the mouse`);
  });

  test('a shell extension registered for a file type adds its item, and choosing it runs it', { timeout: TIMEOUT }, async () => {
    const marker = path.join(root, 'ext-marker.txt');
    const fixture = registerFixture('page', { Label: '夹具命令', Marker: windowsPath(marker) });
    const target = `delta${fixture.ext}`;
    try {
      fs.writeFileSync(path.join(root, target), 'x');
      try {
        const page = await openFolder(root, 4);

        await item(page, target).click({ button: 'right' });
        // The system's items sit in the third-party group, which opens on a click.
        await settledMenu(page);
        await page.click('[data-context-menu] > .ctx-row[data-label="其他软件右键"]');
        await page.waitForSelector('[data-context-menu] [data-label="夹具命令"]', { timeout: 30000 });
        await page.click('[data-context-menu] [data-label="夹具命令"]');
        await page.waitForSelector('[data-context-menu]', { state: 'detached' });
        const deadline = Date.now() + 60000;
        while (!fs.existsSync(marker) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
        const written = fs.readFileSync(marker, 'utf8');
        assert.match(written, /verb=ctxmark/);
        assert.ok(written.includes(`path=${windowsPath(path.join(root, target))}`), written);
      } finally {
        fs.rmSync(path.join(root, target), { force: true });
        fs.rmSync(marker, { force: true });
      }
    } finally {
      fixture.remove();
    }
  });

  test('a listing warms the extension items of its file types: the first right-click asks no handler', { timeout: TIMEOUT }, async () => {
    const dir = scratchDir('ctxwarm');
    const queries = path.join(dir, 'queries.log');
    const fixture = registerFixture('warm', { Label: '预热命令', QueryLog: windowsPath(queries) });
    try {
      fs.mkdirSync(path.join(dir, 'files'));
      fs.writeFileSync(path.join(dir, 'files', `warm${fixture.ext}`), 'x');
      const logStart = logSize();
      const page = await openFolder(path.join(dir, 'files'), 1);
      // The warm-up logs its end after the probe's answer is stored.
      await waitFor(() => /\[ctx\] 预热完成 1 类/.test(logSince(logStart)), 60000, 'the listing warm-up');
      const asked = lines(queries).length;
      assert.ok(asked > 0, 'the warm-up probe asked the handler');

      await item(page, `warm${fixture.ext}`).click({ button: 'right' });
      await settledMenu(page);
      await page.click('[data-context-menu] > .ctx-row[data-label="其他软件右键"]');
      await page.waitForSelector('[data-context-menu] [data-label="预热命令"]', { timeout: 30000 });
      assert.equal(lines(queries).length, asked, 'the menu came from the cache: no new query');
    } finally {
      fixture.remove();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a warm-up probe child still starting when the program is ended ends with it', { timeout: TIMEOUT }, async () => {
    const dir = tarvok.scratch('ctxend');
    // The type's handler never answers its menu query, so the probe child lives (up to its limit)
    // however fast it starts: the program is ended while the child is sure to be there.
    const fixture = registerFixture('end', { Label: '结束命令', HangIn: 'query' });
    tarvok.later(async () => fixture.remove());
    fs.writeFileSync(path.join(dir, `a${fixture.ext}`), 'x');
    const { app, browser } = await tarvok.open({ folder: dir, items: 1 });
    await browser.close();
    // The moment the listing's probe child exists, the program is ended.
    const probe = `${windowsPath(tarvokExe())} --comprobe`;
    // (only this run's: other runs of the page tests may have probe children of their own)
    const probes = () => execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' }).split('\n')
      .filter((l) => l.includes(probe) && inThisPrefix(Number.parseInt(l, 10)));
    await waitFor(() => probes().length > 0, 60000, 'the warm-up probe child');
    await app.stop(); // fails when a process the program started is left running
  });

  test('a right-click outside the file list opens the background menu; a text field keeps its own', { timeout: TIMEOUT }, async () => {
    const page = await openPage();
    for (const spot of ['[data-status]', '[data-address-blank]']) {
      await page.locator(spot).first().click({ button: 'right' });
      const bg = await settledMenu(page);
      assert.equal(bg[0], '刷新', `${spot}: ${bg}`);
      assert.equal(bg.at(-1), '属性(R)', `${spot}: ${bg}`);
      assert.ok(!bg.includes('打开(O)'), `${spot}: ${bg}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-context-menu]', { state: 'detached' });
    }
    await page.locator('[data-search-box] input').click({ button: 'right' });
    assert.equal(await page.$('[data-context-menu]'), null);
  });

  test('the folder-icon item is disabled where the folder holding it is not writable', { timeout: TIMEOUT }, async () => {
    // The row is enabled until the folder's writability check answers, and then follows it (the
    // menu may draw its rows again meanwhile): a row expected disabled is waited for, and its
    // state is read in the same look that finds it.
    const iconRow = async (page, name, expectDisabled) => {
      await item(page, name).click({ button: 'right' });
      await settledMenu(page);
      const look = (sel) => {
        const row = document.querySelector(sel);
        if (!row) return null;
        return { disabled: row.classList.contains('disabled'), hint: [...row.querySelectorAll('.ctx-hint')].map((h) => h.textContent).join('') };
      };
      const rowSel = '[data-context-menu] > .ctx-row[data-label="修改目录图标(M)…"]';
      let state = await page.evaluate(look, rowSel);
      if (expectDisabled && !state?.disabled) {
        state = await page.waitForFunction((sel) => {
          const row = document.querySelector(sel);
          return row?.classList.contains('disabled') && { disabled: true, hint: [...row.querySelectorAll('.ctx-hint')].map((h) => h.textContent).join('') };
        }, rowSel, { timeout: 30000 }).then((h) => h.jsonValue(), () => page.evaluate(look, rowSel));
      }
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-context-menu]', { state: 'detached' });
      return state;
    };
    // A folder whose rights take no new files (read and enter only): the system's access check
    // for the user says no, also for root, and listing it writes nothing into it.
    const dir = scratchDir('ctxicon');
    try {
      fs.mkdirSync(path.join(dir, 'locked', 'inner'), { recursive: true });
      const locked = path.join(dir, 'locked');
      fs.chmodSync(locked, 0o555);
      fs.utimesSync(locked, new Date('2020-01-01T00:00:00Z'), new Date('2020-01-01T00:00:00Z'));
      const readOnly = await openFolder(locked, 1);
      const blocked = await iconRow(readOnly, 'inner', true);
      assert.equal(blocked.disabled, true);
      assert.match(blocked.hint, /不可写/);
      assert.equal(fs.statSync(locked).mtime.toISOString(), '2020-01-01T00:00:00.000Z');

      await tarvok.closeAll(); // one instance at a time: a second start hands over to the first
      fs.mkdirSync(path.join(dir, 'sub'));
      const writable = await openFolder(dir, 2);
      assert.deepEqual(await iconRow(writable, 'sub'), { disabled: false, hint: '' });
    } finally {
      fs.chmodSync(path.join(dir, 'locked'), 0o755);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the menu stays inside the window at the bottom right corner', { timeout: TIMEOUT }, async () => {
    const page = await openPage();
    await page.locator('.fv-scroll').click({ button: 'right', position: { x: 20, y: 20 } });
    await settledMenu(page);
    await page.keyboard.press('Escape');
    // The lowest, rightmost point of the file view's empty area.
    const view = await page.locator('.fv-scroll').boundingBox();
    await page.mouse.click(view.x + view.width - 3, view.y + view.height - 3, { button: 'right' });
    await page.waitForSelector('[data-context-menu]');
    const box = await page.locator('[data-context-menu]').boundingBox();
    assert.ok(box.x >= 4 && box.y >= 4, JSON.stringify(box));
    assert.ok(box.x + box.width <= 1100 - 4 + 0.5 && box.y + box.height <= 700 - 4 + 0.5, JSON.stringify(box));
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-context-menu]', { state: 'detached' });
  });
});

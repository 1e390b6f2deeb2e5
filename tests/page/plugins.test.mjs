// Action plug-ins and icon themes against the real program: a plug-in folder made on disk shows
// its action in the context menu and the toolbar after a refresh (no restart), running it shows
// its output and each command object does what it says (the HTML one inside a sandboxed frame on
// the plug-in origin), the editor form creates an action after its test run, and an icon theme
// changes the file list's icons with a slot override kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freshSettings, item, pageFixture, pluginRoot, scratchDir, tarvokExe, toastMatching, windowsPath, writePlugin } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();
let root;
let work;

const actionfix = windowsPath(path.join(path.dirname(tarvokExe()), 'fixtures', 'actionfix.exe'));

// The custom plug-in folder mode, with the default custom plug-in folder there and empty.
function customFolderMode() {
  freshSettings({ actionDirMode: 'custom' });
  fs.mkdirSync(pluginRoot(), { recursive: true });
}

before(() => {
  root = scratchDir('plugins');
  work = scratchDir('plugwork');
  for (const name of ['alpha.txt', 'beta.txt', 'gamma.zip']) fs.writeFileSync(path.join(root, name), name);
});
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
});

async function openPage() {
  const { page } = await tarvok.open({
    folder: root,
    keepSettings: true,
    beforeOpen: (browser) => browser.context.grantPermissions(['clipboard-read', 'clipboard-write']),
    size: { width: 1200, height: 760 },
    items: { atLeast: 3 },
    itemsTimeoutMs: 60000,
  });
  return page;
}

// Every row of the context menu and its open submenus.
const menuLabels = (page) => page.$$eval('[data-context-menu] .ctx-row', (els) => els.map((e) => e.dataset.label));

async function openPluginPage(page, tab = 'plugins') {
  await page.click('[data-act="settings"]');
  await page.click('[data-settings-page="market"]');
  await page.click(`[data-ext-market] [data-tab="${tab}"]`);
}
const closeSettings = (page) => page.click('[data-act="settings-close"]');

async function runFromMenu(page, fileName, label) {
  await item(page, fileName).click({ button: 'right' });
  await page.waitForSelector('[data-context-menu]');
  const group = page.locator('[data-context-menu] .ctx-row[data-label="外部插件"]');
  if (await group.count()) await group.click();
  await page.locator(`.ctx-row[data-label="${label}"]`).first().click();
}

describe('action plug-ins and icon themes (real Tarvok.exe, headless Chromium)', () => {
  test('a plug-in made on disk shows in the menu and the toolbar; its output and commands work', { timeout: TIMEOUT }, async () => {
    customFolderMode();
    const page = await openPage();
    const commands = {
      text: 'plain output',
      toast: JSON.stringify({ cv: { action: 'toast', text: '来自插件' } }),
      copy: JSON.stringify({ cv: { action: 'copy', clipboard: '复制的内容' } }),
      html: JSON.stringify({ cv: { action: 'open-html', title: 'HTML 输出', text: '<b id="b">粗体</b><img src="x" onerror="parent.document.title=\'pwned\'">' } }),
      refresh: JSON.stringify({ cv: { action: 'refresh', dir: windowsPath(root), text: '已刷新' } }),
      opentext: JSON.stringify({ cv: { action: 'open-text', title: '文本输出', text: '第一行\n第二行' } }),
      openfile: JSON.stringify({ cv: { action: 'open-file', file: windowsPath(path.join(work, 'opened.bat')) } }),
    };
    for (const [key, text] of Object.entries(commands)) fs.writeFileSync(path.join(work, `${key}.out`), text);
    // The file that open-file opens: a batch file, which leaves a mark when it is started.
    const openedMark = path.join(work, 'opened.mark');
    fs.writeFileSync(path.join(work, 'opened.bat'), `@echo opened> "${windowsPath(openedMark)}"\r\n`);
    const made = windowsPath(path.join(root, 'made.txt'));
    writePlugin('demo', {
      id: 'demo', name: 'Demo', type: 'action', cmd: actionfix, label: 'Demo', target: 'files', ext: 'txt', input: 'argv',
      menus: Object.keys(commands).map((key) => ({
        key, label: `demo-${key}`,
        args: key === 'refresh' ? ['--dump', made, '--print-file', windowsPath(path.join(work, `${key}.out`))] : ['--print-file', windowsPath(path.join(work, `${key}.out`))],
      })),
    });

    // Offered after the list is refreshed, without a restart.
    await openPluginPage(page);
    await page.click('[data-ext-market] [data-act="refresh"]');
    await page.waitForSelector('[data-ext-market] [data-plugin="demo"]');
    await closeSettings(page);
    await item(page, 'alpha.txt').click({ button: 'right' });
    await page.waitForSelector('[data-context-menu]');
    const labels = await menuLabels(page);
    assert.ok(labels.includes('外部插件') || labels.includes('demo-text'), JSON.stringify(labels));
    await page.keyboard.press('Escape');
    await item(page, 'gamma.zip').click({ button: 'right' });
    await page.waitForSelector('[data-context-menu]');
    const zipLabels = await menuLabels(page);
    assert.ok(zipLabels.length > 0, 'the menu of gamma.zip has rows');
    // A .zip is not claimed: neither the action nor the group that holds the plug-ins' actions.
    assert.ok(!zipLabels.includes('demo-text') && !zipLabels.includes('外部插件'), JSON.stringify(zipLabels));
    await page.keyboard.press('Escape');
    await item(page, 'alpha.txt').click();
    await page.waitForSelector('[data-toolbar] [data-act="plugin"][title="demo-text"]');

    await runFromMenu(page, 'alpha.txt', 'demo-text');
    await page.waitForSelector('[data-action-output] [data-output-text]');
    assert.equal((await page.textContent('[data-action-output] [data-output-text]')).trim(), 'plain output');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-action-output]', { state: 'detached' });

    await runFromMenu(page, 'alpha.txt', 'demo-toast');
    assert.equal(await toastMatching(page, /来自插件/), '来自插件');

    await runFromMenu(page, 'alpha.txt', 'demo-copy');
    assert.equal(await toastMatching(page, /剪贴板/), '已复制到剪贴板');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '复制的内容');

    const title = await page.title();
    await runFromMenu(page, 'alpha.txt', 'demo-html');
    const frameEl = await page.waitForSelector('[data-action-output] iframe[data-output-frame]');
    assert.equal(await frameEl.getAttribute('sandbox'), '');
    const src = await frameEl.getAttribute('src');
    assert.notEqual(new URL(src).origin, new URL(page.url()).origin);  // the plug-in origin, never the main page's
    const frame = await frameEl.contentFrame();
    await frame.waitForSelector('#b');
    assert.equal((await frame.textContent('#b')).trim(), '粗体');
    assert.equal(await page.title(), title);  // its script never ran
    await page.click('[data-action-output] [data-act="close"]');

    await runFromMenu(page, 'alpha.txt', 'demo-opentext');
    await page.waitForSelector('[data-action-output] [data-output-text]');
    assert.equal((await page.textContent('[data-action-output] [data-output-text]')).trim(), '第一行\n第二行');
    assert.match(await page.textContent('[data-action-output]'), /文本输出/);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-action-output]', { state: 'detached' });

    await runFromMenu(page, 'alpha.txt', 'demo-openfile');
    // (the mark is made first and written after: its text is waited for)
    const mark = () => (fs.existsSync(openedMark) ? fs.readFileSync(openedMark, 'utf8').trim() : '');
    for (let i = 0; i < 600 && mark() !== 'opened'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(mark(), 'opened');

    await runFromMenu(page, 'alpha.txt', 'demo-refresh');
    assert.equal(await toastMatching(page, /已刷新/), '已刷新');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item .fv-name')].some((e) => e.textContent.trim() === 'made.txt'), null, { timeout: 30000 });
    fs.rmSync(path.join(root, 'made.txt'), { force: true });
  });

  test('the editor form creates an action after its test run', { timeout: TIMEOUT }, async () => {
    customFolderMode();
    const page = await openPage();
    await openPluginPage(page);
    await page.click('[data-ext-market] [data-act="new"]');
    // Every field of every page of the form lies inside the dialog.
    for (const id of ['base', 'ui', 'where', 'icon']) {
      await page.click(`[data-plugin-editor] [data-page="${id}"]`);
      const outside = await page.evaluate(() => {
        const box = document.querySelector('[data-modal="plugin-editor"] [role="dialog"]').getBoundingClientRect();
        return [...document.querySelectorAll('[data-plugin-editor] :is(input, select, textarea, button)')]
          .map((el) => ({ el, r: el.getBoundingClientRect() }))
          .filter(({ r }) => r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5))
          .map(({ el, r }) => `${el.tagName} ${el.dataset.field ?? el.textContent.trim()} ${Math.round(r.left)}..${Math.round(r.right)} of ${Math.round(box.left)}..${Math.round(box.right)}`);
      });
      assert.deepEqual(outside, [], `page ${id}`);
    }
    await page.click('[data-plugin-editor] [data-page="base"]');
    await page.fill('[data-plugin-editor] [data-field="name"]', 'made-by-form');
    await page.fill('[data-plugin-editor] [data-field="ext"]', 'txt');
    await page.fill('[data-plugin-editor] [data-field="exe"]', actionfix);
    await page.click('[data-plugin-editor] [data-page="where"]');
    await page.fill('[data-plugin-editor] [data-field="label"]', '表单动作');
    await page.click('[data-modal="plugin-editor"] [data-act="save"]');
    assert.equal(await toastMatching(page, /exe 测试通过/), '已保存，exe 测试通过（exe：actionfix.exe）（输出：actionfix）');
    await page.waitForSelector('[data-ext-market] [data-plugin="cv.action.made-by-form"]');
    const manifest = JSON.parse(fs.readFileSync(path.join(pluginRoot(), 'made-by-form', 'plugin.json'), 'utf8'));
    assert.equal(manifest.id, 'cv.action.made-by-form');
    assert.equal(manifest.cmd, 'actionfix.exe');
    assert.equal(manifest.label, '表单动作');
    assert.ok(fs.existsSync(path.join(pluginRoot(), 'made-by-form', 'actionfix.exe')));
    await closeSettings(page);
    await runFromMenu(page, 'beta.txt', '表单动作');
    await page.waitForSelector('[data-action-output] [data-output-text]');
    assert.equal((await page.textContent('[data-action-output] [data-output-text]')).trim(), 'actionfix');
  });

  test('an icon theme changes the list icons, and a slot override is kept', { timeout: TIMEOUT }, async () => {
    customFolderMode();
    const themeSvg = '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="red"/></svg>';
    const mineSvg = '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="8" fill="blue"/></svg>';
    writePlugin('red-theme', { id: 'red', name: '红色主题', type: 'theme', icons: { 'ext:txt': themeSvg, 'ext:exe': themeSvg } });
    const page = await openPage();
    const iconOf = (name) => item(page, name).locator('.entry-icon > img').first().getAttribute('src').catch(() => null);
    const svgOf = (src) => (src && src.startsWith('data:image/svg+xml;base64,') ? Buffer.from(src.split(',')[1], 'base64').toString('utf8') : src);

    // A theme is on until it is switched off: its icons show at once.
    await page.waitForFunction(() => document.querySelector('.fv-item .entry-icon > img')?.src.startsWith('data:image/svg'), null, { timeout: 30000 });
    await openPluginPage(page, 'theme');
    const sw = page.locator('[data-theme-tab] [data-theme="red"] [data-act="switch"]');
    assert.equal((await sw.textContent()).trim(), '开');
    await sw.click();
    assert.equal((await sw.textContent()).trim(), '关');
    await page.waitForFunction(() => !document.querySelector('.fv-item .entry-icon > img'), null, { timeout: 30000 });
    await sw.click();
    await closeSettings(page);
    await page.waitForFunction(() => document.querySelector('.fv-item .entry-icon > img')?.src.startsWith('data:image/svg'), null, { timeout: 30000 });
    assert.equal(svgOf(await iconOf('alpha.txt')), themeSvg);
    assert.notEqual(svgOf(await iconOf('gamma.zip')), themeSvg);  // not a slot of the theme

    await openPluginPage(page, 'theme');
    await page.click('[data-theme-tab] [data-theme="red"] button:has-text("修改图标")');
    const row = page.locator('[data-slot-editor] [data-slot="ext:txt"]');
    await row.locator('[data-slot-input]').fill(mineSvg);
    await row.locator('[data-act="apply"]').click();
    await page.waitForSelector('[data-theme-tab] [data-override="ext:txt"]');
    await page.click('[data-modal="slot-editor"] [data-act="done"]');
    await closeSettings(page);
    await page.waitForFunction((want) => {
      const img = [...document.querySelectorAll('.fv-item')].find((e) => e.textContent.includes('alpha.txt'))?.querySelector('.entry-icon > img');
      return img && img.src.startsWith('data:image/svg') && atob(img.src.split(',')[1]).includes('circle');
    }, null, { timeout: 30000 });

    // Kept across a reload of the page.
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length >= 3, null, { timeout: 60000 });
    await page.waitForFunction(() => {
      const img = [...document.querySelectorAll('.fv-item')].find((e) => e.textContent.includes('alpha.txt'))?.querySelector('.entry-icon > img');
      return img && img.src.startsWith('data:image/svg') && atob(img.src.split(',')[1]).includes('circle');
    }, null, { timeout: 60000 });
  });
});

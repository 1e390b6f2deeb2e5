// The main page's frame in a real browser against the real program: the start-up sequence,
// tabs and their menu, splitting, the keyboard, the address bar with its crumbs and edit mode.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { norm, pageCall, pageFixture, scratchDir, settingsFile, toastText, waitFor, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
const tarvok = pageFixture();
let root;

before(() => {
  root = scratchDir('frame');
  for (const name of ['notes.txt', 'plan.md']) fs.writeFileSync(path.join(root, name), 'x');
  fs.mkdirSync(path.join(root, 'docs'));
  fs.writeFileSync(path.join(root, 'docs', 'inner.txt'), 'inner');
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

const startPage = (args) => tarvok.open({ args, size: { width: 1200, height: 760 } });
const pageOnFixture = () => tarvok.open({ folder: root, size: { width: 1200, height: 760 }, items: 3 });

const tabLabels = (page) => page.$$eval('[data-tab-label]', (els) => els.map((e) => e.textContent.trim()));
const activeTab = (page) => page.$eval('.tab.active [data-tab-label]', (e) => e.textContent.trim());
const currentPath = (page) => page.getAttribute('[data-address-bar]', 'data-current-path');
const base = path.basename(root);

async function waitPath(page, want) {
  await page.waitForFunction((w) => {
    const p = document.querySelector('[data-address-bar]')?.dataset.currentPath ?? '';
    return p.replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase() === w;
  }, norm(want));
}

async function tabMenu(page, index, label) {
  await page.click(`[data-tab-index="${index}"] [data-tab-label]`, { button: 'right' });
  await page.click(`[data-menu="tab"] .popup-item:has-text("${label}")`);
}

describe('main page frame (real Tarvok.exe, headless Chromium)', () => {
  test('start-up: one home tab, then the start-up folder in a new tab; the window title follows', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    assert.deepEqual(await tabLabels(page), ['主页', base]);
    assert.equal(await activeTab(page), base);
    assert.equal(await page.title(), `${base} - Tarvok`);
    assert.equal(norm(await currentPath(page)), norm(windowsPath(root)));
    assert.equal((await page.textContent('[data-status-text]')).trim(), '3 个项目');
    await page.screenshot({ path: '/tmp/tarvok-frame.png' });
    await page.click('[data-tab-index="0"] [data-tab-label]');
    assert.equal(await currentPath(page), '');
    await page.waitForFunction(() => document.title === '主页 - Tarvok');
    assert.match(await page.textContent('[data-status-text]'), /^快速访问 \d+ · 驱动器 \d+$/);
    await page.screenshot({ path: '/tmp/tarvok-frame-home.png' });
  });

  test('start-up without a folder restores nothing: a single home tab', { timeout: TIMEOUT }, async () => {
    const { page } = await startPage([]);
    await page.waitForSelector('[data-tab-label]');
    // Once the start-up's work (the session restore among it) is over, no tab can come any more.
    await page.waitForSelector('[data-page="main"][data-startup="done"]');
    assert.deepEqual(await tabLabels(page), ['主页']);
    assert.equal(await page.locator('.tab-close').count(), 0);
  });

  test('tabs: open, close, close others through the menu, cycle, middle click', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await page.click('[data-act="tab-new"]');
    assert.deepEqual(await tabLabels(page), ['主页', base, '主页']);
    assert.equal(await page.title(), '主页 - Tarvok');
    await page.keyboard.press('Control+t');
    assert.equal((await tabLabels(page)).length, 4);

    // Ctrl+Tab from the last wraps to the first, Ctrl+Shift+Tab back again
    await page.keyboard.press('Control+Tab');
    assert.equal(await page.getAttribute('.tab.active', 'data-tab-index'), '0');
    await page.keyboard.press('Control+Shift+Tab');
    assert.equal(await page.getAttribute('.tab.active', 'data-tab-index'), '3');

    // the menu of the second tab: nothing left of the first is closable
    await page.click('[data-tab-index="0"] [data-tab-label]', { button: 'right' });
    assert.equal(await page.isDisabled('[data-menu="tab"] .popup-item:has-text("关闭左边标签")'), true);
    await page.keyboard.press('Escape');
    await page.mouse.click(600, 400);

    await tabMenu(page, 1, '关闭右边标签');
    assert.deepEqual(await tabLabels(page), ['主页', base]);
    assert.equal(await activeTab(page), base);
    await tabMenu(page, 1, '关闭左边标签');
    assert.deepEqual(await tabLabels(page), [base]);

    // with one tab, Ctrl+W and the menu's close items do nothing
    await page.keyboard.press('Control+w');
    assert.deepEqual(await tabLabels(page), [base]);
    await page.click('[data-tab-index="0"] [data-tab-label]', { button: 'right' });
    assert.equal(await page.isDisabled('[data-menu="tab"] .popup-item:has-text("关闭所有标签")'), true);
    assert.equal(await page.isDisabled('[data-menu="tab"] .popup-item:has-text("关闭标签页")'), true);
    await page.mouse.click(600, 400);

    // three tabs, the middle one active: "关闭所有标签" leaves it alone
    await page.click('[data-act="tab-new"]');
    await page.click('[data-act="tab-new"]');
    await tabMenu(page, 1, '关闭所有标签');
    assert.deepEqual(await tabLabels(page), ['主页']);
    await page.click('[data-act="tab-new"]');
    await page.click('[data-tab-index="0"] [data-tab-label]', { button: 'middle' });
    assert.equal((await tabLabels(page)).length, 1);
  });

  test('split side by side and stacked, each pane with its own bar; the divider stops at 20 %', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await page.click('[data-act="split-v"]');
    await page.waitForSelector('[data-pane-area][data-split="v"]');
    assert.equal(await page.locator('[data-pane-bar]').count(), 2);
    assert.equal(await activeTab(page), `${base} | 主页`);
    assert.equal(await page.getAttribute('[data-act="split-v"]', 'title'), '取消竖向拆分窗格');

    // a press in the second pane makes it the active one: address and title follow
    const second = page.locator('.pane-slot').nth(1);
    await second.click({ position: { x: 200, y: 200 } });
    assert.equal(await currentPath(page), '');
    assert.match(await page.getAttribute('.pane-slot >> nth=0', 'class'), /inactive/);

    // the divider dragged to the far left leaves the first pane at 20 %
    const divider = await page.locator('[data-split-divider]').boundingBox();
    await page.mouse.move(divider.x + 3, divider.y + 100);
    await page.mouse.down();
    await page.mouse.move(20, divider.y + 100, { steps: 5 });
    await page.mouse.up();
    const basis = await page.$eval('.pane-slot', (el) => el.style.flex);
    assert.match(basis, /\b20%/);

    // switching to stacked keeps both panes and puts the ratio back at 50
    await tabMenu(page, 1, '横向拆分窗格');
    await page.waitForSelector('[data-pane-area][data-split="h"]');
    assert.match(await page.$eval('.pane-slot', (el) => el.style.flex), /\b50%/);
    assert.equal(await activeTab(page), `${base} | 主页`);

    // pane menu of the first pane: copying to a pane at the home view is refused
    const first = page.locator('.pane-slot').first();
    await first.locator('.fv-item', { hasText: 'notes.txt' }).click();
    await page.keyboard.press('Control+F6');
    assert.equal(await toastText(page), '对面窗格当前在主页');

    await tabMenu(page, 1, '取消拆分窗格');
    await page.waitForSelector('[data-pane-area][data-split=""]');
    assert.equal(await page.locator('[data-pane-bar]').count(), 0);
    assert.equal(await activeTab(page), base);
  });

  test('keyboard: up, back, search box, filter, delete confirmation and type-ahead', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    await page.locator('.fv-item', { hasText: 'docs' }).dblclick();
    await waitPath(page, windowsPath(path.join(root, 'docs')));
    await page.focus('.fv-scroll');
    await page.keyboard.press('Backspace');
    await waitPath(page, windowsPath(root));
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item.is-selected .fv-name')].map((e) => e.textContent).join() === 'docs');
    await page.keyboard.press('Alt+ArrowLeft');
    await waitPath(page, windowsPath(path.join(root, 'docs')));
    await page.keyboard.press('Alt+ArrowRight');
    await waitPath(page, windowsPath(root));

    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-filter')), true);
    await page.keyboard.type('plan');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 1);
    await page.keyboard.type('zzz');
    await page.waitForSelector('[data-pane-empty]:has-text("未找到匹配的项目")');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 3);

    await page.focus('.fv-scroll');
    await page.keyboard.press('n');
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-item.is-selected .fv-name')].map((e) => e.textContent).join() === 'notes.txt');
    assert.match(await page.textContent('[data-status-text]'), /^3 个项目 notes\.txt · /);
    await page.keyboard.press('Delete');
    await page.waitForSelector('[data-confirm-dialog]');
    assert.equal((await page.textContent('[data-confirm-dialog] .modal-body')).trim(), '确定要将「notes.txt」移到回收站吗？之后可以从回收站还原。');
    await page.keyboard.press('F2'); // swallowed while the confirmation is open
    assert.equal(await page.locator('.rename-base').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-confirm-dialog]', { state: 'detached' });
    // Shift+Delete asks in purge mode with its warning
    await page.keyboard.press('Shift+Delete');
    await page.waitForSelector('[data-confirm-dialog]');
    assert.match(await page.textContent('[data-confirm-dialog]'), /彻底删除后无法从回收站还原，文件将被永久清除。确定要彻底删除「notes\.txt」吗？/);
    await page.click('[data-act="confirm-cancel"]');
    await page.waitForSelector('[data-confirm-dialog]', { state: 'detached' });
    assert.ok(fs.existsSync(path.join(root, 'notes.txt')));

    await page.keyboard.press('Escape'); // clears the selection
    assert.equal(await page.locator('.fv-item.is-selected').count(), 0);
  });

  test('address bar: crumbs go to their folder, edit mode takes relative names and Escape', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    // the drive crumb is named as in the drive list: its label and the letter. A drive whose probe
    // misses the list's answer time (a loaded machine) is left out of that one list, and the next
    // one has it: the fixture's drive is waited for in the list, then the crumb for its name (the
    // page polls its own drive list, so a crumb that keeps the bare letter fails here)
    const letter = windowsPath(root)[0];
    let drive = null;
    await waitFor(async () => {
      const drives = await pageCall(page, 'GetDrives');
      drive = drives.ok ? drives.result.find((d) => d.letter === letter) : null;
      return drive !== null && drive !== undefined;
    }, 30000, `drive ${letter}: in GetDrives`);
    const driveCrumb = `${drive.label || '本地磁盘'} (${letter}:)`;
    await page.waitForFunction((want) => document.querySelector('[data-address-bar] .crumb:not(.crumb-home)')?.textContent.trim() === want,
      driveCrumb, { timeout: 30000 }).catch(() => {});
    const crumbs = await page.$$eval('[data-address-bar] .crumb:not(.crumb-home)', (els) => els.map((e) => e.textContent.trim()));
    assert.equal(crumbs[0], driveCrumb);
    assert.equal(crumbs[crumbs.length - 1], base);
    assert.equal(await page.locator('[data-address-bar] .crumb.current').textContent().then((t) => t.trim()), base);

    // edit mode starts with the current path, all selected; Escape leaves it unchanged
    await page.click('[data-address-blank]');
    assert.equal(norm(await page.inputValue('[data-address]')), norm(windowsPath(root)));
    assert.equal(await page.evaluate(() => {
      const f = document.querySelector('[data-address]');
      return f.selectionStart === 0 && f.selectionEnd === f.value.length;
    }), true);
    await page.keyboard.type('docs');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-address]', { state: 'detached' });
    assert.equal(norm(await currentPath(page)), norm(windowsPath(root)));

    // a relative name is joined to the current folder
    await page.click('[data-address-blank]');
    await page.keyboard.type('docs');
    await page.keyboard.press('Enter');
    await waitPath(page, windowsPath(path.join(root, 'docs')));
    await page.waitForFunction(() => [...document.querySelectorAll('.fv-name')].map((e) => e.textContent).join() === 'inner.txt');

    // the crumb of the parent goes back up; the home button goes home
    await page.click(`[data-address-bar] .crumb:has-text("${base}")`);
    await waitPath(page, windowsPath(root));
    await page.click('[data-address-bar] .crumb-home');
    await page.waitForFunction(() => document.querySelector('[data-address-bar]').dataset.currentPath === '');
    assert.equal(await activeTab(page), '主页');
  });

  test('a path longer than the bar gives up its leading crumbs, and the current folder stays in view', { timeout: TIMEOUT }, async () => {
    // A folder of its own: the other tests count the items of the shared fixture folder.
    const top = tarvok.scratch('crumbs');
    let deep = top;
    for (let i = 1; i <= 12; i++) deep = path.join(deep, `第${i}层的一个相当长的文件夹名字`);
    fs.mkdirSync(deep, { recursive: true });
    fs.writeFileSync(path.join(deep, 'leaf.txt'), 'x');
    const { page } = await startPage([windowsPath(deep)]);
    await page.waitForFunction(() => document.querySelectorAll('.fv-item').length === 1, null, { timeout: 30000 });
    const inView = (bar, crumb) => page.evaluate(([b, c]) => {
      const box = document.querySelector(b).getBoundingClientRect();
      const cur = document.querySelector(c).getBoundingClientRect();
      return cur.width > 0 && cur.left >= box.left - 0.5 && cur.right <= box.right + 0.5;
    }, [bar, crumb]);
    assert.equal(await page.textContent('[data-address-bar] .crumb.current').then((t) => t.trim()), path.basename(deep));
    assert.ok(await inView('[data-address-bar]', '[data-address-bar] .crumb.current'), 'the current crumb is clipped');
    assert.ok(await inView('[data-address-bar]', '[data-address-bar] .crumb-home'), 'the home button is clipped');
    // The blank area that switches to editing is still there to click.
    const blank = await page.locator('[data-address-blank]').boundingBox();
    assert.ok(blank && blank.width >= 20, JSON.stringify(blank));

    // The same in a split pane's own bar.
    await page.click('[data-act="split-v"]');
    await page.waitForSelector('[data-pane-bar]');
    assert.ok(await inView('[data-pane-bar] .mini-crumbs', '[data-pane-bar] .mini-crumb.current'), 'the pane bar clips its current crumb');
  });

  // A browser window draws its own frame, and the program opens it at the stored size as its outer
  // size: that is the size to keep, and its own close button never reaches the page.
  test('the size kept is the browser window\'s own: once a resize settles, and at the page\'s close button', { timeout: TIMEOUT }, async () => {
    const { app, browser, page } = await tarvok.open({ folder: root, viewport: null, items: 3 });
    const caps = await pageCall(page, 'SurfaceCapabilities');
    assert.ok(caps.ok, caps.message);
    assert.equal(caps.result.frameless, false);
    const cdp = await browser.context.newCDPSession(page);
    const { windowId } = await cdp.send('Browser.getWindowForTarget');
    const resize = (width, height) => cdp.send('Browser.setWindowBounds', { windowId, bounds: { width, height } });
    const kept = () => {
      try {
        const s = JSON.parse(fs.readFileSync(settingsFile(), 'utf8'));
        return `${s.winW}x${s.winH}`;
      } catch {
        return '';
      }
    };

    await resize(1150, 780);
    await page.waitForFunction(() => outerWidth === 1150 && outerHeight === 780);
    const sizes = await page.evaluate(() => [innerWidth, innerHeight]);
    assert.ok(sizes[1] < 780, `the inner height ${sizes[1]} lies inside the frame`);
    await waitFor(() => kept() === '1150x780', 30000, 'the settled size in settings.json');

    // The close button keeps the same outer size (not the smaller inner one) as the program quits.
    await page.click('[data-act="win-close"]');
    await waitFor(() => app.exited() !== null, 60000, 'the program quits');
    assert.equal(kept(), '1150x780');
  });

  test('sidebar, pins and the home view with the drives of the test prefix', { timeout: TIMEOUT }, async () => {
    const { page } = await pageOnFixture();
    const drives = await pageCall(page, 'GetDrives');
    assert.ok(drives.ok, drives.message);
    const letters = drives.result.filter((d) => !d.isDevice).map((d) => d.letter);
    assert.ok(letters.length > 0);

    // the toolbar pins the selected folder; the sidebar lists it and a click on it navigates
    await page.locator('.fv-item', { hasText: 'docs' }).click();
    await page.click('[data-act="pin"]');
    assert.equal(await toastText(page), '已固定到侧边栏');
    const docs = windowsPath(path.join(root, 'docs'));
    const pinRow = page.locator(`[data-sidebar] [data-pin-path="${docs.replace(/\\/g, '\\\\')}"]`);
    await pinRow.waitFor();
    await pinRow.click();
    await waitPath(page, docs);

    // the home view: the pin as a tile, one card per drive; the status bar counts both
    await page.click('[data-sidebar] [data-sb-home]');
    await page.waitForSelector('[data-home-view]');
    const cards = await page.$$eval('[data-home-view] [data-hv-drive]', (els) => els.map((e) => e.dataset.hvDrive));
    for (const letter of letters) assert.ok(cards.includes(`${letter}:\\`), `card of ${letter}:`);
    const pins = await page.locator('[data-home-view] [data-hv-pin]').count();
    assert.equal((await page.textContent('[data-status-text]')).trim(), `快速访问 ${pins} · 驱动器 ${drives.result.length}`);

    // a drive card opens the drive; tab label, crumb and title use the drive's label
    const first = drives.result.find((d) => !d.isDevice);
    const name = `${first.label || '本地磁盘'} (${first.letter}:)`;
    await page.dblclick(`[data-home-view] [data-hv-drive="${first.letter}:\\\\"]`);
    await waitPath(page, `${first.letter}:\\`);
    assert.equal(await activeTab(page), name);
    assert.equal(await page.title(), `${name} - Tarvok`);
    assert.equal((await page.textContent('[data-address-bar] .crumb.current')).trim(), name);
    await page.screenshot({ path: '/tmp/tarvok-frame-drive.png' });

    // unpinning through the toolbar again
    await page.click('[data-address-blank]');
    await page.fill('[data-address]', windowsPath(root));
    await page.press('[data-address]', 'Enter');
    await waitPath(page, windowsPath(root));
    await page.locator('.fv-item', { hasText: 'docs' }).click();
    await page.click('[data-act="pin"]');
    await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.includes('已取消固定'));
    await pinRow.waitFor({ state: 'detached' });
  });

  // Wine has no share interface: the system's error comes back, and the toolbar copies the path.
  test('the share button asks the system\'s share dialog and, without one, copies the path', { timeout: TIMEOUT }, async () => {
    const { page, browser } = await pageOnFixture();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const notes = windowsPath(path.join(root, 'notes.txt'));
    const direct = await pageCall(page, 'ShowShareDialog', [notes]);
    assert.equal(direct.ok, false);
    assert.match(direct.message, /^(SHCreateItemFromParsingName 失败|打开系统共享对话框失败) \(hr=0x[0-9A-F]{8}\)$/);
    assert.equal((await pageCall(page, 'ShowShareDialog', [`${notes}.missing`])).ok, false);

    await page.locator('.fv-item', { hasText: 'notes.txt' }).click();
    await page.click('[data-act="share"]');
    await page.waitForFunction(() => document.querySelector('[data-toast]')?.textContent.includes('系统共享对话框不可用，已复制路径'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), notes);
  });
});

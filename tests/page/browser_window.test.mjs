// The program's own browser window, as a person meets it: Tarvok.exe with its real page surface
// (no test mode) shows the main page in the host's Chromium in app mode, on the run's virtual
// display with a window manager, and real key presses go to it through the X server. The keys
// that the browser takes for commands of its own (a new or private window, print, history,
// downloads, the page source, developer tools, zoom) must leave the window as it is, and the
// page's own shortcuts must still reach the page.
//
// What the browser would open shows as a new window of the window manager (a browser, history,
// downloads or developer-tools window) or inside the page's window (the print preview over the
// page, a zoomed interface): the test compares the window manager's list of windows and the
// window's picture before and after the keys.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { before, test } from 'node:test';

import { WINE, appDataDir, pageFixture, removeSettings, tarvokExe, waitFor, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
// The tests' folders and the window manager, ended once the file's tests are over; what a test
// starts, ended once it is over.
const shared = pageFixture({ per: 'file' });
const tarvok = pageFixture();
let root;

const x = (tool, args) => execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();

// The windows the window manager looks after (browser windows, their dialogs, developer tools).
function managedWindows() {
  const line = x('xprop', ['-root', '_NET_CLIENT_LIST']);
  return new Set(line.includes('#') ? line.split('#')[1].split(',').map((w) => parseInt(w.trim(), 16)) : []);
}
const titleOf = (id) => {
  try {
    return x('xdotool', ['getwindowname', String(id)]);
  } catch {
    return '';
  }
};

// The window's picture as the X server has it: the pixels of an XWD dump, 32 bits each.
function picture(id) {
  const b = execFileSync('xwd', ['-silent', '-id', String(id)], { maxBuffer: 64 << 20 });
  const word = (i) => b.readUInt32BE(i * 4);
  const [headerSize, width, height, bitsPerPixel, bytesPerLine, colours] = [word(0), word(4), word(5), word(11), word(12), word(19)];
  assert.equal(bitsPerPixel, 32, 'a 24-bit display gives 32-bit pixels');
  const start = headerSize + colours * 12;
  return { width, height, bytesPerLine, pixels: b.subarray(start, start + bytesPerLine * height) };
}
// The share of pixels that differ between two pictures of the same window.
function changedShare(a, b) {
  assert.equal(a.width, b.width, 'the window kept its width');
  assert.equal(a.height, b.height, 'the window kept its height');
  let changed = 0;
  for (let y = 0; y < a.height; y++) {
    for (let xi = 0; xi < a.width; xi++) {
      const o = y * a.bytesPerLine + xi * 4;
      if ((a.pixels.readUInt32LE(o) & 0xffffff) !== (b.pixels.readUInt32LE(o) & 0xffffff)) changed++;
    }
  }
  return changed / (a.width * a.height);
}

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Ends a process this file started, unless it has ended already: SIGTERM, then SIGKILL when it is
// still there 10 s later.
async function endChild(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if (!(await Promise.race([exited.then(() => true), delay(10000).then(() => false)]))) {
    child.kill('SIGKILL');
    await exited;
  }
}

before(async () => {
  for (const tool of ['xdotool', 'xprop', 'xwd', 'openbox']) {
    assert.doesNotThrow(() => execFileSync('sh', ['-c', `command -v ${tool}`]), `${tool} is missing (scripts/setup.sh installs it)`);
  }
  root = shared.scratch('browserwin');
  for (const dir of ['single', 'left', 'right']) fs.mkdirSync(path.join(root, dir));
  // Focus and activation of the browser window need a window manager on the run's display.
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  const wmExited = new Promise((resolve) => wm.once('exit', resolve));
  shared.later(() => endChild(wm, wmExited));
  await waitFor(() => {
    try {
      return x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).includes('window id');
    } catch {
      return false;
    }
  }, 30000, 'the window manager is up');
});
// Starts the program with its browser surface and a stored session of two tabs: "single" with one
// pane (active), and "left" beside "right". Answers the process and its browser window.
async function startWithSession() {
  removeSettings();
  const config = path.join(appDataDir('Roaming'), 'Corvane');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'settings.json'), JSON.stringify({ restoreSession: true }));
  const at = (name) => windowsPath(path.join(root, name));
  fs.writeFileSync(path.join(config, 'session.json'), JSON.stringify({
    tabs: [
      { paths: [at('single')], activePane: 0, splitDir: '', splitRatio: 0 },
      { paths: [at('left'), at('right')], activePane: 0, splitDir: 'v', splitRatio: 50 },
    ],
    active: 0,
  }));
  const env = { ...process.env };
  delete env.TARVOK_URL_FILE;
  const child = spawn(WINE, [tarvokExe()], { cwd: root, env, stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  // The test ends the program by its close button; this is for a test that failed before that.
  tarvok.later(async () => {
    await endChild(child, exited);
    for (const pid of browserProcesses()) process.kill(pid, 'SIGKILL');
  });
  let win = null;
  await waitFor(() => {
    win = [...managedWindows()].find((id) => titleOf(id) === 'single - Tarvok') ?? null;
    return win !== null;
  }, 90000, `the browser window shows the restored tab "single"\n${output}`);
  return { child, exited, win, output: () => output };
}

// The browser processes of this run: every process of the host's Chromium started from this run's
// Wine prefix (they carry its WINEPREFIX in their environment), not only those naming the profile.
// The browser's helpers (the crash handlers, the network service) name no profile and can outlive
// the browser for a moment, still writing into the profile the next start removes.
function browserProcesses() {
  const profile = realPath(path.join(appDataDir('Roaming'), 'Corvane', 'webview-data'));
  const ourPrefix = `WINEPREFIX=${process.env.WINEPREFIX}`;
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let args, exe, env;
    try {
      args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      exe = fs.readlinkSync(`/proc/${pid}/exe`);
      env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    } catch {
      continue; // gone meanwhile
    }
    const dir = args.find((a) => a.startsWith('--user-data-dir='));
    const namesProfile = dir && profile && realPath(dir.slice('--user-data-dir='.length)) === profile;
    const fromOurPrefix = /chrom/.test(path.basename(exe)) && env.includes(ourPrefix);
    if (namesProfile || fromOurPrefix) found.push(Number(pid));
  }
  return found;
}
function realPath(p) {
  try {
    return fs.realpathSync(p);
  } catch {
    return null;
  }
}

const press = (win, keys) => {
  x('xdotool', ['windowactivate', '--sync', String(win)]);
  x('xdotool', ['key', '--clearmodifiers', '--delay', '150', ...keys]);
};

test('the browser\'s own commands leave the window as it is, and the page\'s shortcuts reach the page', { timeout: TIMEOUT }, async () => {
  const app = await startWithSession();
  try {
    const { win } = app;
    x('xdotool', ['windowactivate', '--sync', String(win)]);
    // The pointer rests outside the window, so no hover changes its picture.
    x('xdotool', ['mousemove', '1590', '990']);
    await delay(1500);
    const windowsBefore = managedWindows();
    const before = picture(win);

    // A tab of one pane: Ctrl+N and Ctrl+P are the pane shortcuts of split tabs only, so here
    // nothing of the page acts, and nothing of the browser may act either.
    press(win, ['ctrl+n', 'ctrl+p', 'ctrl+shift+n', 'ctrl+h', 'ctrl+j', 'ctrl+u', 'F12', 'ctrl+shift+i', 'ctrl+plus', 'ctrl+plus', 'ctrl+minus', 'ctrl+minus', 'ctrl+minus']);
    // Nothing is to come: what the browser opens shows within a second or two.
    await delay(4000);
    const added = [...managedWindows()].filter((id) => !windowsBefore.has(id)).map((id) => `${id} "${titleOf(id)}"`);
    assert.deepEqual(added, [], 'no window opened');
    assert.equal(Number(x('xdotool', ['getactivewindow'])), win, 'the program\'s window keeps the focus');
    const share = changedShare(before, picture(win));
    assert.ok(share < 0.02, `the window looks as before (a print preview or a zoom changes most of it): ${(share * 100).toFixed(1)}% of its pixels changed`);
    assert.deepEqual(fs.readdirSync(path.join(root, 'single')), [], 'no folder in a tab of one pane');

    // The page's own shortcuts: Ctrl+Tab goes to the split tab, where Ctrl+N makes a new folder.
    press(win, ['ctrl+Tab']);
    await waitFor(() => titleOf(win) === 'left - Tarvok', 30000, 'Ctrl+Tab shows the next tab');
    press(win, ['ctrl+n']);
    await waitFor(() => fs.readdirSync(path.join(root, 'left')).length === 1, 30000, 'Ctrl+N made a folder in the active pane');
    assert.deepEqual(fs.readdirSync(path.join(root, 'left')), ['新建文件夹']);
    assert.deepEqual([...managedWindows()].filter((id) => !windowsBefore.has(id)), [], 'still no other window');
  } finally {
    await endProgram(app);
  }
});

// The program ends as a person ends it, by the page's own close button at the window's top right;
// it ends its browser with it.
async function endProgram(app) {
  try {
    const geometry = Object.fromEntries(x('xdotool', ['getwindowgeometry', '--shell', String(app.win)]).split('\n').map((l) => l.split('=')));
    x('xdotool', ['mousemove', String(Number(geometry.X) + Number(geometry.WIDTH) - 22), String(Number(geometry.Y) + 16), 'click', '1']);
  } catch {
    // the window is gone already
  }
  const ended = await Promise.race([app.exited.then(() => true), delay(30000).then(() => false)]);
  if (!ended) {
    app.child.kill('SIGKILL');
    await app.exited;
  }
  await waitFor(() => browserProcesses().length === 0, 30000, 'the program ended its browser').catch((e) => {
    for (const pid of browserProcesses()) process.kill(pid, 'SIGKILL');
    throw e;
  });
  assert.ok(ended, `the page's close button ended the program\n${app.output()}`);
}

// Which key presses lose the browser's default action in the page: a key event the page itself
// sends runs no browser command, but whether it was cancelled shows which keys the page keeps from
// the browser. Text fields keep their editing keys; the system's keys and the menu key are left.
test('the page cancels the browser\'s commands and keeps the editing keys of text fields', { timeout: TIMEOUT }, async () => {
  const app = await tarvok.start();
  const browser = await tarvok.browser();
  const page = await browser.open(await app.waitForUrl(0));
  await page.waitForSelector('[data-page="main"][data-startup="done"]', { timeout: 60000 });
  const cases = [
    // key, code, modifiers, cancelled (the same in a text field and outside)
    ['n', 'KeyN', 'ctrl', true], ['N', 'KeyN', 'ctrl shift', true], ['p', 'KeyP', 'ctrl', true],
    ['h', 'KeyH', 'ctrl', true], ['j', 'KeyJ', 'ctrl', true], ['u', 'KeyU', 'ctrl', true],
    ['s', 'KeyS', 'ctrl', true], ['o', 'KeyO', 'ctrl', true], ['f', 'KeyF', 'ctrl', true], ['r', 'KeyR', 'ctrl', true],
    ['+', 'Equal', 'ctrl shift', true], ['-', 'Minus', 'ctrl', true], ['0', 'Digit0', 'ctrl', true],
    ['I', 'KeyI', 'ctrl shift', true], ['C', 'KeyC', 'ctrl shift', true], ['Delete', 'Delete', 'ctrl shift', true],
    ['Tab', 'Tab', 'ctrl', true], ['PageDown', 'PageDown', 'ctrl', true],
    ['F12', 'F12', '', true], ['F5', 'F5', '', true], ['F7', 'F7', '', true], ['F11', 'F11', '', true],
    ['Escape', 'Escape', 'shift', true], ['f', 'KeyF', 'alt', true], ['ArrowLeft', 'ArrowLeft', 'alt', true],
    // a layout that writes another letter at the place of N
    ['т', 'KeyN', 'ctrl', true],
    // editing keys
    ['a', 'KeyA', 'ctrl', false], ['c', 'KeyC', 'ctrl', false], ['v', 'KeyV', 'ctrl', false], ['x', 'KeyX', 'ctrl', false],
    ['z', 'KeyZ', 'ctrl', false], ['y', 'KeyY', 'ctrl', false], ['Z', 'KeyZ', 'ctrl shift', false], ['V', 'KeyV', 'ctrl shift', false],
    ['ArrowLeft', 'ArrowLeft', 'ctrl shift', false], ['Backspace', 'Backspace', 'ctrl', false], ['Home', 'Home', 'ctrl', false],
    ['a', 'KeyA', '', false], ['Enter', 'Enter', '', false], ['ArrowDown', 'ArrowDown', 'alt', false],
    // AltGr, the system's close, the menu key
    ['@', 'KeyQ', 'ctrl alt', false], ['F4', 'F4', 'alt', false], ['F10', 'F10', 'shift', false],
  ];
  const outcome = await page.evaluate((list) => {
    const input = document.querySelector('.search-input');
    const at = [document.body, input];
    const got = [];
    for (const [key, code, mods] of list) {
      got.push(at.map((target) => {
        const ev = new KeyboardEvent('keydown', {
          key, code, bubbles: true, cancelable: true,
          ctrlKey: mods.includes('ctrl'), shiftKey: mods.includes('shift'), altKey: mods.includes('alt'),
        });
        target.dispatchEvent(ev);
        return ev.defaultPrevented;
      }));
    }
    return got;
  }, cases);
  // The page's own shortcuts cancel their keys too (Ctrl+A selects all files outside text fields,
  // Escape and Enter act on the panes): only the keys that act in neither place are compared there.
  const pageTakes = new Set(['ctrl a', 'ctrl c', 'ctrl v', 'ctrl x', 'ctrl z', 'Enter', 'a']);
  const wrong = [];
  cases.forEach(([key, , mods, cancelled], i) => {
    const [outside, inText] = outcome[i];
    const name = mods ? `${mods} ${key}` : key;
    if (inText !== cancelled) wrong.push(`${name} in a text field: ${inText ? 'cancelled' : 'left'}`);
    if (!pageTakes.has(name) && outside !== cancelled) wrong.push(`${name}: ${outside ? 'cancelled' : 'left'}`);
  });
  assert.deepEqual(wrong, []);

  // A real Ctrl+A still selects the text of a field, and a Ctrl and wheel turn zooms nothing.
  await page.click('.search-input');
  await page.keyboard.type('abc');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('x');
  assert.equal(await page.inputValue('.search-input'), 'x');
  const wheel = await page.evaluate(() => {
    const ev = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(wheel, true, 'Ctrl and the wheel are cancelled');
});

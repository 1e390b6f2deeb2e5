// The system page's default-opener row against the real Tarvok.exe: the switch and the scope
// boxes change the registration in the prefix's registry (read back with the system's own
// registry tool and through the page method), and the row shows the state it left.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';

import { WINE, callOk as call, pageCall, pageFixture, tarvokExe, windowsPath } from './harness.mjs';

const TIMEOUT = 240000;
const tarvok = pageFixture();

const run = promisify(execFile);
const CLASS_KEYS = {
  dirs: 'HKCU\\Software\\Classes\\Directory\\shell\\open\\command',
  drives: 'HKCU\\Software\\Classes\\Drive\\shell\\open\\command',
  pc: 'HKCU\\Software\\Classes\\CLSID\\{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\shell\\open\\command',
};

// The default value of a key under the current user, or null when the key or the value is not there.
async function regDefault(key) {
  try {
    const { stdout } = await run(WINE, ['reg', 'query', key, '/ve'], { env: process.env });
    const m = /REG_(?:EXPAND_)?SZ[ \t]+(.*?)\r?$/m.exec(stdout);
    return m ? m[1] : null;
  } catch {
    return null;
  }
}

// Which scopes' class keys open with this program, read from the registry.
async function registeredScopes() {
  const ours = `"${windowsPath(tarvokExe())}" "%1"`.toLowerCase();
  const out = [];
  for (const [scope, key] of Object.entries(CLASS_KEYS)) {
    const command = await regDefault(key);
    if (command !== null) {
      assert.equal(command.toLowerCase(), ours, `${scope}: a command of another program`);
      out.push(scope);
    }
  }
  return out;
}

async function until(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last.done) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last.seen)}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

describe('default-opener settings (real Tarvok.exe, headless Chromium)', () => {
  test('the switch and the scope boxes register and unregister the program', { timeout: TIMEOUT }, async () => {
    const { page } = await tarvok.open();
    await page.waitForSelector('[data-pane-path]', { timeout: 60000 });
    try {
      await page.click('[data-act="settings"]');
      await page.waitForSelector('[data-settings-dialog]');
      await page.click('[data-settings-page="system"]');
      const box = (scope) => `[data-settings-current] input[data-scope="${scope}"]`;
      const shown = () => page.evaluate(() => {
        const sw = document.querySelector('[data-switch="default-opener"]');
        const boxes = [...document.querySelectorAll('[data-settings-current] input[data-scope]')];
        return {
          on: sw.classList.contains('on'),
          text: sw.nextElementSibling.textContent.trim(),
          checked: boxes.filter((b) => b.checked).map((b) => b.dataset.scope),
          disabled: boxes.every((b) => b.disabled),
        };
      });
      // The registry, the page method and the row all come to the wanted state.
      const expectState = (scopes, enabled, what) => until(async () => {
        const seen = {
          registry: await registeredScopes(),
          method: await call(page, 'GetDefaultFileManagerScopes'),
          row: await shown(),
        };
        const done = same(seen.registry, enabled ? [...scopes].sort() : [])
          && same(seen.method, { scopes, enabled })
          && same(seen.row, { on: enabled, text: enabled ? '开' : '关', checked: [...scopes].sort(), disabled: !enabled });
        return { done, seen };
      }, what);

      await expectState(['dirs', 'drives'], false, 'off at first, folders and drives offered');

      await page.click('[data-switch="default-opener"]');
      await expectState(['dirs', 'drives'], true, 'registered for folders and drives');

      // Two boxes clicked in quick succession: the second builds on the first.
      await page.click(box('pc'));
      await page.click(box('dirs'));
      await expectState(['drives', 'pc'], true, 'This PC added and folders removed');

      await page.click(box('drives'));
      await expectState(['pc'], true, 'drives removed');
      // The toast shows for a few seconds only: it is watched for from the click on.
      const toastOf = (text) => page.waitForSelector(`[data-toast]:has-text("${text}")`);
      let toasted = toastOf('已取消全部集成范围，系统集成关闭');
      await page.click(box('pc'));
      await expectState([], false, 'the last scope removed turns it off');
      await toasted;

      // With no scope left the switch refuses to turn on, and nothing is registered.
      toasted = toastOf('请先勾选至少一个集成范围');
      await page.click('[data-switch="default-opener"]');
      await toasted;
      await expectState([], false, 'still off');
    } finally {
      await pageCall(page, 'SetDefaultFileManagerScopes', [false, []]);
    }
  });
});

// The fallback decoder install as the page calls it, against the real program in headless
// Chromium: the diagnosis of a file the fixture decoder fails on offers the plug-in's download by
// its failure rule, and the install method takes the diagnosis's plug-in folder and the action's
// address in that order, refusing what the plug-in's manifest does not vouch for and leaving the
// folder as it was when the download fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, describe, test } from 'node:test';

import { appDataDir, openBrowser, pageCall, removeSettings, scratchDir, startTarvok, tarvokExe, windowsPath } from './harness.mjs';

const TIMEOUT = 180000;
let opened = [];
afterEach(async () => {
  for (const thing of opened.reverse()) await thing.close().catch(() => {});
  opened = [];
  removeSettings();
});


// The program with the custom plug-in folder mode, and its main page.
async function customModePage() {
  removeSettings();
  fs.mkdirSync(path.join(appDataDir(), 'Corvane'), { recursive: true });
  fs.writeFileSync(path.join(appDataDir(), 'Corvane', 'settings.json'), JSON.stringify({ actionDirMode: 'custom' }));
  const app = await startTarvok({ keepSettings: true });
  opened.push({ close: () => app.stop() });
  const browser = await openBrowser();
  opened.push(browser);
  return browser.open(await app.waitForUrl(0));
}

describe('fallback decoder install (real Tarvok.exe, headless Chromium)', () => {
  test('a failed diagnosis offers the download; the install refuses what the manifest does not name',
    { timeout: TIMEOUT }, async () => {
      const dir = scratchDir('codecinst');
      opened.push({ close: async () => fs.rmSync(dir, { recursive: true, force: true }) });
      const listed = 'https://127.0.0.1:9/codec/tvk.zip';
      const pluginDir = path.join(dir, 'plugins', 'a-tvk');
      fs.mkdirSync(pluginDir, { recursive: true });
      const manifest = JSON.stringify({
        id: 'tvk', name: 'TVK', type: 'codec', cmd: 'codecfix.exe', exts: ['tvki'],
        onFail: [{
          match: 'UNSUPPORTED LAYER', kind: 'need-fallback', message: '需要兜底解码器',
          actions: [{ label: '下载兜底解码器', type: 'download', value: listed, sha256: 'a'.repeat(64) }],
        }],
      });
      fs.writeFileSync(path.join(pluginDir, 'plugin.json'), manifest);
      fs.copyFileSync(path.join(path.dirname(tarvokExe()), 'fixtures', 'codecfix.exe'), path.join(pluginDir, 'codecfix.exe'));
      fs.writeFileSync(path.join(dir, 'pic.tvki'), 'TVKI fail 4 4 1 2 3\n');
      const page = await customModePage();

      const d = await pageCall(page, 'CodecDiagnose', [windowsPath(path.join(dir, 'pic.tvki')), windowsPath(path.join(dir, 'plugins'))]);
      assert.equal(d.ok, true, d.message);
      const diag = JSON.parse(d.result);
      assert.equal(diag.kind, 'need-fallback');
      assert.equal(diag.providerDir.toLowerCase(), windowsPath(pluginDir).toLowerCase());
      assert.deepEqual(diag.actions, [{ label: '下载兜底解码器', type: 'download', value: listed }]);

      for (const [address, msg] of [
        ['http://127.0.0.1:9/codec/tvk.zip', '非法下载地址：http://127.0.0.1:9/codec/tvk.zip'],
        ['https://127.0.0.1:9/codec/other.zip', '插件清单里没有这个下载地址：https://127.0.0.1:9/codec/other.zip'],
      ]) {
        const r = await pageCall(page, 'CodecInstallPackage', [diag.providerDir, address]);
        assert.equal(r.ok, true, r.message);
        assert.deepEqual(JSON.parse(r.result), { ok: false, msg });
      }
      // The listed address is fetched; nothing listens on that port, so the download fails.
      const r = await pageCall(page, 'CodecInstallPackage', [diag.providerDir, diag.actions[0].value]);
      assert.equal(r.ok, true, r.message);
      const reply = JSON.parse(r.result);
      assert.equal(reply.ok, false);
      assert.match(reply.msg, /^下载失败（检查网络\/更新源可达性）：/);
      assert.deepEqual(fs.readdirSync(pluginDir).sort(), ['codecfix.exe', 'plugin.json']);
      assert.equal(fs.readFileSync(path.join(pluginDir, 'plugin.json'), 'utf8'), manifest);
    });
});

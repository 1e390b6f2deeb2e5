// The fallback decoder install as the page calls it, against the real program in headless
// Chromium and a local HTTPS server: a codec plug-in whose failure rule offers a download action
// of a label, the type and an address, and whose decoder writes no picture; the diagnosis offers
// the download, the install method takes the diagnosis's plug-in folder and the action's address
// in that order, refuses what the plug-in's manifest does not name, and the package that it
// installs (the decoder's file alone) decodes the picture at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { callOk as call, freshSettings, pageFixture, removeSettings, tarvokExe, windowsPath } from './harness.mjs';
import { localHttps, serveFile } from './local_https.mjs';
import { zipBytes } from './zipfile.mjs';

const TIMEOUT = 240000;
const fixture = (name) => path.join(path.dirname(tarvokExe()), 'fixtures', name);
const tarvok = pageFixture();
let https;

before(async () => {
  https = await localHttps('codecinst');
});
after(async () => {
  if (https) await https.close();
  removeSettings();
});
afterEach(removeSettings);

// The program with the custom plug-in folder mode, and its main page.
async function customModePage() {
  freshSettings({ actionDirMode: 'custom' });
  return (await tarvok.open({ keepSettings: true })).page;
}

describe('fallback decoder install (real Tarvok.exe, headless Chromium, local HTTPS)', () => {
  test('a failed diagnosis offers the download; the install takes only the listed address and then decodes',
    { timeout: TIMEOUT }, async () => {
      const dir = tarvok.scratch('codecinst');
      const base = https.serve().base;
      const listed = `${base}/codec/tvk.zip`;
      serveFile(path.join(https.www, 'codec', 'tvk.zip'), zipBytes({ 'bin/decoder.exe': fs.readFileSync(fixture('codecfix.exe')) }));
      const pluginDir = path.join(dir, 'plugins', 'a-tvk');
      fs.mkdirSync(path.join(pluginDir, 'bin'), { recursive: true });
      const manifest = JSON.stringify({
        id: 'tvk', name: 'TVK', type: 'codec', cmd: 'bin\\decoder.exe', exts: ['tvki'],
        onFail: [{
          match: '读取解码产物失败', kind: 'need-fallback', message: '需要兜底解码器',
          actions: [{ label: '下载兜底解码器', type: 'download', value: listed }],
        }],
      });
      fs.writeFileSync(path.join(pluginDir, 'plugin.json'), manifest);
      // The decoder the plug-in has now ends well but writes nothing.
      fs.copyFileSync(fixture('argdump.exe'), path.join(pluginDir, 'bin', 'decoder.exe'));
      const pic = windowsPath(path.join(dir, 'pic.tvki'));
      fs.writeFileSync(path.join(dir, 'pic.tvki'), 'TVKI png 4 4 1 2 3\n');
      const root = windowsPath(path.join(dir, 'plugins'));
      const page = await customModePage();

      const diag = JSON.parse(await call(page, 'CodecDiagnose', [pic, root]));
      assert.equal(diag.kind, 'need-fallback', diag.raw);
      assert.equal(diag.providerDir.toLowerCase(), windowsPath(pluginDir).toLowerCase());
      assert.deepEqual(diag.actions, [{ label: '下载兜底解码器', type: 'download', value: listed }]);

      for (const [address, msg] of [
        [listed.replace('https:', 'http:'), `非法下载地址：${listed.replace('https:', 'http:')}`],
        [`${base}/codec/other.zip`, `插件清单里没有这个下载地址：${base}/codec/other.zip`],
      ]) assert.deepEqual(JSON.parse(await call(page, 'CodecInstallPackage', [diag.providerDir, address])), { ok: false, msg });

      assert.deepEqual(JSON.parse(await call(page, 'CodecInstallPackage', [diag.providerDir, diag.actions[0].value])),
        { ok: true, msg: '解码器兜底安装完成' });
      assert.deepEqual(fs.readFileSync(path.join(pluginDir, 'bin', 'decoder.exe')), fs.readFileSync(fixture('codecfix.exe')));
      assert.equal(fs.readFileSync(path.join(pluginDir, 'plugin.json'), 'utf8'), manifest);
      const again = JSON.parse(await call(page, 'CodecDiagnose', [pic, root]));
      assert.equal(again.ok, true, again.raw);
      assert.match(await call(page, 'GetCodecImage', [pic, root]), /^data:image\/png;base64,/);
    });
});

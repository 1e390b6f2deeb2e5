import { describe, expect, it } from 'vitest';
import { crumbsOf } from './crumbs.js';
import { base64UrlOfText } from './openChain.js';

describe('breadcrumbs', () => {
  it.each([
    ['', [['主页', '']]],
    ['C:\\Users\\me', [['C:', 'C:\\'], ['Users', 'C:\\Users'], ['me', 'C:\\Users\\me']]],
    ['\\\\srv\\share\\docs', [['\\\\srv', '\\\\srv'], ['share', '\\\\srv\\share'], ['docs', '\\\\srv\\share\\docs']]],
    ['\\\\', [['网络', '::{208D2C60-3AEA-1069-A2D7-08002B30309D}']]],
    ['::{208D2C60-3AEA-1069-A2D7-08002B30309D}', [['网络', '::{208D2C60-3AEA-1069-A2D7-08002B30309D}']]],
    ['mtp://dev1/Internal%20storage/DCIM/', [['设备', 'mtp://dev1/'], ['Internal storage', 'mtp://dev1/Internal%20storage/'], ['DCIM', 'mtp://dev1/Internal%20storage/DCIM/']]],
    ['webdav://nas/a/b', [['nas', 'webdav://nas/'], ['a', 'webdav://nas/a'], ['b', 'webdav://nas/a/b']]],
    // The names of WebDAV servers and plug-ins are shown as they stand: "%25" is three characters.
    ['webdav://nas/50%25 off/a%20b', [['nas', 'webdav://nas/'], ['50%25 off', 'webdav://nas/50%25 off'], ['a%20b', 'webdav://nas/50%25 off/a%20b']]],
    ['extfs://zip', [['压缩包', 'extfs://zip']]],
    ['/usr/lib', [['usr', '/usr'], ['lib', '/usr/lib']]],
    ['/', [['/', '/']]],
  ])('%s', (path, want) => {
    expect(crumbsOf(path).map((c) => [c.label, c.path])).toEqual(want);
  });

  it('puts an archive after the crumbs of the folder that holds it', () => {
    const enc = base64UrlOfText('D:\\备份\\包.zip');
    const root = `extfs://zip/${enc}/`;
    expect(crumbsOf(`${root}sub/50%25 off`).map((c) => [c.label, c.path])).toEqual([
      ['D:', 'D:\\'], ['备份', 'D:\\备份'], ['包.zip', root], ['sub', `extfs://zip/${enc}/sub`],
      ['50%25 off', `extfs://zip/${enc}/sub/50%25 off`],
    ]);
  });
});

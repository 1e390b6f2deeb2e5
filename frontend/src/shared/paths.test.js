import { describe, expect, it } from 'vitest';
import {
  NETWORK_FOLDER, baseNameOf, cleanPath, pathKey, driveBreadcrumb, parentPathOf, isVirtualPath,
  isMtpPath, mtpDeviceId, mtpRootOf, mtpElementsOf, decodePathElement, decodeExtFsSource,
} from './paths.js';
import { deviceLabelOf, rebuildDeviceLabels } from './devices.js';

// Unpadded URL-safe Base64 of the UTF-8 text, as "extfs://" paths carry their source.
const src = (text) => Buffer.from(text, 'utf8').toString('base64url');

describe('parent path', () => {
  it.each([
    ['', null],
    ['/', null],
    ['C:', null],
    ['C:\\', null],
    ['c:/', null],
    ['C:\\Users', 'C:\\'],
    ['C:\\Users\\me\\', 'C:\\Users'],
    ['C:/Users/me', 'C:/Users'],
    ['\\\\nas', NETWORK_FOLDER],
    ['\\\\nas\\', NETWORK_FOLDER],
    ['\\\\nas\\share', '\\\\nas'],
    ['\\\\nas\\share\\docs', '\\\\nas\\share'],
    ['//nas/share', '//nas'],
    ['webdav://box', null],
    ['webdav://box/', null],
    ['webdav://box/a', 'webdav://box/'],
    ['webdav://box/a/b/', 'webdav://box/a'],
    ['mtp://dev1', null],
    ['mtp://dev1/', null],
    ['mtp://dev1/DCIM', 'mtp://dev1/'],
    ['MTP://dev1/DCIM/Camera/', 'mtp://dev1/DCIM/'],
    ['mtp://dev1/a/b/c', 'mtp://dev1/a/b/'],
    [`extfs://zip/${src('D:\\pack\\a.zip')}`, 'D:\\pack'],
    [`extfs://zip/${src('D:\\a.zip')}/`, 'D:\\'],
    [`extfs://ftp/${src('ftp://host/')}`, null],
    [`extfs://zip/${src('D:\\a.zip')}/sub`, `extfs://zip/${src('D:\\a.zip')}`],
    [`extfs://zip/${src('D:\\a.zip')}/sub/inner/`, `extfs://zip/${src('D:\\a.zip')}/sub`],
    ['extfs://zip/%%%', null],
    ['extfs://zip', null],
    [NETWORK_FOLDER, null],
    ['relative', null],
    ['/home/me', '/home'],
    ['/home', null],
  ])('%j climbs to %j', (path, parent) => {
    expect(parentPathOf(path)).toBe(parent);
  });

  it('climbs from a deep folder to the drive root and then stops', () => {
    const seen = [];
    for (let p = 'D:\\a\\b\\c'; p != null; p = parentPathOf(p)) seen.push(p);
    expect(seen).toEqual(['D:\\a\\b\\c', 'D:\\a\\b', 'D:\\a', 'D:\\']);
  });
});

describe('base name and comparison key', () => {
  it.each([
    ['C:\\Users\\me\\', 'me'], ['C:\\', 'C:'], ['plain', 'plain'], ['/a/b//', 'b'], ['\\\\nas\\share', 'share'], ['', ''],
  ])('base name of %j is %j', (path, name) => {
    expect(baseNameOf(path)).toBe(name);
  });

  it('treats spellings of one folder alike', () => {
    expect(new Set(['C:\\Users\\Me\\', 'c:/users/me', 'C:/USERS/ME//'].map(pathKey))).toEqual(new Set(['c:/users/me']));
    expect(pathKey('\\\\Nas\\Share')).toBe('//nas/share');
  });
});

describe('drive breadcrumb', () => {
  it('gives the drive and every folder with its accumulated path', () => {
    expect(driveBreadcrumb('c:\\Users\\me\\')).toEqual([
      { label: 'C:', path: 'C:\\' },
      { label: 'Users', path: 'C:\\Users' },
      { label: 'me', path: 'C:\\Users\\me' },
    ]);
    expect(driveBreadcrumb('D:')).toEqual([{ label: 'D:', path: 'D:\\' }]);
    expect(driveBreadcrumb('D:/x/y')[2]).toEqual({ label: 'y', path: 'D:\\x\\y' });
  });

  it.each([['\\\\nas\\share'], ['mtp://dev/a'], [''], ['::{abc}']])('is empty for %j', (path) => {
    expect(driveBreadcrumb(path)).toEqual([]);
  });
});

describe('device and virtual paths', () => {
  it('splits device paths into id, root and decoded elements', () => {
    const p = 'Mtp://SID-123/Internal%20storage/DCIM/%E0%A4%A/照片';
    expect(isMtpPath(p)).toBe(true);
    expect(mtpDeviceId(p)).toBe('SID-123');
    expect(mtpRootOf(p)).toBe('mtp://SID-123/');
    expect(mtpElementsOf(p)).toEqual(['Internal storage', 'DCIM', '%E0%A4%A', '照片']);
    expect(mtpElementsOf('mtp://dev')).toEqual([]);
    expect(isMtpPath('C:\\mtp://x')).toBe(false);
    expect(decodePathElement('a%2Fb')).toBe('a/b');
  });

  it('labels devices from the drive list and calls unknown ones "设备"', () => {
    rebuildDeviceLabels([
      { letter: 'C', label: 'System', path: '' },
      { isDevice: true, path: 'mtp://Phone-A/', label: '我的手机' },
      { isDevice: true, path: 'mtp://cam/', label: '' },
    ]);
    expect(deviceLabelOf('MTP://phone-a/DCIM')).toBe('我的手机');
    expect(deviceLabelOf('mtp://cam/x')).toBe('便携设备');
    expect(deviceLabelOf('mtp://other/')).toBe('设备');
    rebuildDeviceLabels([]);
    expect(deviceLabelOf('mtp://Phone-A/')).toBe('设备');
  });

  it('recognises virtual shell folders and decodes plug-in sources', () => {
    expect(isVirtualPath(NETWORK_FOLDER)).toBe(true);
    expect(isVirtualPath('C:\\::{x}')).toBe(false);
    expect(decodeExtFsSource(src('sftp://用户@host/'))).toBe('sftp://用户@host/');
    expect(decodeExtFsSource('@@')).toBeNull();
  });
});

describe('clean path', () => {
  it.each([
    ['C:\\a\\..\\b\\', 'C:\\b'],
    ['C:\\Temp\\x\\..', 'C:\\Temp'],
    ['C:\\Temp\\.\\sub\\.', 'C:\\Temp\\sub'],
    ['c:/Users//me/./docs/', 'c:\\Users\\me\\docs'],
    ['C:\\a\\..\\..\\..', 'C:\\'],
    ['C:\\..', 'C:\\'],
    ['C:\\', 'C:\\'],
    ['C:/', 'C:\\'],
    ['d:', 'D:\\'],
    ['C:\\a b\\..\\项目 计划', 'C:\\项目 计划'],
    ['C:\\a\\...\\b', 'C:\\a\\...\\b'], // not a "." or ".." element
    ['\\\\nas\\share\\docs\\..\\pics', '\\\\nas\\share\\pics'],
    ['\\\\nas\\share\\..\\..', '\\\\nas\\share'],
    ['//nas/share/a/', '\\\\nas\\share\\a'],
    ['\\\\nas', '\\\\nas'],
    ['\\\\nas\\', '\\\\nas\\'],
    ['\\\\?\\C:\\a\\..', '\\\\?\\C:\\a\\..'],
    ['C:a\\..', 'C:a\\..'],
    ['sub\\..', 'sub\\..'],
    [NETWORK_FOLDER, NETWORK_FOLDER],
    ['mtp://dev1/DCIM/../x', 'mtp://dev1/DCIM/../x'],
    ['webdav://box/a/..', 'webdav://box/a/..'],
    ['shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}', 'shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}'],
  ])('%j cleans to %j', (path, cleaned) => {
    expect(cleanPath(path)).toBe(cleaned);
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { useStorage } from './storage.js';
import {
  sortFolderKey, takesPartInSortMemory, rememberedSortFor, rememberSortFor, sortFor, defaultSortFor, KEY_SORT_BY_DIR,
} from './sortMemory.js';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => { data.set(k, String(v)); } };
}

const stored = (s) => JSON.parse(s.getItem(KEY_SORT_BY_DIR));

describe('folders taking part in the sort memory', () => {
  it.each([
    ['C:\\Users', true], ['d:/data', true], ['E:', true], ['\\\\nas\\share', true],
    ['mtp://phone/DCIM', false], ['webdav://srv/a', false], ['extfs://ftp/abc', false],
    ['::{208D2C60-3AEA-1069-A2D7-08002B30309D}', false], ['', false], ['relative\\dir', false],
  ])('%j: %s', (path, yes) => {
    expect(takesPartInSortMemory(path)).toBe(yes);
  });

  it.each([
    ['C:/Users/Me/', 'c:\\users\\me'], ['E:', 'e:\\'], ['E:\\\\', 'e:\\'], ['\\\\NAS\\Share\\', '\\\\nas\\share'],
  ])('key of %j is %j', (path, key) => {
    expect(sortFolderKey(path)).toBe(key);
  });
});

describe('remembered sort per folder', () => {
  let s;
  beforeEach(() => { s = memoryStorage(); useStorage(s); });

  it('reads back what was remembered, under the folder key whatever the spelling', () => {
    rememberSortFor('C:\\Work\\', 'size', true);
    expect(rememberedSortFor('c:/work')).toEqual({ key: 'size', desc: true });
    expect(stored(s)).toEqual({ 'c:\\work': 'size:1' });
    rememberSortFor('mtp://phone/x', 'size', true);
    expect(Object.keys(stored(s))).toEqual(['c:\\work']);
  });

  it.each([
    ['modified:0', { key: 'modified', desc: false }], ['ext:1', { key: 'ext', desc: true }],
    ['type:1', null], ['name', null], [42, null],
  ])('stored value %j reads as %j', (value, expected) => {
    useStorage(memoryStorage({ [KEY_SORT_BY_DIR]: JSON.stringify({ 'c:\\a': value }) }));
    expect(rememberedSortFor('C:\\a')).toEqual(expected);
  });

  it.each([
    ['C:\\Users\\me\\Downloads', { key: 'modified', desc: true }],
    ['D:\\下载', { key: 'modified', desc: true }],
    ['\\\\nas\\share\\下載\\', { key: 'modified', desc: true }],
    ['C:\\Users\\me\\Downloads\\old', { key: 'name', desc: false }],
    ['', { key: 'name', desc: false }],
  ])('default for %j is %j', (path, expected) => {
    expect(defaultSortFor(path)).toEqual(expected);
    expect(sortFor(path)).toEqual(expected);
  });

  it('prefers a remembered sort over the download-folder default', () => {
    rememberSortFor('C:\\Downloads', 'name', false);
    expect(sortFor('C:\\Downloads')).toEqual({ key: 'name', desc: false });
  });

  it('drops the oldest folder when the 513th is remembered', () => {
    for (let i = 0; i < 512; i++) rememberSortFor(`C:\\d${i}`, 'size', false);
    expect(Object.keys(stored(s))).toHaveLength(512);
    rememberSortFor('C:\\d0', 'size', true); // a changed folder counts as newest again
    rememberSortFor('C:\\new', 'ext', false);
    const keys = Object.keys(stored(s));
    expect(keys).toHaveLength(512);
    expect(keys).not.toContain('c:\\d1');
    expect(keys.slice(-2)).toEqual(['c:\\d0', 'c:\\new']);
  });

  it('ignores a storage that refuses writes and an unreadable stored object', () => {
    useStorage({ getItem: () => '{not json', setItem() { throw new Error('quota'); } });
    expect(() => rememberSortFor('C:\\a', 'size', true)).not.toThrow();
    expect(sortFor('C:\\a')).toEqual({ key: 'name', desc: false });
  });
});

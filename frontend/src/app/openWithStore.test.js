import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const { useStorage } = await import('../shared/storage.js');
const { menuPrefs } = await import('../shared/prefs.js');
const store = await import('./openWithStore.js');
const { menuRegistries } = await import('./menuRegistries.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

const TXT = { name: 'a.txt', path: 'C:\\d\\a.txt', isDir: false };
const TXT2 = { name: 'b.TXT', path: '\\\\srv\\share\\b.TXT', isDir: false };

beforeEach(() => {
  vi.clearAllMocks();
  menuPrefs.native = false;
  useStorage(memoryStorage({ 'cv-openwith-always': '1', 'cv-openwith-disabled': JSON.stringify(['c:\\off\\off.exe', 3]) }));
  store.openWithStore.apps = [];
  store.openWithStore.loaded = false;
  store.openWithStore.custom = [];
  menuRegistries.openWith = new Map();
});

describe('open-with store', () => {
  it('loads the system list once for concurrent callers and lower-cases extensions', async () => {
    let release;
    svc.GetOpenWithApps.mockImplementation(() => new Promise((r) => { release = r; }));
    const a = store.loadOpenWithApps();
    const b = store.loadOpenWithApps();
    release([{ exe: 'C:\\v.exe', name: 'V', exts: ['.TXT'] }]);
    expect(await a).toBe(await b);
    expect(svc.GetOpenWithApps).toHaveBeenCalledTimes(1);
    expect(store.openWithStore.apps[0].exts).toEqual(['.txt']);
    await store.loadOpenWithApps();
    expect(svc.GetOpenWithApps).toHaveBeenCalledTimes(1);
    svc.GetOpenWithApps.mockRejectedValueOnce(new Error('x'));
    await store.loadOpenWithApps(true);
    expect(store.openWithStore.apps).toEqual([]);
  });

  it.each([
    ['files on drives and shares', [TXT, TXT2], false, true],
    ['a folder among the targets', [TXT, { ...TXT, isDir: true }], false, false],
    ['a device path', [{ ...TXT, path: 'mtp://dev/a.txt' }], false, false],
    ['a class path', [{ ...TXT, path: '::{20D04FE0}' }], false, false],
    ['no targets', [], false, false],
  ])('offers the submenu for %s', (_, targets, shift, offered) => {
    expect(store.openWithOffered(targets, shift)).toBe(offered);
  });

  it('needs Shift unless always show is on, and never with the native menu', () => {
    useStorage(memoryStorage());
    expect(store.openWithOffered([TXT], false)).toBe(false);
    expect(store.openWithOffered([TXT], true)).toBe(true);
    menuPrefs.native = true;
    expect(store.openWithOffered([TXT], true)).toBe(false);
  });

  it('builds both groups with unique labels and launches with every target', async () => {
    store.openWithStore.loaded = true;
    store.openWithStore.apps = [
      { exe: 'C:\\v\\v.exe', name: 'Viewer', args: '"%1"', exts: ['.txt'], icon: 'iVBOR' },
      { exe: 'C:\\Off\\off.exe', name: 'Off', exts: ['.txt'] },
      { exe: 'C:\\h.exe', name: 'Hidden', hidden: true, exts: ['.txt'] },
      { exe: 'C:\\md.exe', name: 'Md', exts: ['.md'] },
    ];
    store.openWithStore.custom = [
      { name: 'Viewer', exe: 'D:\\my.exe', args: '-x', enabled: true, exts: null },
      { name: ' ', exe: 'D:\\n.exe', enabled: true, exts: ['.TXT'] },
      { name: 'Off', exe: 'D:\\off.exe', enabled: false },
      { name: 'Md only', exe: 'D:\\md.exe', enabled: true, exts: ['.md'] },
    ];
    const children = store.openWithChildren([TXT, TXT2], false, vi.fn());
    expect(children.map((c) => c.label)).toEqual(['Viewer', '', 'Viewer (2)', '未命名程序']);
    expect(children[1].disabled).toBe(true);
    expect(children[2].hint).toBe('D:\\my.exe');
    await menuRegistries.openWith.get('Viewer (2)')();
    expect(svc.LaunchOpenWith).toHaveBeenCalledWith('D:\\my.exe', '-x', ['C:\\d\\a.txt', '\\\\srv\\share\\b.TXT']);

    useStorage(memoryStorage({ 'cv-openwith-always': '1', 'cv-openwith-custom-first': '1' }));
    expect(store.openWithChildren([TXT], false, vi.fn()).map((c) => c.label)).toEqual(['Viewer', '未命名程序', '', 'Viewer (2)', 'Off']);

    const toast = vi.fn();
    svc.LaunchOpenWith.mockRejectedValueOnce(new Error('程序不存在: C:\\v\\v.exe'));
    await menuRegistries.openWith.get('Viewer (2)')();
    expect(toast).not.toHaveBeenCalled();
    store.openWithChildren([TXT], false, toast);
    svc.LaunchOpenWith.mockRejectedValueOnce(new Error('程序不存在: C:\\v\\v.exe'));
    await menuRegistries.openWith.get('Viewer (2)')();
    expect(toast).toHaveBeenCalledWith('程序不存在: C:\\v\\v.exe');
  });

  it.each([
    ['*.TXT; md，.Md , *.log', ['.txt', '.md', '.log']],
    ['* . .* a/b', []],
  ])('parses typed extensions %s', (text, exts) => {
    expect(store.parseExtText(text)).toEqual(exts);
  });
});

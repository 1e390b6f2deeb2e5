import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createDirIconStore, folderIconKey, PICTURE_LIMIT } from './dirIcons.js';
import { createDirIconDialog } from '../diricons/dirIconDialog.js';

function fakeService() {
  return {
    GetDirIcons: vi.fn(async () => ({})),
    CheckDirIconWritable: vi.fn(async () => ({ writable: true, reason: '' })),
    GetDirIconTarget: vi.fn(),
    SetDirIcon: vi.fn(async () => null),
    ReadFileBase64: vi.fn(),
  };
}

let service;
let store;
beforeEach(() => {
  service = fakeService();
  store = createDirIconStore({ service });
});

describe('folder keys and lookups', () => {
  it.each([
    ['C:/Data/', 'c:\\data'],
    ['D:', 'd:\\'],
    ['E:\\\\', 'e:\\'],
    ['\\\\Srv\\Share\\', '\\\\srv\\share'],
  ])('%s -> %s', (path, key) => expect(folderIconKey(path)).toBe(key));

  it('finds a child by its lower-cased name under its parent and passes only image data URLs', async () => {
    service.GetDirIcons.mockResolvedValue({
      Photos: 'data:image/png;base64,AAAA',
      Evil: 'data:text/html,<script>alert(1)</script>',
      Odd: 'javascript:alert(1)',
      '': 'data:image/png;base64,BBBB',
    });
    const before = store.revision.value;
    await store.loadFolderIcons('C:\\Data\\');
    expect(store.revision.value).toBe(before + 1);
    expect(store.customFolderIcon('c:/data/PHOTOS')).toBe('data:image/png;base64,AAAA');
    expect(store.customFolderIcon('C:\\Data\\Evil')).toBe('');
    expect(store.customFolderIcon('C:\\Data\\Odd')).toBe('');
    expect(store.customFolderIcon('C:\\Data\\')).toBe('');
    expect(store.customFolderIcon('Photos')).toBe('');
    expect(store.customFolderIcon('C:\\Other\\Photos')).toBe('');
  });

  it('keeps 64 folders, the oldest out first, and a reloaded folder counts as new', async () => {
    service.GetDirIcons.mockImplementation(async (dir) => ({ A: `data:image/png;base64,${dir.length}` }));
    for (let i = 0; i < 64; i++) await store.loadFolderIcons(`C:\\f${i}`);
    await store.loadFolderIcons('C:\\f0'); // moves to the newest place
    await store.loadFolderIcons('C:\\f64');
    expect(store.folderCount()).toBe(64);
    expect(store.customFolderIcon('C:\\f0\\A')).not.toBe('');
    expect(store.customFolderIcon('C:\\f1\\A')).toBe('');
    expect(store.customFolderIcon('C:\\f64\\A')).not.toBe('');
  });

  it('keeps what it had when the native call fails, and the writability says why not', async () => {
    service.GetDirIcons.mockResolvedValueOnce({ A: 'data:image/png;base64,AA' }).mockRejectedValueOnce(new Error('x'));
    await store.loadFolderIcons('C:\\d');
    await store.loadFolderIcons('C:\\d');
    expect(store.customFolderIcon('C:\\d\\a')).toBe('data:image/png;base64,AA');
    service.CheckDirIconWritable.mockRejectedValueOnce(new Error('拒绝访问'));
    await store.checkFolderIconWritable('C:\\d');
    expect(store.currentFolderWritable.value).toEqual({ writable: false, reason: '拒绝访问' });
  });
});

describe('writability after listings', () => {
  it('a folder is checked on its first listing only, quiet or not', async () => {
    const { connectDirIcons } = await import('../diricons/dirIconDialog.js');
    const { dirIconRefresh } = await import('./pageNeeds.js');
    const { createOffer } = await import('./offer.js');
    const disconnect = connectDirIcons({ store, iconOverride: createOffer() });
    const hooks = { refreshDirIcons: dirIconRefresh.current() };
    hooks.refreshDirIcons('C:\\d');
    hooks.refreshDirIcons('C:\\d', { quiet: true }); // the watcher's answer to the probe's file
    await vi.waitFor(() => expect(store.writableKnown('c:/d/')).toBe(true));
    expect(service.CheckDirIconWritable).toHaveBeenCalledTimes(1);
    hooks.refreshDirIcons('C:\\d'); // a later listing, after a file operation say
    hooks.refreshDirIcons('C:\\other', { quiet: true });
    expect(service.CheckDirIconWritable.mock.calls.map((c) => c[0])).toEqual(['C:\\d', 'C:\\other']);
    expect(service.GetDirIcons).toHaveBeenCalledTimes(4);
    disconnect();
    expect(dirIconRefresh.current()).toBe(null);
  });
});

describe('iconValueToDataURL', () => {
  const b64 = (n) => Buffer.alloc(n, 7).toString('base64');
  it.each([
    ['', null, ''],
    ['  data:image/gif;base64,R0lG ', null, 'data:image/gif;base64,R0lG'],
    ['<svg/>', null, `data:image/svg+xml;base64,${Buffer.from('<svg/>').toString('base64')}`],
    ['C:\\p\\a.ICO', b64(10), `data:image/x-icon;base64,${b64(10)}`],
    ['C:\\p\\a.jpeg', b64(10), `data:image/jpeg;base64,${b64(10)}`],
    ['C:\\p\\a.tiff', b64(10), `data:image/png;base64,${b64(10)}`],
    ['C:\\p\\edge.png', b64(PICTURE_LIMIT), `data:image/png;base64,${b64(PICTURE_LIMIT)}`],
    ['C:\\p\\big.png', b64(PICTURE_LIMIT + 1), ''],
    ['C:\\p\\empty.png', '', ''],
  ])('%s', async (value, content, want) => {
    service.ReadFileBase64.mockResolvedValue(content);
    expect(await store.iconValueToDataURL(value)).toBe(want);
    if (content !== null) expect(service.ReadFileBase64).toHaveBeenCalledWith(value, PICTURE_LIMIT + 1);
  });

  it('gives nothing for a file that cannot be read', async () => {
    service.ReadFileBase64.mockRejectedValue(new Error('文件过大'));
    expect(await store.iconValueToDataURL('C:\\p\\huge.png')).toBe('');
  });
});

describe('the dialog on the main page', () => {
  it('opens only where the icon can be saved, and saving reloads the parent', async () => {
    const toast = vi.fn();
    const dialog = createDirIconDialog({ store, toast });
    service.GetDirIconTarget.mockResolvedValueOnce({ writable: false, error: '此位置不可写，无法保存目录图标（可能需要管理员权限）' })
      .mockResolvedValueOnce({ writable: false, error: '' })
      .mockRejectedValueOnce(new Error('坏路径'))
      .mockResolvedValue({ writable: true, parent: 'C:\\d', name: 'A', raw: '', icon: '' });
    await dialog.open('C:\\d\\A');
    expect(toast).toHaveBeenLastCalledWith('此位置不可写，无法保存目录图标（可能需要管理员权限）');
    await dialog.open('C:\\d\\A');
    expect(toast).toHaveBeenLastCalledWith('此位置不可写，无法保存目录图标');
    await dialog.open('C:\\d\\A');
    expect(toast).toHaveBeenLastCalledWith('读取目录图标失败：坏路径');
    expect(dialog.state.shown).toBe(null);

    await dialog.open('C:\\d\\A');
    expect(dialog.state.shown.target.name).toBe('A');
    service.GetDirIcons.mockResolvedValue({ A: 'data:image/png;base64,QQ' });
    await dialog.save('<svg/>');
    expect(dialog.state.shown).toBe(null);
    expect(service.SetDirIcon).toHaveBeenCalledWith('C:\\d\\A', '<svg/>');
    expect(service.GetDirIcons).toHaveBeenLastCalledWith('C:\\d');
    expect(store.customFolderIcon('C:\\d\\A')).toBe('data:image/png;base64,QQ');
    expect(toast).toHaveBeenLastCalledWith('目录图标已更新');

    await dialog.open('C:\\d\\A');
    await dialog.save('');
    expect(toast).toHaveBeenLastCalledWith('已恢复系统图标');
    await dialog.open('C:\\d\\A');
    service.SetDirIcon.mockRejectedValueOnce(new Error('无法为磁盘根目录单独指定图标'));
    await dialog.save('x.png');
    expect(toast).toHaveBeenLastCalledWith('保存失败：无法为磁盘根目录单独指定图标');
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.GetIcon.mockImplementation(async () => 'PNG');
const { fileOpDoneText, dirSizeDoneText } = await import('./fileOpSummary.js');
const { placeName, windowTitle } = await import('./placeNames.js');
const drives = await import('./drives.js');

describe('file operation summaries', () => {
  it.each([
    [{ op: 'copy', done: 3, total: 5, skipped: 2 }, '已复制 3 个项目，2 项已跳过'],
    [{ done: 2, total: 2 }, '已复制 2 个项目'],
    [{ op: 'move', done: 0, total: 4, skipped: 4 }, '已跳过 4 项（按你的选择，未移动）'],
    [{ op: 'copy', done: 0, total: 1, failed: 1, message: '磁盘已满' }, '复制失败：磁盘已满'],
    [{ op: 'delete', done: 2, total: 3, failed: 1, message: 'M' }, '已将 2 个项目移到回收站，1 项失败：M'],
    [{ op: 'delete', done: 0, total: 1, message: ' 回收站不可用 ' }, '回收站不可用'],
    [{ op: 'delete', done: 0, total: 1, failed: 1 }, '删除失败'],
    [{ op: 'purge', done: 4, total: 4 }, '已彻底删除 4 个项目'],
    [{ op: 'purge', done: 0, total: 1 }, '彻底删除失败'],
    [{ op: 'move', done: 1, total: 2, failed: 1, message: 'x'.repeat(70) }, `已移动 1 个项目，1 项失败：${'x'.repeat(60)}…`],
  ])('%j -> %s', (record, text) => expect(fileOpDoneText(record)).toBe(text));

  it.each([
    [{ canceled: true, scanned: 3 }, '已取消容量统计'],
    [{ scanned: 5, failed: 2, message: '拒绝访问' }, '已统计 5 个文件夹，2 项失败：拒绝访问'],
    [{ scanned: 5 }, '已统计 5 个文件夹的容量'],
  ])('folder sizes %j -> %s', (result, text) => expect(dirSizeDoneText(result)).toBe(text));
});

describe('place names and the window title', () => {
  const list = [{ letter: 'C', label: '' }, { letter: 'D', label: '数据' }, { letter: 'Z', label: '', isNetwork: true }];
  it.each([
    ['', '主页', '主页 - Tarvok'],
    ['::{208D2C60-3AEA-1069-A2D7-08002B30309D}', '网络', '网络 - Tarvok'],
    ['C:\\', '本地磁盘 (C:)', '本地磁盘 (C:) - Tarvok'],
    ['d:', '数据 (D:)', '数据 (D:) - Tarvok'],
    ['Z:\\', '本地磁盘 (Z:)', '网络位置 (Z:) - Tarvok'],
    ['Q:\\', 'Q:', 'Q: - Tarvok'],
    ['C:\\Users\\文档', '文档', '文档 - Tarvok'],
    // WebDAV and plug-in names are shown as the server gave them; device elements are encoded.
    ['webdav://s1/docs/50%25 off/', '50%25 off', '50%25 off - Tarvok'],
    ['webdav://s1/a%20b', 'a%20b', 'a%20b - Tarvok'],
    ['extfs://ftp/ZnRwOi8vaG9zdA/pub/50%25 off', '50%25 off', '50%25 off - Tarvok'],
    ['mtp://dev/DCIM/', 'DCIM', 'DCIM - Tarvok'],
    ['mtp://dev/Internal%20storage/', 'Internal storage', 'Internal storage - Tarvok'],
    ['/', '此电脑', 'Tarvok'],
  ])('%s', (path, tab, title) => {
    expect(placeName(path, list)).toBe(tab);
    expect(windowTitle(path, list)).toBe(title);
  });
});

describe('drive list', () => {
  beforeEach(() => {
    drives.resetDrives();
    vi.clearAllMocks();
  });

  it('merges network drives over local ones, sorts local, devices, network and keeps an unchanged list', async () => {
    const changed = vi.fn();
    const off = drives.onDrivesChanged(changed);
    svc.GetDrives.mockResolvedValue([
      { letter: 'D', label: '' }, { letter: 'C', label: '系统' }, { letter: 'Z', label: 'old' },
      { letter: '', label: '手机', isDevice: true, path: 'mtp://p/' },
    ]);
    await drives.reloadLocalDrives();
    svc.GetNetworkDrives.mockResolvedValue([{ letter: 'Z', label: 'share', unc: '\\\\h\\s' }]);
    await drives.reloadNetworkDrives();
    expect(drives.driveStore.list.map(drives.driveKeyOf)).toEqual(['C', 'D', 'mtp://p/', 'Z']);
    expect(drives.driveStore.list[3].label).toBe('share');
    await new Promise((r) => setTimeout(r, 0));
    expect(svc.GetIcon.mock.calls.map((c) => c[0])).toEqual(['C:\\', 'D:\\', 'Z:\\', 'mtp://p/']);
    expect(changed).toHaveBeenCalledTimes(2);

    svc.GetIcon.mockClear();
    await drives.reloadLocalDrives(); // the same drives again
    expect(changed).toHaveBeenCalledTimes(2);
    expect(svc.GetIcon).not.toHaveBeenCalled();
    off();
  });

  it('a failing poll is logged once until it succeeds', async () => {
    svc.GetDrives.mockRejectedValue(new Error('未知的方法'));
    await drives.reloadLocalDrives();
    await drives.reloadLocalDrives();
    await new Promise((r) => setTimeout(r, 0));
    expect(svc.LogDiag).toHaveBeenCalledTimes(1);
  });
});

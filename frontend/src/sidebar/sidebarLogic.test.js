import { describe, expect, it, vi } from 'vitest';

const { driveCaption, driveIconKey, driveLabel, driveLocation, iconImageUrl, usageBar } = await import('./drives.js');
const { initialWidth, limitWidth, storedWidth } = await import('./sidebarWidth.js');
const { markedKey } = await import('./markedEntry.js');
const { groupDropTarget, pinnedSections, reorderedList } = await import('./pinnedLayout.js');
const { createDriveTree } = await import('./driveTree.js');

const GB = 1024 ** 3;

describe('drive labels and locations', () => {
  it.each([
    [{ letter: 'C', label: '系统' }, '系统 (C:)', 'C:\\', 'C'],
    [{ letter: 'D', label: '' }, '本地磁盘 (D:)', 'D:\\', 'D'],
    [{ letter: 'Z', label: 'share', isNetwork: true, unc: '\\\\srv\\share' }, 'share (\\\\srv\\share) (Z:)', 'Z:\\', 'Z'],
    [{ letter: 'Y', label: '', isNetwork: true, unc: '' }, '网络位置 (Y:)', 'Y:\\', 'Y'],
    [{ letter: '', label: '', isDevice: true, path: 'mtp://phone1/' }, '便携设备', 'mtp://phone1/', 'mtp://phone1/'],
    [{ letter: '', label: 'Pixel', isDevice: true, path: 'mtp://p2/' }, 'Pixel', 'mtp://p2/', 'mtp://p2/'],
  ])('%j', (drive, label, location, key) => {
    expect(driveLabel(drive)).toBe(label);
    expect(driveLocation(drive)).toBe(location);
    expect(driveIconKey(drive)).toBe(key);
  });
});

describe('drive cards', () => {
  it.each([
    [{ isDevice: true, path: 'mtp://x/', totalBytes: 100, freeBytes: 1 }, '便携设备 · 双击浏览', 1, 'danger'],
    [{ letter: 'C', totalBytes: 0, freeBytes: 0 }, '容量未知', 0, ''],
    [{ letter: 'C', totalBytes: -5, freeBytes: 0 }, '容量未知', 0, ''],
    [{ letter: 'C', totalBytes: 100 * GB, freeBytes: 5 * GB }, '5.0 GB 可用，共 100 GB', 95, 'danger'],
    [{ letter: 'C', totalBytes: 100 * GB, freeBytes: 10 * GB }, '10 GB 可用，共 100 GB', 90, 'warn'],
    [{ letter: 'C', totalBytes: 100 * GB, freeBytes: 30 * GB }, '30 GB 可用，共 100 GB', 70, ''],
    [{ letter: 'C', totalBytes: 1000, freeBytes: 0 }, '0 B 可用，共 1000 B', 100, 'danger'],
    // more free than total (quota oddities) clamps the bar at 0 %
    [{ letter: 'C', totalBytes: 1000, freeBytes: 2000 }, '2.0 KB 可用，共 1000 B', 0, ''],
  ])('%j', (drive, caption, percent, mark) => {
    expect(driveCaption(drive)).toBe(caption);
    if (drive.isDevice) return;
    expect(usageBar(drive)).toEqual({ percent, mark });
  });

  it('turns native icon texts into image addresses', () => {
    expect(iconImageUrl('iVBOR')).toBe('data:image/png;base64,iVBOR');
    expect(iconImageUrl('~iVBOR')).toBe('data:image/png;base64,iVBOR');
    expect(iconImageUrl('data:image/png;base64,AA')).toBe('data:image/png;base64,AA');
    expect(iconImageUrl('')).toBe('');
    expect(iconImageUrl(undefined)).toBe('');
  });
});

describe('sidebar width', () => {
  it.each([
    ['600', 1280, 250],
    ['100', 1280, 250],
    ['wide', 1280, 250],
    [null, 1280, 250],
    ['', 1280, 250],
    ['400', 600, 280],
    ['300', 1280, 300],
    ['300.6', 1280, 301],
    ['480', 1280, 480],
    ['400', 400, 180],
  ])('stored %j in a %i px window gives %i', (stored, windowWidth, want) => {
    expect(initialWidth(windowWidth, stored)).toBe(want);
  });

  it('drags within 180 and the window maximum', () => {
    expect(limitWidth(120, 1280)).toBe(180);
    expect(limitWidth(700, 1280)).toBe(480);
    expect(limitWidth(700, 700)).toBe(380);
    expect(storedWidth('179')).toBe(250);
  });
});

describe('marked sidebar entry', () => {
  const candidates = [
    { key: 'pin:D:\\Work', path: 'D:\\Work' },
    { key: 'pin:D:\\Work\\', path: 'D:\\Work\\' },
    { key: 'drive:C:\\', path: 'C:\\' },
    { key: 'drive:D:\\', path: 'D:\\' },
    { key: 'tree:D:\\Work\\src', path: 'D:\\Work\\src' },
    { key: 'net', path: '::{208D2C60-3AEA-1069-A2D7-08002B30309D}' },
    { key: 'dav:s1', path: 'webdav://s1/' },
  ];
  it.each([
    ['', 'home'],
    ['D:\\Work\\notes', 'pin:D:\\Work'], // the pinned folder, not the drive; the first of equal length
    ['D:\\Work', 'pin:D:\\Work'],
    ['D:\\Work\\src\\lib', 'tree:D:\\Work\\src'],
    ['D:\\Workshop', 'drive:D:\\'], // a name that only begins the same way does not count
    ['d:\\work\\x', ''], // letter case counts
    ['C:\\', 'drive:C:\\'],
    ['webdav://s1/docs/a', 'dav:s1'],
    ['webdav://s10/docs', ''],
    ['::{208D2C60-3AEA-1069-A2D7-08002B30309D}', 'net'],
    ['E:\\x', ''],
  ])('%j marks %j', (current, want) => {
    expect(markedKey(current, candidates)).toBe(want);
  });

  it('ignores candidates that are only separators', () => {
    expect(markedKey('/x', [{ key: 'root', path: '/' }])).toBe('');
  });
});

describe('pinned section layout and drops', () => {
  const groups = [{ id: 'g2', name: 'B', ord: 5 }, { id: 'g1', name: 'A', ord: 1 }, { id: 'g3', name: 'C', ord: 5 }];
  const items = [
    { name: '桌面', path: 'C:\\Users\\u\\Desktop', pinned: false },
    { name: 'x', path: 'C:\\x', pinned: true, group: 'g2' },
    { name: 'y', path: 'C:\\y', pinned: true, group: 'gone' },
    { name: 'z', path: 'C:\\z', pinned: true, group: 'g1' },
    { name: 'w', path: 'C:\\w', pinned: true },
    { name: 'v', path: 'C:\\v', pinned: true, group: 'g2' },
  ];

  it('puts ungrouped and unknown-group items first, then groups by ord', () => {
    const s = pinnedSections(items, groups);
    expect(s.ungrouped.map((i) => i.name)).toEqual(['桌面', 'y', 'w']);
    expect(s.groups.map((g) => [g.group.id, g.items.map((i) => i.name)])).toEqual([
      ['g1', ['z']], ['g2', ['x', 'v']], ['g3', []],
    ]);
  });

  it.each([
    [['a', 'b', 'c', 'd'], 'a', 'c', 'after', ['b', 'c', 'a', 'd']],
    [['a', 'b', 'c', 'd'], 'a', 'c', 'before', ['b', 'a', 'c', 'd']],
    [['a', 'b', 'c', 'd'], 'd', 'a', 'before', ['d', 'a', 'b', 'c']],
    [['a', 'b', 'c', 'd'], 'b', 'd', 'after', ['a', 'c', 'd', 'b']],
    [['a', 'b'], 'a', 'a', 'after', null],
    [['a', 'b'], 'q', 'a', 'after', null],
    [['a', 'b'], 'a', '', 'after', null],
  ])('%j: %s onto %s (%s)', (list, dragged, target, place, want) => {
    const before = [...list];
    expect(reorderedList(list, dragged, target, place)).toEqual(want);
    expect(list).toEqual(before);
  });

  it.each([
    [{ path: 'a', group: 'g1' }, 'g1', null],
    [{ path: 'a', group: 'g1' }, 'g2', 'g2'],
    [{ path: 'a', group: 'g1' }, '', ''],
    [{ path: 'a' }, '', null],
    [{ path: 'a', group: '' }, 'g1', 'g1'],
  ])('dropping %j on group %j sends %j', (item, groupId, want) => {
    expect(groupDropTarget(item, groupId)).toBe(want);
  });
});

describe('drive trees', () => {
  it('lists folders only, sorted, and tries again after a failed listing', async () => {
    const listDir = vi.fn()
      .mockRejectedValueOnce(new Error('拒绝访问'))
      .mockResolvedValueOnce([
        { name: 'b10', path: 'D:\\b10', isDir: true },
        { name: 'file.txt', path: 'D:\\file.txt', isDir: false },
        { name: '文档', path: 'D:\\文档', isDir: true },
        { name: 'b2', path: 'D:\\b2', isDir: true },
      ]);
    const tree = createDriveTree(listDir);
    const first = tree.toggle('D:\\');
    expect(tree.isLoading('D:\\')).toBe(true);
    await first;
    expect(tree.isLoading('D:\\')).toBe(false);
    expect(tree.isExpanded('D:\\')).toBe(true);
    expect(tree.childrenOf('D:\\')).toBeNull();
    expect(tree.isEmpty('D:\\')).toBe(false);

    await tree.toggle('D:\\'); // folding does not list
    expect(listDir).toHaveBeenCalledTimes(1);
    await tree.toggle('D:\\');
    expect(listDir).toHaveBeenCalledTimes(2);
    expect(tree.childrenOf('D:\\').map((c) => c.name)).toEqual(['b2', 'b10', '文档']);
    expect(tree.shownFolders(['D:\\'])).toEqual(['D:\\b2', 'D:\\b10', 'D:\\文档']);

    await tree.toggle('D:\\'); // loaded children are kept, not listed again
    await tree.toggle('D:\\');
    expect(listDir).toHaveBeenCalledTimes(2);
  });

  it('dims a loaded folder without sub-folders and shows only what is expanded', async () => {
    const tree = createDriveTree(async (p) => (p === 'C:\\' ? [{ name: 'a', path: 'C:\\a', isDir: true }] : []));
    await tree.toggle('C:\\');
    await tree.toggle('C:\\a');
    expect(tree.isEmpty('C:\\a')).toBe(true);
    expect(tree.isEmpty('C:\\')).toBe(false);
    await tree.toggle('C:\\');
    expect(tree.shownFolders(['C:\\'])).toEqual([]);
  });
});

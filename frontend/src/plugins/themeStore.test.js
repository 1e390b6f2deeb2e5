import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const { useStorage } = await import('../shared/storage.js');
const { actionState } = await import('./actionStore.js');
const t = await import('./themeStore.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}

const theme = (id, icons, extra = {}) => ({ id, name: id.toUpperCase(), icons, enabled: true, ...extra });
let storage;

beforeEach(() => {
  storage = memoryStorage();
  useStorage(storage);
  t.loadThemePrefs();
  t.setCustomFolderIconSource(() => '');
  actionState.actionPlugins = [];
  t.themeState.themes = [];
});

describe('decision chain', () => {
  it('custom folder icon, locked programs, overrides, themes, then plug-in claims', () => {
    t.themeState.themes = [theme('t', { 'ext:7z': 'T7Z', file: 'TFILE', folder: 'TDIR', 'ext:exe': 'TEXE' })];
    actionState.actionPlugins = [
      { id: 'a', name: 'A', enabled: true, iconType: 'png', iconData: 'A', ext: '7z,zip', menus: [{ ext: '.RAR' }] },
      { id: 'b', name: 'B', enabled: true, iconType: 'png', iconData: 'B', iconMap: { zip: 'BZIP' }, ext: 'zip' },
      { id: 'n', name: 'N', enabled: true, iconType: 'none', iconData: 'N', ext: 'txt' },
    ];
    expect(t.themedIcon('a.7z', false, 'C:\\a.7z')).toBe('T7Z');        // the theme beats the plug-in
    expect(t.themedIcon('a.zip', false, '')).toBe('A');                   // first claimer in list order
    expect(t.themedIcon('a.rar', false, '')).toBe('A');                   // a menu entry's extension
    expect(t.themedIcon('a.txt', false, '')).toBe(null);                  // no one claims: system icon, not "file"
    expect(t.themedIcon('README', false, '')).toBe('TFILE');
    expect(t.themedIcon('x.EXE', false, '')).toBe(null);                  // locked
    t.setCustomFolderIconSource((p) => (p === 'C:\\own' ? 'CUSTOM' : ''));
    expect(t.themedIcon('own', true, 'C:\\own')).toBe('CUSTOM');
    expect(t.themedIcon('d', true, 'C:\\d')).toBe('TDIR');

    t.setIconOverride('ext:7z', 'MINE', '手动');
    t.setIconOverride('ext:exe', 'NO', '手动');
    t.useSystemIcon('folder');
    expect(t.themedIcon('a.7z', false, '')).toBe('MINE');
    expect(t.themedIcon('x.exe', false, '')).toBe(null);
    expect(t.themedIcon('d', true, 'C:\\d')).toBe(null);
    // Every theme off: overrides wait, the stored record stays.
    t.themeState.themes[0].enabled = false;
    expect(t.themedIcon('a.7z', false, '')).toBe('A');
    expect(JSON.parse(storage.map.get('cv-icon-override'))['ext:7z'].icon).toBe('MINE');

    t.themeState.themes[0].enabled = true;
    const conflicts = t.iconConflicts.value.map((c) => [c.slot, c.winner.id, c.loser.id, c.reason]);
    expect(conflicts).toEqual([
      ['ext:7z', 't', 'a', '主题层优先于动作插件'],
      ['ext:zip', 'a', 'b', '同层先到先得：列表更靠后'],
    ]);
    expect(t.claimedElsewhere('b')).toEqual(['zip']);
    expect(t.knownExts.value).toEqual(['7z', 'rar', 'txt', 'zip']);
  });

  it('strong themes win, otherwise the one switched on first', () => {
    storage.map.set('cv-theme-order', JSON.stringify(['late', 'early', 7]));
    t.loadThemePrefs();
    t.themeState.themes = [theme('early', { folder: 'E' }), theme('late', { folder: 'L' })];
    expect(t.activeThemes.value.map((x) => x.id)).toEqual(['late', 'early']);
    expect(t.themedIcon('d', true, 'C:\\d')).toBe('L');
    expect(t.themeResolution.value.conflicts.map((c) => c.reason)).toEqual(['启用更晚']);
    t.themeState.themes[0].strong = true;
    expect(t.themedIcon('d', true, 'C:\\d')).toBe('E');
    expect(t.themeResolution.value.conflicts.map((c) => c.reason)).toEqual(['对方标了「抢占」档']);
    t.setThemeEnabled('new', true);
    expect(JSON.parse(storage.map.get('cv-theme-order'))).toEqual(['late', 'early', 'new']);
  });

  it('drive icons only for local and UNC paths', () => {
    t.themeState.themes = [theme('t', { folder: 'TDIR' })];
    expect(t.themedDriveIcon('C:', 'C:\\', true)).toBe('TDIR');
    expect(t.themedDriveIcon('', '\\\\srv\\share', true)).toBe('TDIR');
    expect(t.themedDriveIcon('C:', 'C:\\', false)).toBe(null);
    expect(t.themedDriveIcon('x', 'mtp://dev', true)).toBe(null);
    expect(t.themedDriveIcon('x', '::{20D04FE0}', true)).toBe(null);
  });
});

describe('overrides and sources', () => {
  it('reads stored overrides leniently and writes them back', () => {
    storage.map.set('cv-icon-override', JSON.stringify({
      ' EXT:.Zip ': { icon: 'Z' }, bad: { icon: 'x' }, 'ext:a b': { icon: 'x' }, file: { icon: '' }, folder: { icon: '', hidden: true, fromKind: 'x' },
      'ext:7z': { icon: 3 },
    }));
    t.loadThemePrefs();
    expect(t.themeState.iconOverrides).toEqual({
      'ext:zip': { icon: 'Z', from: '手动', fromKind: 'user', fromId: '' },
      folder: { icon: '', system: true, hidden: true, from: '手动', fromKind: 'user', fromId: '' },
    });
    expect(t.hiddenSlots.value).toEqual(['folder']);
    t.clearAllOverrides();
    expect(storage.map.has('cv-icon-override')).toBe(false);
    storage.map.set('cv-icon-override', '[1]');
    t.loadThemePrefs();
    expect(t.themeState.iconOverrides).toEqual({});
  });

  it('turns paths, SVG code and data URLs into icons within the size limit', async () => {
    const read = vi.fn(async (path) => (path.includes('big') ? 'A'.repeat(699052) : 'iVBORw0KGgo='));
    expect(await t.readIconSource(' data:image/png;base64,x ', read)).toBe('data:image/png;base64,x');
    expect(await t.readIconSource('<svg>中</svg>', read)).toBe(`data:image/svg+xml;base64,${Buffer.from('<svg>中</svg>').toString('base64')}`);
    expect(await t.readIconSource('C:\\i\\a.JPG', read)).toBe('data:image/jpeg;base64,iVBORw0KGgo=');
    expect(read).toHaveBeenCalledWith('C:\\i\\a.JPG', 524289);
    expect(await t.readIconSource('C:\\i\\big.png', read)).toBe('');
    expect(await t.readIconSource('C:\\i\\none.png', vi.fn(async () => { throw new Error('x'); }))).toBe('');
    const svg = await t.readIconSource('<svg>中</svg>', read);
    expect(t.svgSourceOf(svg)).toBe('<svg>中</svg>');
    expect(t.svgSourceOf('data:image/SVG+xml,%3Csvg%2F%3E')).toBe('<svg/>');
    expect(t.svgSourceOf('data:image/png;base64,x')).toBe('data:image/png;base64,x');
  });

  it('normalises slots and refuses locked ones', () => {
    expect(['file', ' FOLDER', 'ext:..ZIP', 'ext:', 'ext:a,b', 'zip'].map(t.normalizeSlot)).toEqual(['file', 'folder', 'ext:zip', null, null, null]);
    t.setIconOverride('ext:exe', 'X', '手动');
    t.useSystemIcon('ext:exe');
    expect(t.themeState.iconOverrides).toEqual({});
    t.removeSlot('ext:exe');
    expect(t.themeState.iconOverrides['ext:exe'].hidden).toBe(true);
    expect(t.EXT_GROUPS.find((g) => g.label === '程序 / 安装包').exts).not.toContain('exe');
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { useStorage } from './storage.js';
import {
  viewPrefs, menuPrefs, reloadPrefs, iconPxForStep, cardIconPxForStep, clampIconStep,
  setMenuItemEnabled, isMenuItemDisabled, readInitialSort, saveInitialSort, isBuiltinItemOff, setBuiltinItemEnabled,
} from './prefs.js';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => { data.set(k, String(v)); },
    removeItem: (k) => { data.delete(k); },
  };
}

const failingStorage = {
  getItem() { throw new Error('denied'); },
  setItem() { throw new Error('quota'); },
};

function load(initial) {
  const s = memoryStorage(initial);
  useStorage(s);
  reloadPrefs();
  return s;
}

describe('view preferences', () => {
  it('fall back to the defaults with nothing stored and with a storage that throws', () => {
    for (const storage of [memoryStorage(), failingStorage]) {
      useStorage(storage);
      reloadPrefs();
      expect({ ...viewPrefs }).toEqual({ showHidden: true, hideExt: false, iconSize: 3 });
      expect(menuPrefs.thirdPartySubmenu).toBe(true);
      expect(menuPrefs.thirdPartyLabel).toBe('其他软件右键');
      expect(readInitialSort()).toEqual({ key: 'name', desc: false });
    }
    // Writing into the failing storage changes the store and throws nothing.
    useStorage(failingStorage);
    expect(() => { viewPrefs.showHidden = false; viewPrefs.iconSize = 4; saveInitialSort('size', true); }).not.toThrow();
    expect(viewPrefs.iconSize).toBe(4);
  });

  it.each([
    ['9', 5, 104], ['abc', 3, 48], ['', 3, 48], ['0', 1, 24], ['-4', 1, 24], ['2', 2, 36], ['4', 4, 72], ['2.6', 3, 48],
  ])('stored icon size %j reads as step %i (%i px)', (stored, step, px) => {
    load({ 'cv-icon-size': stored });
    expect(viewPrefs.iconSize).toBe(step);
    expect(iconPxForStep(viewPrefs.iconSize)).toBe(px);
  });

  it('gives card tiles at least 72 px and clamps steps outside 1..5', () => {
    expect([1, 3, 4, 5].map(cardIconPxForStep)).toEqual([72, 72, 72, 104]);
    expect(iconPxForStep(12)).toBe(104);
    expect(clampIconStep(undefined)).toBe(3);
  });

  it.each([
    [{ 'cv-show-hidden': '0' }, false, false],
    [{ 'cv-show-hidden': 'no' }, true, false],
    [{ 'cv-hide-ext': '1' }, true, true],
    [{ 'cv-hide-ext': 'true' }, true, false],
  ])('reads %j as showHidden %s, hideExt %s', (stored, showHidden, hideExt) => {
    load(stored);
    expect(viewPrefs.showHidden).toBe(showHidden);
    expect(viewPrefs.hideExt).toBe(hideExt);
  });

  it('writes a key as soon as its field changes, clamping the icon size', () => {
    const s = load({});
    viewPrefs.showHidden = false;
    viewPrefs.hideExt = true;
    viewPrefs.iconSize = 9;
    expect(viewPrefs.iconSize).toBe(5);
    expect(Object.fromEntries(s.data)).toEqual({ 'cv-show-hidden': '0', 'cv-hide-ext': '1', 'cv-icon-size': '5' });
  });

  it('does not rewrite odd stored values merely by reading them', () => {
    const s = load({ 'cv-show-hidden': 'yes', 'cv-icon-size': '9' });
    expect(Object.fromEntries(s.data)).toEqual({ 'cv-show-hidden': 'yes', 'cv-icon-size': '9' });
  });
});

describe('initial sort of new panes', () => {
  it.each([
    [{}, { key: 'name', desc: false }],
    [{ 'cv-sort-key': 'modified', 'cv-sort-desc': '1' }, { key: 'modified', desc: true }],
    [{ 'cv-sort-key': 'type', 'cv-sort-desc': 'true' }, { key: 'name', desc: false }],
  ])('%j reads as %j', (stored, expected) => {
    load(stored);
    expect(readInitialSort()).toEqual(expected);
  });

  it('round-trips through storage', () => {
    const s = load({});
    saveInitialSort('ext', true);
    expect(s.getItem('cv-sort-key')).toBe('ext');
    expect(readInitialSort()).toEqual({ key: 'ext', desc: true });
  });
});

describe('menu preferences', () => {
  beforeEach(() => load({}));

  it('reads the disabled lists, with missing or non-list members as empty', () => {
    load({ 'cv-menu-disabled': JSON.stringify({ file: ['属性(R)', 7], folder: 'x', builtin: ['剪切(T)'] }) });
    expect(menuPrefs.disabled).toEqual({ file: ['属性(R)'], folder: [], directory: [], builtin: ['剪切(T)'], newmenu: [], sendto: [] });
    load({ 'cv-menu-disabled': '[1,2]' });
    expect(menuPrefs.disabled.file).toEqual([]);
    load({ 'cv-menu-disabled': '{broken' });
    expect(menuPrefs.disabled.sendto).toEqual([]);
  });

  it('stores switched-off labels per menu kind', () => {
    const s = load({});
    setMenuItemEnabled('builtin', '彻底删除', false);
    setMenuItemEnabled('sendto', '桌面快捷方式', false);
    setMenuItemEnabled('builtin', '彻底删除', false); // already off: no duplicate
    expect(isMenuItemDisabled('builtin', '彻底删除')).toBe(true);
    expect(JSON.parse(s.getItem('cv-menu-disabled')).builtin).toEqual(['彻底删除']);
    setMenuItemEnabled('builtin', '彻底删除', true);
    expect(JSON.parse(s.getItem('cv-menu-disabled'))).toMatchObject({ builtin: [], sendto: ['桌面快捷方式'] });
  });

  it('switches the built-in items by id, keeping their labels in the stored list', () => {
    const s = load({ 'cv-menu-disabled': JSON.stringify({ builtin: ['固定到侧边栏', '属性(R)'] }) });
    expect([isBuiltinItemOff('pin'), isBuiltinItemOff('properties'), isBuiltinItemOff('copy')]).toEqual([true, true, false]);
    setBuiltinItemEnabled('copyPath', false);
    setBuiltinItemEnabled('properties', true);
    setBuiltinItemEnabled('no-such-item', false);
    expect(JSON.parse(s.getItem('cv-menu-disabled')).builtin).toEqual(['固定到侧边栏', '获取当前路径']);
  });

  it('stores the default label for a blank submenu label', () => {
    const s = load({ 'cv-menu-third-label': '  ' });
    expect(menuPrefs.thirdPartyLabel).toBe('其他软件右键');
    menuPrefs.thirdPartyLabel = '第三方';
    expect(s.getItem('cv-menu-third-label')).toBe('第三方');
    menuPrefs.thirdPartyLabel = ' ';
    expect(menuPrefs.thirdPartyLabel).toBe('其他软件右键');
    expect(s.getItem('cv-menu-third-label')).toBe('其他软件右键');
  });

  it('reads the switches with their own defaults and never writes the native-menu key', () => {
    const s = load({ 'cv-menu-native': '1', 'cv-menu-third-submenu': '0', 'cv-menu-sync-system': '1' });
    expect([menuPrefs.native, menuPrefs.thirdPartySubmenu, menuPrefs.syncSystem]).toEqual([true, false, true]);
    menuPrefs.native = false;
    menuPrefs.thirdPartySubmenu = true;
    expect(s.getItem('cv-menu-native')).toBe('1');
    expect(s.getItem('cv-menu-third-submenu')).toBe('1');
  });
});

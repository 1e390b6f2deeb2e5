import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));

const svc = await import('../gen/fileService.js');
const { toast } = await import('../panes/toast.js');
const store = await import('./shortcutStore.js');
const { systemSettings, resetSystemSettings } = await import('./systemSettings.js');
const { eventCombo, currentCombo, registerShortcutActions } = await import('./shortcuts.js');

const appliedList = () => JSON.parse(svc.ApplyGlobalShortcuts.mock.calls.at(-1)[0]);

beforeEach(() => {
  vi.clearAllMocks();
  for (const fn of Object.values(svc)) if (vi.isMockFunction(fn)) fn.mockImplementation(async () => null);
  resetSystemSettings();
  store.resetShortcutStore();
  store.connectShortcutStore();
});

describe('combination texts', () => {
  it.each([
    ['ctrl + shift + pgdn', 'Ctrl+Shift+PageDown'],
    ['alt+left', 'Alt+ArrowLeft'],
    ['Shift+control+k', 'Ctrl+Shift+K'],
    ['esc', 'Escape'],
    ['CONTROL+up', 'Ctrl+ArrowUp'],
    ['ctrl+f5', 'Ctrl+F5'],
    ['ctrl+a+b', 'Ctrl+B'],
    ['ctrl+shift', ''],
    [' + ', ''],
  ])('%s normalises to "%s"', (text, want) => {
    expect(store.normalizeCombo(text)).toBe(want);
  });

  it.each([
    ['', '组合键为空'],
    ['A', '裸键 A 不允许（输入时打字会误触发），请带 Ctrl/Alt 或用 F1-F12'],
    ['5', '裸键 5 不允许（输入时打字会误触发），请带 Ctrl/Alt 或用 F1-F12'],
    ['F13', '裸键 F13 不允许（输入时打字会误触发），请带 Ctrl/Alt 或用 F1-F12'],
    ['Delete', ''], ['F12', ''], ['ArrowUp', ''], ['Shift+A', ''],
  ])('"%s" validates to "%s"', (combo, want) => {
    expect(store.validateCombo(combo)).toBe(want);
  });

  it('gives key events the same spelling as stored combinations', () => {
    expect(eventCombo({ key: 'k', ctrlKey: true, shiftKey: true })).toBe(store.normalizeCombo('ctrl+shift+k'));
    expect(eventCombo({ key: 'ArrowLeft', altKey: true })).toBe(store.normalizeCombo('alt+left'));
    expect(eventCombo({ key: 'Shift', shiftKey: true })).toBe('');
  });
});

describe('changing shortcuts', () => {
  it('refuses a combination another shortcut has and stores nothing', async () => {
    expect(await store.setShortcut('tab.new', 'ctrl+w')).toBe('与「关闭当前标签页」重复，请换一个');
    expect(await store.setShortcut('tab.new', 'q')).toMatch(/^裸键 Q 不允许/);
    expect(svc.SetShortcutOverride).not.toHaveBeenCalled();
    expect(store.comboOf('tab.new')).toBe('Ctrl+T');
  });

  it('stores an override, clears one, and returns to the default', async () => {
    expect(await store.setShortcut('tab.new', 'ctrl+shift+y')).toBe('');
    expect(svc.SetShortcutOverride).toHaveBeenLastCalledWith('tab.new', 'Ctrl+Shift+Y', '');
    expect(currentCombo('tab.new')).toBe('Ctrl+Shift+Y');
    expect(store.isDefault('tab.new')).toBe(false);

    expect(await store.setShortcut('tab.new', '')).toBe('');
    expect(svc.SetShortcutOverride).toHaveBeenLastCalledWith('tab.new', '', '');
    expect(currentCombo('tab.new')).toBe('');

    await store.resetShortcut('tab.new');
    expect(svc.ResetShortcutOverride).toHaveBeenCalledWith('tab.new');
    expect(currentCombo('tab.new')).toBe('Ctrl+T');
    expect(store.isDefault('tab.new')).toBe(true);
  });

  it('tooltips carry the combination the user has now, and none once it is cleared', async () => {
    expect(store.withShortcut('剪切所选', 'file.cut')).toBe('剪切所选 (Ctrl+X)');
    expect(store.withShortcut('粘贴到当前文件夹（应用内或系统剪贴板里的文件）', 'file.paste', '')).toBe('粘贴到当前文件夹（应用内或系统剪贴板里的文件）(Ctrl+V)');
    await store.setShortcut('file.cut', 'ctrl+shift+x');
    expect(store.withShortcut('剪切所选', 'file.cut')).toBe('剪切所选 (Ctrl+Shift+X)');
    await store.setShortcut('file.cut', '');
    expect(store.withShortcut('剪切所选', 'file.cut')).toBe('剪切所选');
  });

  it('answers the save failure and keeps the old combination', async () => {
    svc.SetShortcutOverride.mockRejectedValueOnce(new Error('磁盘已满'));
    expect(await store.setShortcut('view.refresh', 'f6')).toBe('保存失败：磁盘已满');
    expect(store.comboOf('view.refresh')).toBe('F5');
  });

  it('reads stored overrides in any spelling and matches them against key events', async () => {
    svc.GetShortcutOverrides.mockResolvedValueOnce(JSON.stringify({ 'view.back': { combo: 'alt+up', scope: '' }, 'tab.close': { combo: 'ctrl+q', scope: 'global' } }));
    await store.loadShortcuts();
    expect(currentCombo('view.back')).toBe('Alt+ArrowUp');
    expect(store.matchesCombo('view.back', eventCombo({ key: 'ArrowUp', altKey: true }))).toBe(true);
    expect(appliedList()).toEqual([{ id: 'tab.close', combo: 'Ctrl+Q' }]);
  });

  it('keeps local shortcuts out of matching and changes', () => {
    expect(store.comboOf('edit.textEditorSave')).toBe('Ctrl+S');
    expect(store.matchesCombo('edit.textEditorSave', 'Ctrl+S')).toBe(false);
    expect(store.canBeGlobal('edit.textEditorSave')).toBe(false);
    expect(store.conflictsOf('tab.new', 'Ctrl+S')).toEqual([]);
  });
});

describe('system-wide registration', () => {
  it('sends every global shortcut, and leaves one out once it is window-only again', async () => {
    await store.setShortcutScope('view.refresh', 'global');
    expect(svc.SetShortcutOverride).toHaveBeenLastCalledWith('view.refresh', 'F5', 'global');
    expect(appliedList()).toEqual([{ id: 'view.refresh', combo: 'F5' }]);
    await store.setShortcutScope('view.refresh', 'window');
    expect(appliedList()).toEqual([]);
    await store.setShortcutScope('view.search', 'global');
    expect(store.scopeOf('view.search')).toBe('window');
  });

  it('toasts each shortcut the native side could not register', async () => {
    svc.ApplyGlobalShortcuts.mockResolvedValue(JSON.stringify({ failed: ['tab.new'] }));
    await store.setShortcutScope('tab.new', 'global');
    expect(toast).toHaveBeenCalledWith('快捷键 Ctrl+T（新建标签页）注册失败：可能被其他程序占用，请换一个');
  });

  it('keeps the show-window hotkey in the settings, through its own call', async () => {
    svc.SetShowWindowHotkey.mockResolvedValueOnce(false);
    expect(await store.setShortcut('system.showWindow', 'ctrl+alt+e')).toBe('快捷键 Ctrl+Alt+E 注册失败：可能被其他程序占用，请换一个');
    svc.SetShowWindowHotkey.mockResolvedValue(true);
    expect(await store.setShortcut('system.showWindow', 'ctrl+alt+e')).toBe('');
    expect(svc.SetShowWindowHotkey).toHaveBeenCalledWith(true, 'Ctrl+Alt+E');
    expect(systemSettings.showWindowHotkey).toBe('Ctrl+Alt+E');
    expect(svc.SetShortcutOverride).not.toHaveBeenCalled();
    expect(appliedList()).toEqual([]);
    await store.setShortcut('system.showWindow', '');
    expect(svc.SetShowWindowHotkey).toHaveBeenLastCalledWith(false, '');
    expect(store.isDefault('system.showWindow')).toBe(true);
  });
});

describe('plug-in shortcuts', () => {
  it('skips a default another shortcut has, runs its action, and goes away again', () => {
    const run = vi.fn();
    const remove = store.registerPluginShortcuts([
      { id: 'plugin.p.a', name: '压缩', def: 'ctrl+t', source: '工具箱' },
      { id: 'plugin.p.b', name: '哈希', def: 'ctrl+alt+h', source: '工具箱' },
    ], run);
    expect(toast).toHaveBeenCalledWith('插件「工具箱」的快捷键 Ctrl+T 与「新建标签页」重复，已跳过（可在设置→快捷键里改）');
    expect(store.comboOf('plugin.p.a')).toBe('');
    expect(store.runShortcut('plugin.p.b')).toBe(true);
    expect(run).toHaveBeenCalledWith('plugin.p.b');
    remove();
    expect(store.definitionOf('plugin.p.b')).toBe(null);
    expect(store.runShortcut('plugin.p.b')).toBe(false);
  });

  it('runs the page action of a built-in id', () => {
    const act = vi.fn();
    const off = registerShortcutActions({ 'view.refresh': act });
    expect(store.runShortcut('view.refresh')).toBe(true);
    expect(act).toHaveBeenCalledOnce();
    off();
  });
});

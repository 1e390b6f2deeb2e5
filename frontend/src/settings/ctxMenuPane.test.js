import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.GetSystemMenuItems.mockImplementation(async () => ({ file: ['打开'], folder: [], lastError: '' }));
const { useStorage } = await import('../shared/storage.js');
const { menuPrefs, reloadPrefs } = await import('../shared/prefs.js');
const { menuRegistries } = await import('../app/menuRegistries.js');
const pane = await import('./ctxMenuPane.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}

const verb = (keyName, extra = {}) => ({ keyName, label: keyName, enabled: true, ...extra });
const handler = (name, clsid, extra = {}) => ({ keyName: `shellex:*:${name}`, label: name, enabled: true, clsid, ...extra });

let toasts;
let storage;
const toast = (t) => toasts.push(t);

beforeEach(() => {
  vi.clearAllMocks();
  toasts = [];
  storage = memoryStorage();
  useStorage(storage);
  reloadPrefs();
  for (const k of Object.keys(pane.detailedEditAvailable)) delete pane.detailedEditAvailable[k];
});

describe('right-click settings pane', () => {
  it('loads every scene and asks each handler CLSID about its detailed edit once', async () => {
    const lists = {
      global: null,
      file: [verb('open'), handler('Zip', '{A}'), handler('NoId', ''), verb('shellexish', { clsid: '{C}' })],
      folder: [handler('Zip', '{A}'), handler('Other', '{B}')],
      directory: [],
    };
    svc.GetMenuSceneItems.mockImplementation(async (scene) => lists[scene]);
    svc.GetDetailedEdit.mockImplementation(async (clsid) => {
      if (clsid === '{B}') throw new Error('boom');
      return { available: clsid === '{A}' };
    });
    const state = pane.createPaneState();
    await pane.openPane(state, toast);
    expect(svc.GetMenuSceneItems.mock.calls.map((c) => c[0]).sort()).toEqual(['directory', 'file', 'folder', 'global']);
    expect(state.lists.global).toEqual([]);
    expect(state.lists.file).toHaveLength(4);
    expect(svc.GetDetailedEdit.mock.calls.map((c) => c[0]).sort()).toEqual(['{A}', '{B}']);
    expect({ ...pane.detailedEditAvailable }).toEqual({ '{A}': true, '{B}': false });

    // Reopening keeps the map; a failed listing keeps the previous list and says why.
    svc.GetMenuSceneItems.mockImplementation(async (scene) => {
      if (scene === 'file') throw new Error('拒绝访问');
      return lists[scene];
    });
    await pane.openPane(state, toast);
    expect(svc.GetDetailedEdit).toHaveBeenCalledTimes(2);
    expect(state.lists.file).toHaveLength(4);
    expect(toasts).toEqual(['获取菜单项失败：拒绝访问']);
  });

  it('hides and shows entries in this program only while the registry sync is off', async () => {
    const state = pane.createPaneState();
    const on = verb('edit', { label: '编辑' });
    const unnamed = verb('cmd', { label: '' });
    const offInRegistry = verb('print', { label: '打印', enabled: false });

    await pane.toggleEntry(state, 'file', on, toast);
    await pane.toggleEntry(state, 'file', unnamed, toast);
    expect(menuPrefs.disabled.file).toEqual(['编辑', 'cmd']);
    expect(JSON.parse(storage.map.get('cv-menu-disabled')).file).toEqual(['编辑', 'cmd']);
    expect(pane.entryChecked('file', on)).toBe(false);
    expect(pane.entryChecked('folder', on)).toBe(true);
    await pane.toggleEntry(state, 'file', on, toast);
    expect(menuPrefs.disabled.file).toEqual(['cmd']);

    await pane.toggleEntry(state, 'file', offInRegistry, toast);
    expect(menuPrefs.disabled.file).toEqual(['cmd']);
    expect(svc.SetMenuItemEnabled).not.toHaveBeenCalled();
    expect(toasts).toEqual([
      '已隐藏「编辑」（仅本软件，不影响系统）',
      '已隐藏「cmd」（仅本软件，不影响系统）',
      '已显示「编辑」（仅本软件）',
      '「打印」在系统注册表中已被禁用，需开启「修改右键同步到系统右键」才能重新启用',
    ]);
  });

  it('switches entries in the registry while the sync is on, then reloads and refreshes', async () => {
    menuPrefs.syncSystem = true;
    const state = pane.createPaneState();
    const hidden = verb('edit', { label: '编辑' });
    menuPrefs.disabled.file = ['编辑'];
    svc.GetMenuSceneItems.mockResolvedValue([hidden]);
    svc.GetSystemMenuItems.mockResolvedValue({ file: ['编辑'], folder: ['打开'], lastError: '受限' });

    // Enabled in the registry but hidden here: the registry call is made and the name unhidden.
    await pane.toggleEntry(state, 'file', hidden, toast);
    expect(svc.SetMenuItemEnabled).toHaveBeenCalledWith('file', 'edit', true);
    expect(menuPrefs.disabled.file).toEqual([]);
    expect(state.lists.file).toEqual([hidden]);
    expect(svc.InvalidateSysMenuCache).toHaveBeenCalledTimes(1);
    expect(menuRegistries.systemVerbs).toEqual({ file: ['编辑'], folder: ['打开'], error: '受限' });

    const zip = handler('Zip', '{A}');
    await pane.toggleEntry(state, 'file', zip, toast);
    expect(svc.SetMenuItemEnabled).toHaveBeenLastCalledWith('file', 'shellex:*:Zip', false);
    expect(menuPrefs.disabled.file).toEqual([]);

    svc.SetMenuItemEnabled.mockRejectedValueOnce(new Error('未找到菜单项 *\\shell\\x（或权限不足）')).mockRejectedValueOnce({});
    await pane.toggleEntry(state, 'file', verb('x'), toast);
    await pane.toggleEntry(state, 'file', verb('y'), toast);
    expect(toasts).toEqual(['已启用「编辑」（已同步到系统）', '已禁用「Zip」（已同步到系统）', '未找到菜单项 *\\shell\\x（或权限不足）', '切换失败（可能权限不足）']);
    expect(svc.GetMenuSceneItems).toHaveBeenCalledTimes(2);
  });

  it('saves all eight settings of a verb in order and keeps the editor open on a failure', async () => {
    const state = pane.createPaneState();
    svc.GetMenuSceneItems.mockResolvedValue([]);
    pane.openEditor(state, 'folder', verb('term', { muiVerb: '终端', command: 'wt.exe -d "%V"', iconSpec: 'wt.exe', extended: true, hasLUAshield: true, position: '' }));
    expect(state.editor.position).toBe('default');
    await pane.saveEditor(state, toast);
    expect(svc.UpdateMenuSetting.mock.calls).toEqual([
      ['folder', 'term', 'muiVerb', '终端'],
      ['folder', 'term', 'command', 'wt.exe -d "%V"'],
      ['folder', 'term', 'icon', 'wt.exe'],
      ['folder', 'term', 'extended', '1'],
      ['folder', 'term', 'noWorkingDirectory', ''],
      ['folder', 'term', 'neverDefault', ''],
      ['folder', 'term', 'hasLUAshield', '1'],
      ['folder', 'term', 'position', 'default'],
    ]);
    expect(state.editor).toBeNull();
    expect(toasts).toEqual(['已保存']);
    expect(svc.GetMenuSceneItems).toHaveBeenCalledWith('folder');

    svc.UpdateMenuSetting.mockClear();
    pane.openEditor(state, 'file', verb('v', { position: 'top' }));
    svc.UpdateMenuSetting.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error('打开/创建 command 子键失败: 拒绝访问'));
    await pane.saveEditor(state, toast);
    expect(svc.UpdateMenuSetting).toHaveBeenCalledTimes(2);
    expect(state.editor).not.toBeNull();
    expect(state.editor.saving).toBe(false);
    expect(toasts.at(-1)).toBe('打开/创建 command 子键失败: 拒绝访问');
  });

  it('opens the detailed edit, flips switches and flips them back on a failure', async () => {
    const state = pane.createPaneState();
    await pane.openDetailedEdit(state, handler('Zip', ''), toast);
    expect(state.detail).toBeNull();
    expect(svc.GetDetailedEdit).not.toHaveBeenCalled();

    let answer;
    svc.GetDetailedEdit.mockImplementation(() => new Promise((r) => { answer = r; }));
    const opening = pane.openDetailedEdit(state, handler('Zip', '{A}', { icon: 'data:image/png;base64,AAAA' }), toast);
    expect(state.detail).toMatchObject({ loading: true, title: 'Zip' });
    answer({ available: true, title: '', icon: 'QUJD', filePath: 'C:\\z.dll', clsidPath: 'HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{A}',
      items: [{ index: 0, text: '层叠', on: true, restartExplorer: false }, { index: 1, text: '图标', on: false, restartExplorer: true }] });
    await opening;
    expect(state.detail).toMatchObject({ loading: false, title: 'Zip', filePath: 'C:\\z.dll' });
    expect(pane.iconSrc(state.detail.icon)).toBe('data:image/png;base64,QUJD');
    expect(pane.iconSrc('data:image/png;base64,AAAA')).toBe('data:image/png;base64,AAAA');

    const [first, second] = state.detail.items;
    await pane.flipDetailedItem(state, first, toast);
    await pane.flipDetailedItem(state, second, toast);
    expect(svc.SetDetailedEdit.mock.calls).toEqual([['{A}', 0, false], ['{A}', 1, true]]);
    svc.SetDetailedEdit.mockRejectedValueOnce(new Error('REG_DWORD 值非法: "x"')).mockRejectedValueOnce(null);
    await pane.flipDetailedItem(state, first, toast);
    await pane.flipDetailedItem(state, first, toast);
    expect(first.on).toBe(false);
    expect(toasts).toEqual(['无法解析该处理器的 CLSID', '已禁用', '已修改；需重启资源管理器生效', 'REG_DWORD 值非法: "x"', '修改失败（可能权限不足）']);

    const cases = [
      [async () => ({ available: false, items: null }), '该处理器没有可编辑的子菜单'],
      [async () => null, '该处理器没有可编辑的子菜单'],
      [async () => { throw new Error('读不到'); }, '读不到'],
      [async () => { throw {}; }, '读取详细编辑失败'],
    ];
    for (const [impl, text] of cases) {
      svc.GetDetailedEdit.mockImplementation(impl);
      await pane.openDetailedEdit(state, handler('Zip', '{A}'), toast);
      expect(state.detail).toBeNull();
      expect(toasts.at(-1)).toBe(text);
    }
  });

  it('words the global options and the submenu of a handler', () => {
    expect(pane.thirdPartyHint(true, '更多')).toBe('非 Windows 原生的第三方菜单项收进「更多 ▸」子菜单，主菜单更清爽（7-Zip 等自带的下级菜单会一并保留）。');
    expect(pane.thirdPartyHint(false, '更多')).toBe('第三方菜单项与系统项平铺在同一层。');
    pane.setThirdPartyLabel('  我的  ');
    expect(storage.map.get('cv-menu-third-label')).toBe('我的');
    pane.setThirdPartyLabel('   ');
    expect(menuPrefs.thirdPartyLabel).toBe('其他软件右键');

    const children = [
      { label: '解压到', children: [{ label: '当前文件夹' }, { label: '', children: [{ label: '深层' }] }] },
      { label: '' },
      { label: '压缩' },
    ];
    expect(pane.submenuCount(children)).toBe(4);
    expect(pane.submenuTooltip(children)).toBe('该处理器的原生下级子菜单：\n▸ 解压到\n  ▸ 当前文件夹\n    ▸ 深层\n▸ 压缩');
  });
});

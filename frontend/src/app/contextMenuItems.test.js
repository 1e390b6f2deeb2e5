import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

const { buildBackgroundMenu, buildItemMenu, extensionOf, isOnNetworkShare, itemAt, LOADING_ITEM } = await import('./contextMenuItems.js');
const { clipboardState } = await import('./clipboardStore.js');
const { menuRegistries } = await import('./menuRegistries.js');
const { undoStore } = await import('../undo/undoStore.js');
const { menuPrefs } = await import('../shared/prefs.js');
const { createDirIconStore } = await import('../shared/dirIcons.js');
const { BUILTIN_ACTIONS } = await import('./builtinActions.js');
const { BUILTIN_MENU_LABELS } = await import('../shared/builtinMenuItems.js');

const labels = (items) => items.map((i) => i.label);
const pane = (path, selected = []) => ({ currentPath: () => path, isHome: () => path === '', selectedEntries: () => selected, isRemoteSearch: () => false });
const env = (over = {}) => ({
  panes: [], otherPane: null, registries: { plugin: new Map(), openWith: new Map() }, sendTo: [], customSendTo: [],
  systemVerbs: { file: [], folder: [] }, ...over,
});
const state = (over = {}) => ({ entry: null, pane: pane('C:\\d'), sysItems: [], sysIcons: [], sysSubItems: [], menuId: null, sysLoading: false, ...over });
const FILE = { name: 'a.txt', path: 'C:\\d\\a.txt', isDir: false };
const DIR = { name: 'sub', path: 'C:\\d\\sub', isDir: true };

beforeEach(() => {
  menuPrefs.thirdPartySubmenu = true;
  menuPrefs.thirdPartyLabel = '其他软件右键';
  menuPrefs.disabled = { file: [], folder: [], directory: [], builtin: [], newmenu: [], sendto: [] };
  clipboardState.ownClip = null;
  menuRegistries.newItems = [];
  undoStore.state.count = 0;
});

describe('background menu', () => {
  it('holds only refresh and undo at the home view', () => {
    const items = buildBackgroundMenu(state({ pane: pane(''), sysLoading: true }), env());
    expect(labels(items)).toEqual(['刷新', '撤销(U)']);
    expect(items[1].disabled).toBe(true);
  });

  it('groups the system items, loading first, and replaces the loading item when the snapshot is there', () => {
    const loading = buildBackgroundMenu(state({ sysLoading: true }), env());
    const group = loading.find((i) => i.label === '其他软件右键');
    expect(group.children).toEqual([LOADING_ITEM]);
    const sub = [{ label: '' }, { label: '工具', children: [{ label: '子项', icon: 'AAAA' }] }];
    const done = buildBackgroundMenu(state({ sysItems: ['终端', '工具'], sysIcons: ['X', ''], sysSubItems: sub, menuId: 4 }), env());
    const g = done.find((i) => i.label === '其他软件右键');
    expect(labels(g.children)).toEqual(['终端', '工具']);
    expect(g.children[0]).toMatchObject({ icon: 'X', kind: 'system' });
    expect(g.children[1].children[0]).toMatchObject({ label: '子项', icon: 'AAAA', kind: 'system' });
    // The label path of the nested leaf finds it again, and its kind.
    const top = done.indexOf(g);
    expect(itemAt(done, top, ['其他软件右键', '工具', '子项'])?.kind).toBe('system');
  });

  it('keeps properties last with every built-in switched off, and in place without the group', () => {
    menuPrefs.disabled.builtin = ['获取当前路径', '重建图标缓存', '固定到侧边栏'];
    menuPrefs.thirdPartySubmenu = false;
    const items = buildBackgroundMenu(state({ sysItems: ['终端'], menuId: 1 }), env());
    expect(labels(items)).toEqual(['刷新', '撤销(U)', '', '终端', '', '属性(R)']);
  });
});

describe('item menu', () => {
  it('lists the built-in commands around the system items and never ends in a separator', () => {
    const items = buildItemMenu(state({ entry: FILE, sysItems: ['编辑'], menuId: 2 }), env());
    expect(labels(items)).toEqual(['打开(O)', '', '剪切(T)', '复制(C)', '', '创建快捷方式(S)', '移到回收站', '彻底删除', '重命名(M)', '',
      '其他软件右键', '', '获取当前路径', '属性(R)']);
    expect(items.filter((i) => i.label).every((i) => i.kind)).toBe(true);
  });

  it('a system item switched off for files is still shown for folders', () => {
    menuPrefs.disabled.file = ['编辑'];
    menuPrefs.thirdPartySubmenu = false;
    const f = buildItemMenu(state({ entry: FILE, sysItems: ['编辑', '扫描'], menuId: 2 }), env());
    const d = buildItemMenu(state({ entry: DIR, sysItems: ['编辑', '扫描'], menuId: 3 }), env());
    expect(labels(f)).not.toContain('编辑');
    expect(labels(f)).toContain('扫描');
    expect(labels(d)).toContain('编辑');
    // Before any snapshot the verbs fetched at start stand in.
    const early = buildItemMenu(state({ entry: FILE }), env({ systemVerbs: { file: ['编辑', '打印'], folder: [] } }));
    expect(labels(early)).toContain('打印');
  });

  it('several selected items: batch rename, no run-as; one program file: run-as', () => {
    const b = { name: 'b.exe', path: 'C:\\d\\b.EXE', isDir: false };
    const multi = buildItemMenu(state({ entry: b }), env({ panes: [pane('C:\\d', [FILE, b])] }));
    expect(labels(multi)).toContain('批量重命名(B)…');
    expect(labels(multi)).not.toContain('以管理员身份运行(A)');
    expect(labels(buildItemMenu(state({ entry: b }), env()))).toContain('以管理员身份运行(A)');
  });
});

it('every built-in item carries an id with an action, and shows the label of that id', () => {
  clipboardState.ownClip = { mode: 'copy', paths: ['C:\\d\\a.txt'] };
  menuRegistries.newItems = [{ label: '文件夹', fileName: '' }];
  undoStore.state.count = 1;
  const lnk = { name: 'a.lnk', path: '\\\\srv\\share\\a.lnk', isDir: false };
  const share = { name: 'x', path: '\\\\srv\\share\\x', isDir: true };
  const other = pane('D:\\e');
  const menus = [
    buildBackgroundMenu(state({ pane: pane('\\\\srv\\share') }), env()),
    buildItemMenu(state({ entry: lnk }), env({ otherPane: other, sendTo: ['桌面'], panes: [pane('C:\\d', [lnk, FILE])] })),
    buildItemMenu(state({ entry: share }), env({ otherPane: other })),
    buildItemMenu(state({ entry: lnk }), env()),
    buildItemMenu(state({ entry: { name: 'b.exe', path: 'C:\\d\\b.exe', isDir: false } }), env()),
  ];
  const ids = new Set();
  for (const item of menus.flat().filter((i) => i.kind === 'builtin')) {
    expect(item.label).toBe(BUILTIN_MENU_LABELS[item.id]);
    ids.add(item.id);
    // the two submenus hold the items of other kinds
    if (!item.children) expect(Object.hasOwn(BUILTIN_ACTIONS, item.id), item.id).toBe(true);
  }
  expect([...ids].sort()).toEqual(['batchRename', 'copy', 'copyPath', 'copyToOtherPane', 'createShortcut', 'cut', 'dirIcon', 'mapDrive',
    'moveToOtherPane', 'newItem', 'open', 'openShortcutTarget', 'paste', 'pin', 'properties', 'purge', 'rebuildIconCache', 'recycle',
    'refresh', 'rename', 'runAsAdmin', 'sendTo', 'undo']);
});

describe('folder-icon item', () => {
  const answers = { 'C:\\d': { writable: false, reason: '拒绝访问' }, 'C:\\e': { writable: false, reason: '' }, 'C:\\w': { writable: true, reason: '' } };
  const store = createDirIconStore({ service: { CheckDirIconWritable: async (dir) => answers[dir] } });
  beforeAll(() => Promise.all(Object.keys(answers).map((dir) => store.checkFolderIconWritable(dir))));
  const iconItem = (path) => buildItemMenu(state({ entry: { name: 'x', path, isDir: true } }),
    env({ dirIconBlocked: (p) => store.iconBlockedReason(p) })).find((i) => i.label === '修改目录图标(M)…');

  it.each([
    ['C:\\d\\sub', { disabled: true, hint: '拒绝访问' }],
    ['C:\\e\\sub', { disabled: true, hint: '当前目录不可写' }],
    ['C:\\w\\sub', { disabled: undefined, hint: undefined }],
    ['C:\\unchecked\\sub', { disabled: undefined, hint: undefined }],
  ])('%s: the answer for the folder that holds it', (path, want) => {
    const item = iconItem(path);
    expect({ disabled: item.disabled, hint: item.hint }).toEqual(want);
  });
});

it('extension and share rules', () => {
  expect([extensionOf('C:\\d\\A.TXT'), extensionOf('C:\\d.x\\readme'), extensionOf('.bashrc'), extensionOf('C:\\d\\a.tar.GZ\\')]).toEqual(['.txt', '', '', '.gz']);
  expect(['\\\\srv\\share', '//srv/share/x', '\\\\srv', '\\\\?\\C:\\x\\y', '\\\\.\\pipe\\x', 'C:\\x'].map(isOnNetworkShare))
    .toEqual([true, true, false, false, false, false]);
});

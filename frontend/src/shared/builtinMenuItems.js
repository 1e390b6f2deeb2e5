// The program's own context-menu items. Each has a stable id, which the menu builder, the
// dispatcher and the settings page go by, and a label, the text the menu shows. The list of
// switched-off items in the menu preferences keeps labels (that is how it is stored), so the
// labels are turned into ids and back only at that list.

export const BUILTIN_MENU_LABELS = Object.freeze({
  open: '打开(O)',
  openFolder: '打开文件目录',
  openFolderInNewTab: '在新标签打开文件目录',
  runAsAdmin: '以管理员身份运行(A)',
  copyToOtherPane: '复制到对面窗格',
  moveToOtherPane: '移动到对面窗格',
  cut: '剪切(T)',
  copy: '复制(C)',
  createShortcut: '创建快捷方式(S)',
  recycle: '移到回收站',
  purge: '彻底删除',
  rename: '重命名(M)',
  batchRename: '批量重命名(B)…',
  pin: '固定到侧边栏',
  unpin: '从侧边栏取消固定',
  sendTo: '发送到(N)',
  dirIcon: '修改目录图标(M)…',
  mapDrive: '映射网络驱动器(M)…',
  copyPath: '获取当前路径',
  openShortcutTarget: '打开所在路径',
  rebuildIconCache: '重建图标缓存',
  properties: '属性(R)',
  paste: '粘贴(P)',
  undo: '撤销(U)',
  newItem: '新建(W)',
  newFolder: '新建文件夹',
  refresh: '刷新',
});

// The items the user may switch off (list "builtin" of the menu preferences), in menu order.
// Pinning and unpinning are one switch, under the label of "pin".
export const SWITCHABLE_BUILTIN_ITEMS = Object.freeze([
  'open', 'runAsAdmin', 'copyToOtherPane', 'moveToOtherPane', 'cut', 'copy',
  'createShortcut', 'recycle', 'purge', 'rename', 'batchRename', 'pin',
  'sendTo', 'dirIcon', 'mapDrive', 'copyPath', 'openShortcutTarget',
  'rebuildIconCache', 'properties',
]);

export function builtinMenuLabel(id) {
  return Object.hasOwn(BUILTIN_MENU_LABELS, id) ? BUILTIN_MENU_LABELS[id] : '';
}

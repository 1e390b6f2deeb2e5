// The program's own context-menu items, by id (shared/builtinMenuItems.js). Targets are the
// multi-selection that holds the item (in the active pane, else in the tab's other pane), else the item alone.
import {
  ClearIconCache, CreateShortcut, ResolveShortcutTarget, RunAsAdmin, ShowProperties, ShowPropertiesMulti,
} from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { parentPathOf, baseNameOf } from '../shared/paths.js';
import { shareRootOf } from '../shared/paths.js';
import { iconLoader } from '../shared/iconLoader.js';
import { deleteQuestion } from '../shared/pageNeeds.js';
import { batchRenameStore } from '../batchrename/batchRenameStore.js';
import { dirIconDialog } from '../diricons/dirIconDialog.js';
import { mapDriveStore } from '../netdrives/mapDriveStore.js';
import { pinsStore } from '../sidebar/pinsStore.js';
import { undoStore } from '../undo/undoStore.js';
import { pageClipboard } from './clipboardStore.js';
import { activePane, activeTab, openTab } from './tabs.js';
import { writeClipboardText } from './clipboardText.js';

function targetsOf(menu) {
  const entry = menu.entry;
  if (!entry) return [];
  const tab = activeTab();
  const panes = [activePane(), ...(tab ? tab.views.filter((p) => p !== activePane()) : [])].filter(Boolean);
  for (const pane of panes) {
    const selected = pane.selectedEntries();
    if (selected.length > 1 && selected.some((e) => e.path === entry.path)) return selected;
  }
  return [entry];
}

const isRemoteLike = (p) => /^(webdav|extfs):\/\//i.test(p);


// One path shortened to its first 22 and last 20 characters when longer than 46.
export function shortPath(p) {
  return p.length > 46 ? `${p.slice(0, 22)}…${p.slice(-20)}` : p;
}

async function otherPaneFolder() {
  const tab = activeTab();
  if (!tab || tab.views.length < 2) return '';
  const other = tab.views[tab.activePane === 0 ? 1 : 0];
  return other.isHome() ? '' : other.currentPath();
}

async function showProperties(menu, toast) {
  const pane = menu.pane;
  if (!menu.entry) {
    try {
      await ShowProperties(pane.currentPath());
    } catch (e) {
      toast(errorText(e, '无法打开属性'));
    }
    return;
  }
  const targets = targetsOf(menu);
  if (targets.length > 1 && !targets.some((t) => isRemoteLike(t.path))) {
    try {
      await ShowPropertiesMulti(targets.map((t) => t.path));
      return;
    } catch (e) {
      toast(`合计属性未打开：${errorText(e, '')}（已改为单项属性）`);
    }
  }
  try {
    await ShowProperties(menu.entry.path);
  } catch {
    pane.showProperties(menu.entry);
  }
}

async function togglePinOf(path, toast) {
  try {
    const pinned = await pinsStore.switchPin(path);
    toast(pinned ? '已固定到侧边栏' : '已取消固定');
  } catch (e) {
    toast(errorText(e, '操作失败'));
  }
}

async function copyCurrentPaths(menu, toast) {
  const paths = menu.entry ? targetsOf(menu).map((t) => t.path) : [menu.pane.currentPath()].filter(Boolean);
  if (!paths.length) return;
  try {
    await writeClipboardText(paths.join('\r\n'));
  } catch {
    toast('复制路径失败');
    return;
  }
  toast(paths.length === 1 ? `已复制路径：${shortPath(paths[0])}` : `已复制 ${paths.length} 个路径`);
}

async function openShortcutLocation(menu, toast) {
  let target;
  try {
    target = await ResolveShortcutTarget(menu.entry.path);
  } catch (e) {
    toast(errorText(e, '解析快捷方式目标失败'));
    return;
  }
  const folder = typeof target === 'string' ? parentPathOf(target) : null;
  if (!folder) {
    toast('未能解析快捷方式目标所在目录');
    return;
  }
  menu.pane.navigateTo(folder, { selectChildOf: target, selectAny: true });
}

async function rebuildIconCache(toast) {
  try {
    const count = await ClearIconCache();
    iconLoader.clearPageIconCache();
    window.dispatchEvent(new Event('icon-cache-cleared'));
    toast(`已重建图标缓存（清除 ${Number(count) || 0} 项），正在重新加载…`);
  } catch (e) {
    toast(`重建图标缓存失败：${errorText(e, '')}`);
  }
}

function requestDelete(menu, mode) {
  const targets = targetsOf(menu);
  if (!targets.length) return;
  const confirmDelete = deleteQuestion.current();
  if (confirmDelete) confirmDelete(targets, mode, menu.pane);
  else if (targets.length === 1) menu.pane.requestDelete(targets[0], mode);
  else menu.pane.requestDelete(null, mode);
}

// id -> (menu, toast) => Promise|void. `menu.entry` is null for a folder background.
export const BUILTIN_ACTIONS = {
  open: (m, toast) => m.entry && m.pane.openEntry(m.entry, { skipTextEditor: true }),
  openFolder: (m, toast) => {
    const parent = m.entry && parentPathOf(m.entry.path);
    if (!parent) { toast('未找到所在目录'); return; }
    activePane()?.navigateTo(parent, { selectChildOf: m.entry.path, selectAny: true });
  },
  openFolderInNewTab: (m, toast) => {
    const parent = m.entry && parentPathOf(m.entry.path);
    if (!parent) { toast('未找到所在目录'); return; }
    openTab(parent, baseNameOf(m.entry.path));
  },
  runAsAdmin: async (m, toast) => {
    try { await RunAsAdmin(m.entry.path); } catch (e) { toast(errorText(e, '无法以管理员身份运行')); }
  },
  cut: (m) => pageClipboard.cut(targetsOf(m).map((t) => t.path)),
  copy: (m) => pageClipboard.copy(targetsOf(m).map((t) => t.path)),
  copyToOtherPane: async (m, toast) => {
    const targets = targetsOf(m);
    const folder = await otherPaneFolder();
    if (!targets.length || !folder) return;
    return pageClipboard.pasteInto(targets.map((t) => t.path), folder, 'copy');
  },
  moveToOtherPane: async (m, toast) => {
    const targets = targetsOf(m);
    const folder = await otherPaneFolder();
    if (!targets.length || !folder) return;
    return pageClipboard.pasteInto(targets.map((t) => t.path), folder, 'move');
  },
  createShortcut: async (m, toast) => {
    try {
      await CreateShortcut(m.entry.path);
    } catch (e) {
      toast(errorText(e, '创建快捷方式失败'));
      return;
    }
    toast('已创建快捷方式');
    await m.pane.load();
  },
  recycle: (m) => requestDelete(m, 'recycle'),
  purge: (m) => requestDelete(m, 'purge'),
  rename: (m) => m.entry && m.pane.startRename(m.entry),
  batchRename: (m, toast) => {
    const targets = targetsOf(m);
    if (targets.length < 2) { toast('批量重命名需要选中至少 2 项'); return; }
    batchRenameStore.open(targets, m.pane);
  },
  pin: (m, toast) => togglePinOf(m.entry ? m.entry.path : m.pane.currentPath(), toast),
  unpin: (m, toast) => togglePinOf(m.entry ? m.entry.path : m.pane.currentPath(), toast),
  copyPath: (m, toast) => copyCurrentPaths(m, toast),
  openShortcutTarget: (m, toast) => m.entry && openShortcutLocation(m, toast),
  mapDrive: (m) => {
    const root = shareRootOf(m.entry ? m.entry.path : m.pane.currentPath());
    if (!root) return;
    mapDriveStore.open(root);
  },
  rebuildIconCache: (m, toast) => rebuildIconCache(toast),
  dirIcon: (m) => dirIconDialog.open(m.entry ? m.entry.path : m.pane.currentPath()),
  properties: (m, toast) => showProperties(m, toast),
  paste: () => pageClipboard.paste(activePane()),
  undo: () => undoStore.undoLast(),
  newFolder: () => activePane()?.createFolder(),
  refresh: () => activePane()?.load(),
};

export { targetsOf };

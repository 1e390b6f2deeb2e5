// Commands of the toolbar buttons.
import { CancelDirSizeScan, GetNewItems, ShowShareDialog } from '../gen/fileService.js';
import { dirSizeStore, startDirSizeScan } from '../panes/folderSizeStore.js';
import { folderSizes } from '../panes/hooks.js';
import { toast } from '../panes/toast.js';
import { errorText } from '../panes/errors.js';
import { viewPrefs, isMenuItemDisabled } from '../shared/prefs.js';
import { deleteQuestion } from '../shared/pageNeeds.js';
import { pinsStore } from '../sidebar/pinsStore.js';
import { pageClipboard } from './clipboardStore.js';
import { menuRegistries } from './menuRegistries.js';
import { writeClipboardText } from './clipboardText.js';

const selectedPaths = (pane) => pane.selectedEntries().map((e) => e.path);

export function cutSelected(pane) {
  pageClipboard.cut(selectedPaths(pane));
}

export function copySelected(pane) {
  pageClipboard.copy(selectedPaths(pane));
}

export function pasteHere(pane) {
  pageClipboard.paste(pane);
}

export async function shareSelected(pane) {
  const entry = pane.primarySelected();
  if (!entry) return;
  try {
    await ShowShareDialog(entry.path);
  } catch {
    try {
      await writeClipboardText(entry.path);
    } catch {
      // the toast below still says what happened
    }
    toast('系统共享对话框不可用，已复制路径');
  }
}

export function deleteSelected(pane) {
  const targets = pane.selectedEntries();
  if (!targets.length) return;
  const confirmDelete = deleteQuestion.current();
  if (confirmDelete) confirmDelete(targets, 'recycle', pane);
  else pane.requestDelete(null, 'recycle');
}

export async function togglePinSelected(pane) {
  const entry = pane.primarySelected();
  if (!entry?.isDir) return;
  try {
    const pinned = await pinsStore.switchPin(entry.path);
    toast(pinned ? '已固定到侧边栏' : '已取消固定');
  } catch (e) {
    toast(errorText(e, '操作失败'));
  }
}

// The New types the user has not switched off.
export function newMenuTypes() {
  return menuRegistries.newItems.filter((n) => !isMenuItemDisabled('newmenu', n.label));
}

export async function loadNewItems() {
  const list = await GetNewItems();
  menuRegistries.newItems = Array.isArray(list) ? list : [];
}

export async function createNew(pane, item) {
  if (pane.isHome()) return;
  if (!item.fileName) await pane.createFolder();
  else await pane.createFile(item.fileName);
}

// Subfolders a size scan measures: hidden ones only while hidden items are shown.
export function scanTargets(pane) {
  return pane.state.entries.filter((e) => e.isDir && (viewPrefs.showHidden || !e.hidden)).map((e) => e.path);
}

export async function folderSizeCommand(pane) {
  if (dirSizeStore.scanning) {
    try {
      await CancelDirSizeScan();
    } catch (e) {
      toast(errorText(e, '取消失败'));
    }
    return;
  }
  if (pane.isHome()) {
    toast('主页没有需要统计的文件夹');
    return;
  }
  const dirs = scanTargets(pane);
  if (!dirs.length) {
    toast('当前目录下没有文件夹，无需统计');
    return;
  }
  pane.setViewMode('details');
  await startDirSizeScan(dirs, toast);
}

// When a pane comes to be sorted by size: its subfolders not yet measured, failed or pending.
export async function scanForSizeSort(pane) {
  if (dirSizeStore.scanning || !pane || pane.isHome()) return;
  const dirs = scanTargets(pane).filter((p) => folderSizes.stateOf(p) === '');
  if (!dirs.length) return;
  await startDirSizeScan(dirs, toast, `正在统计 ${dirs.length} 个文件夹的容量，算完自动按大小排序…`);
}

// The folder-size button's tooltip.
export function folderSizeTitle() {
  const s = dirSizeStore;
  if (!s.scanning) return '统计目录容量（切换到详细信息模式，并计算各文件夹占用的容量）';
  return `统计容量中 ${s.done}/${s.total}${s.current ? `：${s.current}` : ''}（点击取消）`;
}

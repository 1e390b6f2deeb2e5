// Actions of a pane's own menu and of the pane shortcuts.
import { CopyItems, MoveItems } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { tabList } from './tabs.js';
import { writeClipboardText } from './clipboardText.js';
import { runFileOp } from '../ops/fileOps.js';
import { reloadLocalDrives } from './drives.js';

function tabOf(pane) {
  return tabList.find((t) => t.views.includes(pane)) ?? null;
}

function otherPaneOf(pane) {
  const tab = tabOf(pane);
  if (!tab || tab.views.length < 2) return null;
  return tab.views.find((p) => p !== pane) ?? null;
}

async function copyPaths(pane, toast) {
  const selected = pane.selectedEntries().map((e) => e.path);
  const folder = pane.currentPath();
  if (!selected.length && !folder) return;
  try {
    await writeClipboardText(selected.length ? selected.join('\n') : folder);
  } catch {
    toast('复制失败');
    return;
  }
  toast(selected.length ? `已复制 ${selected.length} 个路径` : '已复制当前目录路径');
}

async function transferToOther(pane, toast, op) {
  const other = otherPaneOf(pane);
  if (!other) return;
  const paths = pane.selectedEntries().map((e) => e.path);
  if (!paths.length) {
    toast('未选中任何项目');
    return;
  }
  if (other.isHome()) {
    toast('对面窗格当前在主页');
    return;
  }
  const dest = other.currentPath();
  try {
    await runFileOp(op, paths.length, () => (op === 'move' ? MoveItems(paths, dest) : CopyItems(paths, dest)), other);
  } catch (e) {
    toast(errorText(e, op === 'move' ? '移动失败' : '复制失败'));
  }
}

export async function paneAction(action, pane, toast) {
  if (!pane) return;
  switch (action) {
    case 'refresh':
      if (pane.isHome()) await reloadLocalDrives();
      else await pane.load();
      return;
    case 'newfolder':
      if (!pane.isHome()) await pane.createFolder();
      return;
    case 'copypath':
      await copyPaths(pane, toast);
      return;
    case 'moveto':
      await transferToOther(pane, toast, 'move');
      return;
    case 'copyto':
      await transferToOther(pane, toast, 'copy');
      return;
    default:
  }
}

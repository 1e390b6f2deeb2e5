// The status bar's left text for the active pane.
import { formatSize } from '../shared/format.js';
import { displayName } from '../shared/names.js';

export function statusText(pane, pinCount, driveCount) {
  if (!pane) return '';
  if (pane.isHome()) return `快速访问 ${pinCount} · 驱动器 ${driveCount}`;
  const shown = pane.filteredEntries().length;
  let text = `${shown} 个项目`;
  const selected = pane.selectedEntries();
  if (selected.length > 1) {
    text += ` 已选择 ${selected.length} 个项目`;
    const files = selected.filter((e) => !e.isDir);
    if (files.length) text += ` · ${formatSize(files.reduce((sum, e) => sum + (Number(e.size) || 0), 0))}`;
  } else if (selected.length === 1) {
    const e = selected[0];
    text += ` ${displayName(e)}`;
    if (!e.isDir && Number(e.size) > 0) text += ` · ${formatSize(e.size)}`;
  }
  return text;
}

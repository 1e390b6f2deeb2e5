// Toast texts at the end of a file operation and of a folder-size scan.

import { cutMessage as cutTo60, deleteSummary } from '../panes/deleteSummary.js';

// A trimmed message cut to 60 characters and "…".
export const cutMessage = (message) => cutTo60(String(message ?? '').trim());

export function fileOpDoneText(record) {
  const r = record && typeof record === 'object' ? record : {};
  const op = r.op || 'copy';
  const done = Number(r.done) || 0;
  const failed = Number(r.failed) || 0;
  const skipped = Number(r.skipped) || 0;
  const message = cutMessage(r.message);
  const failures = failed > 0 ? `，${failed} 项失败${message ? `：${message}` : ''}` : '';
  const skips = skipped > 0 ? `，${skipped} 项已跳过` : '';
  const messageSuffix = message ? `：${message}` : '';

  switch (op) {
    case 'purge':
    case 'delete':
      return deleteSummary(r);
    case 'move':
      if (done > 0) return `已移动 ${done} 个项目${failures}${skips}`;
      if (skipped > 0 && !failed) return `已跳过 ${skipped} 项（按你的选择，未移动）`;
      return `移动失败${messageSuffix}`;
    default:
      if (done > 0) return `已复制 ${done} 个项目${failures}${skips}`;
      if (skipped > 0 && !failed) return `已跳过 ${skipped} 项（按你的选择，未复制）`;
      return `复制失败${messageSuffix}`;
  }
}

export function dirSizeDoneText(result) {
  const r = result && typeof result === 'object' ? result : {};
  if (r.canceled) return '已取消容量统计';
  const scanned = Number(r.scanned) || 0;
  const failed = Number(r.failed) || 0;
  if (failed > 0) {
    const message = cutMessage(r.message);
    return `已统计 ${scanned} 个文件夹，${failed} 项失败${message ? `：${message}` : ''}`;
  }
  return `已统计 ${scanned} 个文件夹的容量`;
}

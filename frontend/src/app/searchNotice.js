// The line under the search box for the results of a search below the folder or on the volume:
// nothing found, or why the list is not every match there is.
export function searchNotice(count, cut) {
  if (count === 0 && !cut) return '未找到匹配项';
  if (cut === 'limit') return `结果较多，仅显示前 ${count} 项`;
  if (cut === 'time') return `搜索超过 10 秒已停止，仅显示已找到的 ${count} 项`;
  return '';
}

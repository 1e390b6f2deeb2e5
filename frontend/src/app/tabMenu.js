// Items of a tab's context menu.
import { closeTab, closeTabRange, tabList, toggleSplit, unsplitTab } from './tabs.js';

export function tabMenuItems(index) {
  const tab = tabList[index];
  if (!tab) return [];
  const split = tab.views.length > 1;
  const n = tabList.length;
  const items = [
    { label: split && tab.splitDir === 'v' ? '取消竖向拆分窗格' : '竖向拆分窗格', run: () => toggleSplit(index, 'v') },
    { label: split && tab.splitDir === 'h' ? '取消横向拆分窗格' : '横向拆分窗格', run: () => toggleSplit(index, 'h') },
  ];
  if (split) items.push({ label: '取消拆分窗格', run: () => unsplitTab(index) });
  items.push(
    { separator: true },
    { label: '关闭标签页', disabled: n <= 1, run: () => closeTab(index) },
    { label: '关闭左边标签', disabled: index === 0, run: () => closeTabRange(0, index - 1) },
    { label: '关闭右边标签', disabled: index === n - 1, run: () => closeTabRange(index + 1, n - 1) },
    { label: '关闭所有标签', disabled: n <= 1, run: () => closeTabRange(0, n - 1) },
  );
  return items;
}

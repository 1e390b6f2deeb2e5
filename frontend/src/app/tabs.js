// The main page's tabs: each holds one pane or two split panes. The store keeps at least one
// tab once the page has opened its first.
import { reactive, ref } from 'vue';
import { createPaneView } from '../panes/paneView.js';
import { toast } from '../panes/toast.js';
import { closeOtherMenus } from './popups.js';

export const tabList = reactive([]);
export const activeTabIndex = ref(0);

let nextTabId = 1;

export const activeTab = () => tabList[activeTabIndex.value] ?? null;
export function activePane() {
  const tab = activeTab();
  return tab ? tab.views[tab.activePane] ?? tab.views[0] : null;
}
// The tab's other pane, or null when it isn't split.
export function otherPane(tab = activeTab()) {
  if (!tab || tab.views.length < 2) return null;
  return tab.views[tab.activePane === 0 ? 1 : 0];
}

function newPane(path) {
  return createPaneView(toast, path);
}

function disposeTab(tab) {
  for (const pane of tab.views) pane.dispose?.();
}

export function openTab(path = '', name = '') {
  closeOtherMenus('');
  const pane = newPane(String(path ?? ''));
  if (name) pane.markSelect(name, true);
  tabList.push({ id: nextTabId++, views: [pane], activePane: 0, splitDir: 'v', splitRatio: 50, color: '' });
  activeTabIndex.value = tabList.length - 1;
  pane.load();
  return tabList[tabList.length - 1];
}

export function closeTab(index) {
  if (tabList.length <= 1 || index < 0 || index >= tabList.length) return;
  closeOtherMenus('');
  const [gone] = tabList.splice(index, 1);
  disposeTab(gone);
  if (activeTabIndex.value >= tabList.length) activeTabIndex.value = tabList.length - 1;
  else if (index < activeTabIndex.value) activeTabIndex.value--;
}

export function closeTabRange(from, to) {
  if (tabList.length <= 1) return;
  const start = Math.max(0, from);
  const end = Math.min(tabList.length - 1, to);
  if (start > end) return;
  closeOtherMenus('');
  const active = tabList[activeTabIndex.value];
  const removeAll = start === 0 && end === tabList.length - 1;
  const doomed = tabList.slice(start, end + 1).filter((t) => !(removeAll && t === active));
  for (const tab of doomed) {
    tabList.splice(tabList.indexOf(tab), 1);
    disposeTab(tab);
  }
  const kept = tabList.indexOf(active);
  activeTabIndex.value = kept >= 0 ? kept : Math.min(start, tabList.length - 1);
}

export function activateTab(index) {
  closeOtherMenus('');
  if (Number.isInteger(index) && index >= 0 && index < tabList.length) activeTabIndex.value = index;
}

export function cycleTab(step) {
  closeOtherMenus('');
  const n = tabList.length;
  if (!n) return;
  activeTabIndex.value = (((activeTabIndex.value + step) % n) + n) % n;
}

export function unsplitTab(index) {
  const tab = tabList[index];
  if (!tab || tab.views.length < 2) return;
  const [gone] = tab.views.splice(1);
  gone.dispose?.();
  if (tab.activePane > 0) tab.activePane = 0;
}

export function toggleSplit(index, dir) {
  const tab = tabList[index];
  if (!tab || (dir !== 'v' && dir !== 'h')) return;
  if (tab.views.length === 2 && tab.splitDir === dir) {
    unsplitTab(index);
    return;
  }
  if (tab.views.length < 2) {
    const second = newPane('');
    tab.views.push(second);
    second.load();
  }
  tab.splitDir = dir;
  tab.splitRatio = 50;
}

export function setActivePane(tab, index) {
  if (tab && index >= 0 && index < tab.views.length) tab.activePane = index;
}

export const clampSplitRatio = (ratio) => Math.min(80, Math.max(20, ratio));

// Every pane of every tab, for events that reach all of them.
export function allPanes() {
  return tabList.flatMap((t) => t.views);
}

// Empties the store (a fresh page and tests).
export function resetTabs() {
  for (const tab of tabList.splice(0)) disposeTab(tab);
  activeTabIndex.value = 0;
  nextTabId = 1;
}

// A tab built from stored panes ({paths, activePane, splitDir, splitRatio, color}): the split
// direction "h" stays and anything else is "v", a ratio outside 20..80 is 50, the active pane
// is clamped to the panes. Each pane starts loading.
export function tabFromPanes({ paths = [], activePane = 0, splitDir = '', splitRatio = 50, color = '' } = {}) {
  const list = (Array.isArray(paths) && paths.length ? paths : ['']).slice(0, 2).map((p) => String(p ?? ''));
  const views = list.map((p) => newPane(p));
  const ratio = Number(splitRatio);
  const tab = {
    id: nextTabId++,
    views,
    activePane: Math.min(views.length - 1, Math.max(0, Math.trunc(Number(activePane)) || 0)),
    splitDir: splitDir === 'h' ? 'h' : 'v',
    splitRatio: ratio >= 20 && ratio <= 80 ? ratio : 50,
    color: typeof color === 'string' ? color : '',
  };
  for (const v of views) v.load();
  return tab;
}

// Appends a tab of stored panes and makes it active.
export function openTabWithPanes(spec) {
  closeOtherMenus('');
  tabList.push(tabFromPanes(spec));
  activeTabIndex.value = tabList.length - 1;
  return tabList[tabList.length - 1];
}

// Replaces every tab with the given ones; the active index is clamped to them.
export function replaceTabs(tabs, active = 0) {
  if (!tabs.length) return;
  closeOtherMenus('');
  const old = tabList.splice(0, tabList.length, ...tabs);
  for (const tab of old) disposeTab(tab);
  activeTabIndex.value = Math.min(tabs.length - 1, Math.max(0, Math.trunc(Number(active)) || 0));
}

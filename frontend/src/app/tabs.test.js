import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.ListDir.mockImplementation(async () => []);
const tabs = await import('./tabs.js');
const { registerPopup } = await import('./popups.js');
const { tabList, activeTabIndex, openTab, closeTab, closeTabRange, cycleTab, toggleSplit, unsplitTab, activateTab } = tabs;

const paths = () => tabList.map((t) => t.views[0].currentPath());
const activePath = () => tabs.activePane().currentPath();

function open(...list) {
  for (const p of list) openTab(p);
}

beforeEach(() => tabs.resetTabs());

describe('tab store', () => {
  it('opens tabs at the end, makes them active and numbers them from 1', () => {
    open('', 'C:\\a', 'C:\\b');
    expect(paths()).toEqual(['', 'C:\\a', 'C:\\b']);
    expect(tabList.map((t) => t.id)).toEqual([1, 2, 3]);
    expect(activeTabIndex.value).toBe(2);
    expect(tabList[0]).toMatchObject({ splitDir: 'v', splitRatio: 50, activePane: 0 });
  });

  it('opening or activating closes every pop-up', () => {
    const closed = vi.fn();
    registerPopup('tab', closed);
    openTab('C:\\x');
    activateTab(0);
    expect(closed).toHaveBeenCalledTimes(2);
  });

  it.each([
    // [tabs, active, closed index, remaining, active path]
    [['A', 'B', 'C'], 2, 0, ['B', 'C'], 'C'], // a tab left of the active one: same tab stays active
    [['A', 'B', 'C'], 2, 2, ['A', 'B'], 'B'], // the active last tab: the new last one
    [['A', 'B', 'C'], 0, 1, ['A', 'C'], 'A'],
    [['A'], 0, 0, ['A'], 'A'], // the only tab stays
  ])('closeTab %j active %i closing %i', (list, active, index, remaining, after) => {
    open(...list);
    activeTabIndex.value = active;
    closeTab(index);
    expect(paths()).toEqual(remaining);
    expect(activePath()).toBe(after);
  });

  it.each([
    // [tabs, active, from, to, remaining, active path]
    [['A', 'B', 'C'], 1, 0, 2, ['B'], 'B'], // close all: the active tab stays
    [['A', 'B', 'C', 'D'], 3, 0, 2, ['D'], 'D'], // close left of the last
    [['A', 'B', 'C', 'D'], 1, 2, 9, ['A', 'B'], 'B'], // close right, range clipped
    [['A', 'B', 'C', 'D'], 2, 1, 2, ['A', 'D'], 'D'], // active removed: tab at min(from, count - 1)
    [['A'], 0, 0, 0, ['A'], 'A'],
  ])('closeTabRange %j active %i range %i..%i', (list, active, from, to, remaining, after) => {
    open(...list);
    activeTabIndex.value = active;
    closeTabRange(from, to);
    expect(paths()).toEqual(remaining);
    expect(activePath()).toBe(after);
  });

  it('cycles round in both directions', () => {
    open('A', 'B', 'C');
    activeTabIndex.value = 0;
    cycleTab(-1);
    expect(activeTabIndex.value).toBe(2);
    cycleTab(1);
    expect(activeTabIndex.value).toBe(0);
    activateTab(7);
    expect(activeTabIndex.value).toBe(0);
  });

  it('splits with a home pane, switches direction keeping both panes, and unsplits', () => {
    open('C:\\a');
    const tab = tabList[0];
    toggleSplit(0, 'h');
    expect(tab.views.map((p) => p.currentPath())).toEqual(['C:\\a', '']);
    tab.splitRatio = 70;
    tab.activePane = 1;
    const second = tab.views[1];
    toggleSplit(0, 'v');
    expect(tab.splitDir).toBe('v');
    expect(tab.splitRatio).toBe(50);
    expect(tab.views[1]).toBe(second);
    toggleSplit(0, 'v');
    expect(tab.views).toHaveLength(1);
    expect(tab.activePane).toBe(0);
    unsplitTab(0);
    expect(tab.views).toHaveLength(1);
  });

  it('clamps the split ratio to 20..80', () => {
    expect([-5, 20, 55, 99].map(tabs.clampSplitRatio)).toEqual([20, 20, 55, 80]);
  });
});

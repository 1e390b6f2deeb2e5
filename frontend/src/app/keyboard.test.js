import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const tabs = await import('./tabs.js');
const { handleKeyDown, handleMouseButton } = await import('./keyboard.js');
const { eventCombo } = await import('./shortcuts.js');
const { registerPaneView } = await import('./paneViews.js');
const { pageClipboard } = await import('./clipboardStore.js');
const { overlayOpen, searchFocus, shortcutCombos } = await import('../shared/pageNeeds.js');

const field = { closest: (sel) => (sel.includes('input') ? {} : null) };
const body = { closest: () => null };

function key(combo, target = body) {
  const parts = combo.split('+');
  const k = parts.pop();
  return {
    key: k, target, ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'), shiftKey: parts.includes('Shift'),
    metaKey: false, preventDefault: vi.fn(),
  };
}

const FILES = ['a.txt', 'b.txt', 'c.md'].map((n) => ({ name: n, path: `C:\\d\\${n}`, isDir: false }));
let view;
let ends = [];

beforeEach(async () => {
  vi.clearAllMocks();
  tabs.resetTabs();
  svc.ListDir.mockImplementation(async (p) => (p === 'C:\\d' ? FILES : []));
  tabs.openTab('C:\\d');
  await tabs.activePane().load();
  view = { navStep: vi.fn(), scrollToIndex: vi.fn() };
  ends = [registerPaneView(tabs.activePane(), () => view), searchFocus.offer(vi.fn())];
  for (const name of ['copy', 'cut', 'paste']) vi.spyOn(pageClipboard, name).mockImplementation(() => {});
});
afterEach(() => { for (const end of ends) end(); });

describe('key combinations', () => {
  it.each([
    [{ key: 'a', ctrlKey: true }, 'Ctrl+A'],
    [{ key: 'Tab', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+Tab'],
    [{ key: 'ArrowLeft', altKey: true }, 'Alt+ArrowLeft'],
    [{ key: 'Control', ctrlKey: true }, ''],
    [{ key: 'F5' }, 'F5'],
  ])('%j is %s', (ev, combo) => expect(eventCombo(ev)).toBe(combo));
});

describe('main window keyboard', () => {
  it.each([
    // [combo, in a text field, what acted]
    ['Ctrl+T', false, 'tab.new'],
    ['Ctrl+T', true, 'tab.new'],
    ['Ctrl+F', true, 'view.search'],
    ['Ctrl+C', false, 'file.copy'],
    ['Ctrl+C', true, null], // the field's own copy
    ['Ctrl+A', false, 'file.selectAll'],
    ['F5', false, 'view.refresh'],
    ['F5', true, null],
    ['Backspace', false, 'view.up'],
    ['Backspace', true, null],
    ['Enter', false, 'file.open'],
    ['Delete', false, 'file.delete'],
    ['Shift+Delete', false, 'file.purge'],
    ['F2', false, 'file.rename'],
    ['Escape', false, 'view.cancel'],
    ['ArrowDown', false, 'arrow'],
    ['b', false, 'typeahead'],
    ['Alt+ArrowLeft', false, 'view.back'],
    ['Alt+ArrowRight', false, null], // nothing to go forward to
    ['Ctrl+F6', false, null], // pane shortcuts only while split
  ])('%s (text field %s) -> %s', (combo, inText, acted) => {
    expect(handleKeyDown(key(combo, inText ? field : body))).toBe(acted);
  });

  it('a shortcut rebound to another modifier class is not reached', () => {
    // F5 moved to Ctrl+R: step 1 doesn't hold view.refresh and step 6 needs no Ctrl
    ends.push(shortcutCombos.offer((id) => (id === 'view.refresh' ? 'Ctrl+R' : undefined)));
    expect(handleKeyDown(key('Ctrl+R'))).toBe(null);
    expect(handleKeyDown(key('F5'))).toBe(null);
  });

  it('tab keys act on the store; Ctrl+W keeps the last tab', () => {
    handleKeyDown(key('Ctrl+W'));
    expect(tabs.tabList).toHaveLength(1);
    handleKeyDown(key('Ctrl+T'));
    handleKeyDown(key('Ctrl+T'));
    expect(tabs.activeTabIndex.value).toBe(2);
    handleKeyDown(key('Ctrl+Tab'));
    expect(tabs.activeTabIndex.value).toBe(0);
    handleKeyDown(key('Ctrl+Shift+Tab'));
    expect(tabs.activeTabIndex.value).toBe(2);
    handleKeyDown(key('Ctrl+W'));
    expect(tabs.tabList).toHaveLength(2);
  });

  it('the pane shortcuts of a split tab copy and move to the other pane', async () => {
    const tab = tabs.activeTab();
    tabs.toggleSplit(0, 'v');
    const pane = tabs.activePane();
    expect(handleKeyDown(key('Ctrl+F6'))).toBe('pane.copyTo');
    await Promise.resolve();
    expect(svc.CopyItems).not.toHaveBeenCalled(); // no selection
    pane.state.selectedPaths = [FILES[0].path];
    tab.views[1].navigateTo('D:\\t');
    handleKeyDown(key('Shift+F6'));
    await new Promise((r) => setTimeout(r, 0));
    expect(svc.MoveItems).toHaveBeenCalledWith([FILES[0].path], 'D:\\t');
  });

  it('a delete confirmation takes Enter and Escape and swallows every other key', () => {
    const pane = tabs.activePane();
    pane.state.selectedPaths = [FILES[1].path];
    handleKeyDown(key('Delete'));
    expect(pane.state.deleteTargets.map((e) => e.name)).toEqual(['b.txt']);
    const ev = key('F2');
    expect(handleKeyDown(ev)).toBe('confirm');
    expect(ev.preventDefault).toHaveBeenCalled();
    expect(pane.state.renaming).toBe(null);
    handleKeyDown(key('Escape'));
    expect(pane.state.deleteTargets).toEqual([]);
  });

  it('arrows leave the selection alone under an overlay, while renaming and in the columns view', () => {
    const unbind = overlayOpen.offer(() => true);
    expect(handleKeyDown(key('ArrowDown'))).toBe(null);
    unbind();
    tabs.activePane().state.viewMode = 'columns';
    expect(handleKeyDown(key('ArrowDown'))).toBe(null);
    expect(view.navStep).not.toHaveBeenCalled();
  });

  it('Escape clears the selection and the filter; type-ahead selects by the first letter', () => {
    const pane = tabs.activePane();
    pane.state.query = 'x';
    pane.state.selectedPaths = [FILES[0].path];
    handleKeyDown(key('Escape'));
    expect(pane.state.query).toBe('');
    expect(pane.state.selectedPaths).toEqual([]);
    handleKeyDown(key('c'));
    expect(pane.state.selectedPaths).toEqual(['C:\\d\\c.md']);
  });

  it('Enter on a focused button leaves the button its click', () => {
    tabs.activePane().state.selectedPaths = [FILES[0].path];
    const button = { closest: (sel) => (sel === 'button' ? {} : null) };
    expect(handleKeyDown(key('Enter', button))).toBe(null);
  });

  it('mouse buttons 4 and 5 go back and forward when possible', () => {
    const pane = tabs.activePane();
    expect(handleMouseButton({ button: 3, preventDefault() {} })).toBe(true);
    expect(pane.currentPath()).toBe('');
    expect(handleMouseButton({ button: 4, preventDefault() {} })).toBe(true);
    expect(pane.currentPath()).toBe('C:\\d');
    expect(handleMouseButton({ button: 4, preventDefault() {} })).toBe(false);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { typeAheadFinder } from './typeAhead.js';
import { navStepIndex } from './navStep.js';
import { clickTracker } from './clicks.js';
import { backgroundDropEffect, folderDropEffect } from './dropRules.js';
import { contentHeight, indicesInRect, itemBox, viewLayout, visibleRange, windowRange } from './layout.js';
import { slotTable } from './slots.js';
import { sizeCell } from './itemCells.js';
import { folderSizes } from '../panes/hooks.js';

const shown = ['apple', 'dx', 'door', 'doc1', 'Docs', 'zeta'].map((name) => ({ name, path: `C:\\${name}` }));

afterEach(() => vi.useRealTimers());

describe('type-ahead', () => {
  it('builds a prefix from quick keys and cycles on a repeated letter', () => {
    vi.useFakeTimers();
    const t = typeAheadFinder();
    expect(['d', 'o', 'c'].map((k) => t.find(k, 'C:\\', shown, null))).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(1000);
    // d three times steps round the d items from the primary one
    let primary = null;
    const seen = [];
    for (let i = 0; i < 5; i++) {
      const idx = t.find('D', 'C:\\', shown, primary);
      seen.push(idx);
      primary = shown[idx].path;
    }
    expect(seen).toEqual([1, 2, 3, 4, 1]);
  });

  it('restarts with the last key when the prefix finds nothing, and forgets it after a second or elsewhere', () => {
    vi.useFakeTimers();
    const t = typeAheadFinder();
    t.find('a', 'C:\\', shown, null);
    expect(t.find('z', 'C:\\', shown, null)).toBe(5); // "az" matches nothing; "z" does
    expect(t.find('q', 'C:\\', shown, null)).toBe(-1);
    vi.advanceTimersByTime(999);
    expect(t.find('d', 'C:\\', shown, null)).toBe(1); // "qd" finds nothing and restarts as "d"
    vi.advanceTimersByTime(1000);
    expect(t.find('o', 'C:\\', shown, null)).toBe(-1); // "o" alone, nothing starts with o
    expect(t.find('o', 'D:\\', [{ name: 'Old', path: 'D:\\Old' }], null)).toBe(0);
  });

  it('selects the chosen item alone through the pane and scrolls to it', () => {
    const selectMany = vi.fn();
    const pane = { filteredEntries: () => shown, currentPath: () => 'C:\\', state: { selectedPaths: ['C:\\apple'] }, selectMany };
    const scroll = vi.fn();
    typeAheadFinder().press('Z', pane, scroll);
    expect(selectMany).toHaveBeenCalledWith(['C:\\zeta'], false);
    expect(scroll).toHaveBeenCalledWith(5);
  });
});

describe('arrow keys', () => {
  it.each([
    [null, 10, 4, 'down', 0],
    [null, 10, 4, 'right', 0],
    [null, 10, 4, 'up', 9],
    [null, 10, 4, 'left', 9],
    [1, 10, 4, 'down', 5],
    [9, 10, 4, 'right', 9],
    [8, 10, 4, 'down', 9],
    [2, 10, 4, 'up', 0],
    [3, 10, 1, 'down', 4],
    [0, 0, 4, 'down', -1],
  ])('from %s of %i (%i per row) %s goes to %i', (current, count, perRow, dir, want) => {
    expect(navStepIndex(current, count, perRow, dir)).toBe(want);
  });
});

describe('double clicks', () => {
  it('count only plain left clicks on the same item within 1.5 s', () => {
    let t = 0;
    const isDouble = clickTracker({ now: () => t });
    const click = (extra = {}) => ({ button: 0, detail: 2, ...extra });
    expect(isDouble('a', click({ detail: 1 }))).toBe(false);
    t = 300;
    expect(isDouble('a', click())).toBe(true);
    t = 1000;
    expect(isDouble('a', click({ detail: 1 }))).toBe(false);
    t = 2600; // 1.6 s after the previous one
    expect(isDouble('a', click())).toBe(false);
    t = 2700;
    expect(isDouble('b', click())).toBe(false);
    t = 2800;
    expect(isDouble('b', click({ ctrlKey: true }))).toBe(false);
    t = 2900;
    expect(isDouble('b', click())).toBe(false); // the ctrl click broke the pair
    t = 3000;
    expect(isDouble('b', click({ detail: 1 }))).toBe(false); // browser says first click
  });
});

describe('drops', () => {
  const dragged = ['C:\\work\\a.txt', 'C:\\work\\sub'];
  it.each([
    ['onto one of the dragged folders', () => folderDropEffect('C:\\work\\sub\\', dragged, {}), 'none'],
    ['onto another folder moves', () => folderDropEffect('C:\\other', dragged, {}), 'move'],
    ['onto another folder with ctrl copies', () => folderDropEffect('C:\\other', dragged, { ctrlKey: true }), 'copy'],
    ['onto the own folder background is refused', () => backgroundDropEffect('c:/WORK/', dragged, true, {}), 'none'],
    ['with ctrl it copies', () => backgroundDropEffect('C:\\work', dragged, true, { ctrlKey: true }), 'copy'],
    ['into another folder background moves', () => backgroundDropEffect('C:\\', dragged, true, {}), 'move'],
    ['an unknown drag copies', () => backgroundDropEffect('C:\\work', [], false, {}), 'copy'],
    ['a drive root compares with its backslash', () => backgroundDropEffect('C:\\', ['C:\\x.txt'], true, {}), 'none'],
  ])('%s', (_, run, want) => {
    expect(run()).toBe(want);
  });
});

describe('windowed layout', () => {
  it('lays out tiles in rows and finds the items under a band', () => {
    const l = viewLayout('grid', 4 * 120 + 16, 72); // four columns of 120 px
    expect(l.cols).toBe(4);
    expect(itemBox(l, 5)).toMatchObject({ left: 8 + 120 + 4, top: 8 + l.cellH + 4 });
    const band = { left: 8 + 60, right: 8 + 180, top: 8 + 10, bottom: 8 + l.cellH + 10 };
    expect(indicesInRect(l, 10, band)).toEqual([0, 1, 4, 5]);
    expect(indicesInRect(l, 5, band)).toEqual([0, 1, 4]);
    expect(contentHeight(l, 9)).toBe(16 + 3 * l.cellH);
  });

  it('keeps the rendered range small for a very large folder', () => {
    const l = viewLayout('details', 800, 48);
    const count = 100000;
    const top = 50000 * l.cellH;
    const { first, last } = visibleRange(l, count, top, top + 600);
    expect(first).toBeGreaterThan(49990);
    expect(last - first).toBeLessThan(40);
    expect(visibleRange(l, count, contentHeight(l, count), contentHeight(l, count) + 600).last).toBe(count - 1);
    // rows in the list view stop short of the full width, leaving background for the band
    expect(viewLayout('list', 1200, 48).itemW).toBe(480);
    expect(indicesInRect(viewLayout('list', 1200, 48), 10, { left: 600, right: 700, top: 0, bottom: 200 })).toEqual([]);
  });
});

describe('rendered window while scrolling', () => {
  it('spans the same rows everywhere in a big folder, covers the band in sight, and stops at the end', () => {
    for (const mode of ['grid', 'details']) {
      const l = viewLayout(mode, 1000, 48);
      const count = 100000;
      const end = contentHeight(l, count);
      const sizes = new Set();
      for (let top = 0; top < end; top += 997) {
        const { first, last } = windowRange(l, count, top, 600);
        sizes.add(last - first);
        const rowTop = (i) => 8 + Math.floor(i / l.cols) * l.cellH;
        expect(rowTop(first)).toBeLessThanOrEqual(Math.max(8, top));
        expect(rowTop(last) + l.cellH).toBeGreaterThanOrEqual(Math.min(top + 600, end - 8));
      }
      expect(sizes.size, mode).toBe(1);
      expect(windowRange(l, count, end, 600).last).toBe(count - 1);
    }
    const small = viewLayout('grid', 1000, 48);
    expect(windowRange(small, 5, 0, 600)).toEqual({ first: 0, last: 4 });
    expect(windowRange(small, 0, 0, 600)).toEqual({ first: 0, last: -1 });
  });

  it('keeps the slot of every index that stays and gives the freed slots to the ones that come in', () => {
    const t = slotTable();
    const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
    expect(t.assign(range(0, 5))).toEqual(range(0, 5).map((i) => ({ slot: i, index: i })));
    // two rows of three scroll out at the top, two come in at the bottom
    const next = t.assign(range(2, 7));
    expect(next).toEqual([
      { slot: 0, index: 6 }, { slot: 1, index: 7 }, { slot: 2, index: 2 }, { slot: 3, index: 3 }, { slot: 4, index: 4 }, { slot: 5, index: 5 },
    ]);
    // a jump replaces everything in place; a smaller window leaves the upper slots; a bigger one fills the lowest free slots
    expect(t.assign(range(100, 105)).map((r) => r.slot)).toEqual(range(0, 5));
    expect(t.assign([101, 103])).toEqual([{ slot: 1, index: 101 }, { slot: 3, index: 103 }]);
    expect(t.assign([101, 102, 103, 104])).toEqual([
      { slot: 0, index: 102 }, { slot: 1, index: 101 }, { slot: 2, index: 104 }, { slot: 3, index: 103 },
    ]);
  });
});

describe('details size cell', () => {
  const saved = { ...folderSizes };
  afterEach(() => Object.assign(folderSizes, saved));

  it.each([
    ['an empty file shows nothing', { isDir: false, size: 0 }, {}, { text: '', title: '' }],
    ['a file shows its size', { isDir: false, size: 1536 }, {}, { text: '1.5 KB', title: '' }],
    ['a folder never measured shows nothing', { isDir: true }, {}, { text: '', title: '' }],
    ['a measured empty folder shows 0 B', { isDir: true }, { state: 'done', size: 0 }, { text: '0 B', title: '' }],
    ['a measured folder shows its size', { isDir: true }, { state: 'done', size: 20480 }, { text: '20 KB', title: '' }],
    ['a folder being measured', { isDir: true }, { state: 'pending' }, { text: '…', title: '正在统计…' }],
    ['a folder that cannot be read', { isDir: true }, { state: 'failed' }, { text: '无法读取', title: '无法读取该文件夹（可能没有访问权限）' }],
  ])('%s', (_, entry, measured, want) => {
    folderSizes.stateOf = () => measured.state ?? '';
    folderSizes.sizeOf = () => measured.size;
    expect(sizeCell({ path: 'C:\\d', ...entry })).toEqual(want);
  });
});

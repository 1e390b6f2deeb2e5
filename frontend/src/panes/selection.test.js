import { describe, expect, it } from 'vitest';
import { navSelectRule, selectEntryRule, selectManyRule } from './selection.js';

const shown = ['a', 'b', 'c', 'd', 'e'].map((n) => ({ name: n, path: `C:\\${n}` }));
const p = (...ns) => ns.map((n) => `C:\\${n}`);
const e = (n) => shown.find((x) => x.name === n);

describe('mouse selection', () => {
  it.each([
    ['plain click replaces', p('a', 'b'), 'C:\\a', 'd', {}, p('d'), 'C:\\d'],
    ['shift from the anchor downwards', p('b'), 'C:\\b', 'd', { shiftKey: true }, p('b', 'c', 'd'), 'C:\\b'],
    ['shift upwards lists in shown order', p('d'), 'C:\\d', 'b', { shiftKey: true }, p('b', 'c', 'd'), 'C:\\d'],
    ['shift without a shown anchor is a plain click', p('x'), 'C:\\x', 'c', { shiftKey: true }, p('c'), 'C:\\c'],
    ['ctrl adds and anchors', p('a'), 'C:\\a', 'c', { ctrlKey: true }, p('a', 'c'), 'C:\\c'],
    ['ctrl removes a selected one', p('a', 'c'), 'C:\\a', 'a', { ctrlKey: true }, p('c'), 'C:\\a'],
    ['command key toggles like ctrl', p('a'), 'C:\\a', 'b', { metaKey: true }, p('a', 'b'), 'C:\\b'],
  ])('%s', (_, selected, anchor, target, ev, want, wantAnchor) => {
    expect(selectEntryRule(shown, selected, anchor, e(target), ev)).toEqual({ selected: want, anchor: wantAnchor });
  });
});

describe('keyboard selection', () => {
  it.each([
    ['without extend the path alone', p('a', 'b'), 'C:\\a', 'd', false, p('d'), 'C:\\d'],
    ['extend runs from the anchor towards the path', p('b'), 'C:\\b', 'd', true, p('b', 'c', 'd'), 'C:\\b'],
    ['extend upwards keeps the path last', p('d'), 'C:\\d', 'b', true, p('d', 'c', 'b'), 'C:\\d'],
    ['no anchor: from the last selected', p('a', 'c'), null, 'e', true, p('c', 'd', 'e'), 'C:\\c'],
    ['nothing at all: the path itself', [], null, 'b', true, p('b'), 'C:\\b'],
    ['an anchor that is not shown gives way', p('x'), 'C:\\x', 'c', true, p('c'), 'C:\\c'],
  ])('%s', (_, selected, anchor, target, extend, want, wantAnchor) => {
    expect(navSelectRule(shown, selected, anchor, `C:\\${target}`, extend)).toEqual({ selected: want, anchor: wantAnchor });
  });
});

describe('selecting many', () => {
  it('replaces or adds the missing paths after the existing ones; an empty list keeps the anchor', () => {
    expect(selectManyRule(p('a', 'b'), 'C:\\a', p('b', 'c'), true)).toEqual({ selected: p('a', 'b', 'c'), anchor: 'C:\\c' });
    expect(selectManyRule(p('a', 'b'), 'C:\\a', p('d'), false)).toEqual({ selected: p('d'), anchor: 'C:\\d' });
    expect(selectManyRule(p('a'), 'C:\\a', [], false)).toEqual({ selected: [], anchor: 'C:\\a' });
  });
});

import { describe, expect, it } from 'vitest';
import { collapseSeparators, fromNativeMenuItems } from './menu.js';

const sep = { label: '' };
const item = (label) => ({ label });

describe('menu helpers', () => {
  it.each([
    [[sep, item('a'), sep, sep, { label: undefined }, item('b'), sep], ['a', '', 'b']],
    [[sep, sep], []],
    [[item('a'), item('b')], ['a', 'b']],
    [[], []],
    [undefined, []],
  ])('collapses separators of %j', (items, labels) => {
    expect(collapseSeparators(items).map((i) => i.label ?? '')).toEqual(labels);
  });

  it('maps native menu nodes to page items recursively', () => {
    const native = [
      { label: '打开(O)', icon: 'iVBOR', children: null },
      { label: '', icon: '' },
      { label: '发送到(N)', children: [{ label: '桌面', icon: 'data:image/png;base64,AA', children: [] }] },
    ];
    expect(fromNativeMenuItems(native)).toEqual([
      { label: '打开(O)', display: '打开(O)', icon: 'iVBOR' },
      { label: '', display: '' },
      { label: '发送到(N)', display: '发送到(N)', children: [{ label: '桌面', display: '桌面', icon: 'data:image/png;base64,AA', children: [] }] },
    ]);
    expect(fromNativeMenuItems(null)).toEqual([]);
  });
});

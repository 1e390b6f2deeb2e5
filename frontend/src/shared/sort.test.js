import { describe, expect, it } from 'vitest';
import { compareNames, sortEntries } from './sort.js';

const file = (name, extra = {}) => ({ name, path: `C:\\t\\${name}`, isDir: false, size: 0, modified: 0, extension: name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : '', ...extra });
const dir = (name, extra = {}) => ({ ...file(name), isDir: true, extension: '', ...extra });
const names = (list) => list.map((e) => e.name);

describe('name order', () => {
  it.each([
    [['b', '文件', 'A', '10', '2'], ['2', '10', 'A', 'b', '文件']],
    [['报告', 'zeta', '啊', '㐀字', '丁'], ['zeta', '啊', '报告', '丁', '㐀字']],
    [['file10.txt', 'file2.txt', 'File1.txt'], ['File1.txt', 'file2.txt', 'file10.txt']],
    [['第10章', '第2章', '第1章'], ['第1章', '第2章', '第10章']],
  ])('%j sorts as %j', (input, expected) => {
    expect(names(sortEntries(input.map((n) => file(n)), 'name'))).toEqual(expected);
  });

  it('puts every name that begins with an ideograph after all others, also beyond the basic plane', () => {
    const list = ['𠀀甲', 'zz', '9', '中'].map((n) => file(n));
    const sorted = names(sortEntries(list, 'name'));
    expect(sorted.slice(0, 2)).toEqual(['9', 'zz']);
    expect(new Set(sorted.slice(2))).toEqual(new Set(['𠀀甲', '中']));
  });

  it('ignores case and accents', () => {
    expect(compareNames('Report', 'report')).toBe(0);
    expect(compareNames('résumé', 'resume')).toBe(0);
  });
});

describe('entry order', () => {
  const list = [
    file('b.txt', { size: 300, modified: 20 }),
    dir('Zed', { modified: 50 }),
    file('a.md', { size: 300, modified: 10 }),
    dir('alpha', { modified: 5 }),
    file('c.jpg', { size: 5, modified: 30 }),
  ];

  it.each([
    ['name', false, ['alpha', 'Zed', 'a.md', 'b.txt', 'c.jpg']],
    ['name', true, ['Zed', 'alpha', 'c.jpg', 'b.txt', 'a.md']],
    ['size', false, ['alpha', 'Zed', 'c.jpg', 'a.md', 'b.txt']],
    ['size', true, ['Zed', 'alpha', 'b.txt', 'a.md', 'c.jpg']],
    ['modified', false, ['alpha', 'Zed', 'a.md', 'b.txt', 'c.jpg']],
    ['modified', true, ['Zed', 'alpha', 'c.jpg', 'b.txt', 'a.md']],
    ['ext', false, ['alpha', 'Zed', 'c.jpg', 'a.md', 'b.txt']],
    ['bogus', false, ['alpha', 'Zed', 'a.md', 'b.txt', 'c.jpg']],
  ])('key %s, descending %s: folders first, ties by name', (key, desc, expected) => {
    expect(names(sortEntries(list, key, desc))).toEqual(expected);
  });

  it('sorts folders by their measured sizes and leaves the input list unchanged', () => {
    const before = names(list);
    const measured = { 'C:\\t\\Zed': 10, 'C:\\t\\alpha': 2000 };
    expect(names(sortEntries(list, 'size', false, (p) => measured[p])).slice(0, 2)).toEqual(['Zed', 'alpha']);
    expect(names(list)).toEqual(before);
  });
});

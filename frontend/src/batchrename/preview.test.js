import { describe, expect, it } from 'vitest';
import { DEFAULT_RULE, pairsOf, previewRows, splitName, summaryOf } from './preview.js';

const file = (name) => ({ path: `C:\\d\\${name}`, name, isDir: false });
const folder = (name) => ({ path: `C:\\d\\${name}`, name, isDir: true });
const run = (items, rule) => previewRows(items, { ...DEFAULT_RULE, ...rule });
const names = (items, rule) => run(items, rule).rows.map((r) => r.error || r.newName);

describe('splitting a name', () => {
  it.each([
    ['a.tar.gz', false, 'a.tar', '.gz'],
    ['.gitignore', false, '.gitignore', ''],
    ['trail.', false, 'trail.', ''],
    ['v1.2', true, 'v1.2', ''],
  ])('%s (folder %s)', (name, isDir, base, ext) => expect(splitName(name, isDir)).toEqual({ base, ext }));
});

describe('new names', () => {
  it.each([
    ['defaults change nothing', [file('a.txt'), folder('b.c')], {}, ['a.txt', 'b.c']],
    ['template with %ext%: padded counter, no case change, no extra extension',
      [file('a.JPG'), file('b.JPG'), file('c.JPG')], { template: '照片_%c%%ext%', seqPad: 3, caseMode: 'upper' },
      ['照片_001.JPG', '照片_002.JPG', '照片_003.JPG']],
    ['counter start and step', [file('x.txt'), file('y.txt')], { template: '%c%-%name%', seqStart: 10, seqStep: 5 }, ['10-x.txt', '15-y.txt']],
    ['blank template means %name%', [file('a.txt')], { template: '  ', caseMode: 'upper' }, ['A.txt']],
    ['lower case keeps the extension as it is', [file('Photo.JPG')], { caseMode: 'lower' }, ['photo.JPG']],
    ['title case', [file('hELLO wORLD.md')], { caseMode: 'title' }, ['Hello world.md']],
    ['keepExt off drops the extension', [file('a.txt')], { keepExt: false, template: '%name%_x' }, ['a_x']],
    ['literal find is exact and takes $ literally', [file('aAa.txt')], { find: 'a', replace: '$&' }, ['$&A$&.txt']],
    ['literal find ignoring case, %name% is the old base', [file('aAb.txt')], { find: 'A', replace: '[%name%]', ignoreCase: true }, ['[aAb][aAb]b.txt']],
    ['empty replace deletes the found text', [file('draft-report.doc')], { find: 'draft-' }, ['report.doc']],
    ['regex replace with $1 and $&', [file('IMG_12.jpg')], { useRegex: true, find: '([A-Z]+)_(\\d+)', replace: '$2-$1-$&' }, ['12-IMG-IMG_12.jpg']],
    ['regex groups in the template (unmatched group empty), %name% after replacing', [file('2024-05 trip.png')], { useRegex: true, find: '(\\d+)-(\\d+)(x)?', template: '%2%.%1%%3% %name%' }, ['05.2024  trip.png']],
    ['template %name% is the base after replacing', [file('old name.txt')], { find: 'old', replace: 'new', template: '%name%!' }, ['new name!.txt']],
    ['%ext% brought in by a replacement is not appended again', [file('a.txt')], { find: 'a', replace: 'b%ext%' }, ['b.txt']],
    ['%ext% in replace that finds nothing: extension appended', [file('a.txt')], { find: 'zz', replace: '%ext%' }, ['a.txt']],
    ['a name from a file name with $1 is not expanded again', [file('$1.txt')], { useRegex: true, find: '^', replace: '%name%-' }, ['$1-$1.txt']],
  ])('%s', (_, items, rule, want) => expect(names(items, rule)).toEqual(want));
});

describe('errors', () => {
  it.each([
    ['unclosed group', { useRegex: true, find: '(a' }, '正则表达式无效：括号 ( 没有闭合'],
    ['unclosed class', { useRegex: true, find: '[a' }, '正则表达式无效：字符类 [...] 没有闭合'],
    ['nothing to repeat', { useRegex: true, find: '*a' }, '正则表达式无效：量词前缺少内容（如以 * + ? 开头）'],
    ['group placeholder without regex', { template: '%1%', replace: '%2%' }, '模板里的 %1% 需要启用正则查找才能取到捕获组'],
    ['group placeholder only in replace', { replace: '%2%', find: 'a' }, '替换为里的 %2% 需要启用正则查找才能取到捕获组'],
    ['group placeholder with an empty regex', { useRegex: true, template: '%3%' }, '模板里的 %3% 需要先填写查找正则'],
  ])('rule error: %s marks every row and keeps the names', (_, rule, text) => {
    const preview = run([file('a.txt'), file('b.txt')], rule);
    expect(preview.ruleError).toBe(text);
    expect(preview.rows.map((r) => [r.newName, r.error])).toEqual([['a.txt', '规则有误'], ['b.txt', '规则有误']]);
    expect(summaryOf(preview)).toBe(text);
    expect(pairsOf(preview)).toBeNull();
  });

  it.each([
    ['empty name', [file('a.txt')], { template: '%ext%', find: 'a' }, ['.txt']],
    ['dots only', [folder('x')], { template: '..' }, ['名称不能为空']],
    ['illegal character', [file('a.txt')], { template: 'a:b' }, ['名称包含非法字符 \\ / : * ? " < > |']],
    ['names equal but for case, among rows without errors', [file('A.txt'), file('a.TXT'), file('b.txt'), file('c.txt')],
      { caseMode: 'lower', template: '%name%%ext%' }, ['与第 2 项重名', '与第 1 项重名', 'b.txt', 'c.txt']],
    ['three the same', [file('x1.txt'), file('x2.txt'), file('x3.txt')], { template: 'same.txt' }, ['与第 2、3 项重名', '与第 1、3 项重名', '与第 1、2 项重名']],
  ])('row error: %s', (_, items, rule, want) => expect(names(items, rule)).toEqual(want));
});

describe('summary and pairs', () => {
  it('sends only the changed rows; a swap of two names is allowed', () => {
    const preview = run([file('a.txt'), file('b.txt'), file('c.txt')], { useRegex: true, find: '^([ab])$', replace: 'x$1' });
    expect(summaryOf(preview)).toBe('将改名 2 项（其余 1 项保持不变）');
    expect(pairsOf(preview)).toEqual([{ path: 'C:\\d\\a.txt', newName: 'xa.txt' }, { path: 'C:\\d\\b.txt', newName: 'xb.txt' }]);
  });

  it.each([
    ['nothing changes', {}, '名称没有变化'],
    ['a row is bad', { template: 'same' }, '有 2 项不合法，请先修正规则'],
  ])('%s: no pairs', (_, rule, text) => {
    const preview = run([file('a.txt'), file('b.txt')], rule);
    expect(summaryOf(preview)).toBe(text);
    expect(pairsOf(preview)).toBeNull();
  });
});

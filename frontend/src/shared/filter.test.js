import { describe, expect, it } from 'vitest';
import { matchesFilter, pinyinForms, pinyinCacheSize, PINYIN_CACHE_LIMIT } from './filter.js';

describe('in-folder filter', () => {
  // Queries arrive trimmed and lowered; names come as they are listed.
  it.each([
    ['Report.txt', 'port', true],
    ['Report.txt', 'rpt', true],
    ['Report.txt', 'tpr', false],
    ['REPORT.TXT', 'report.txt', true],
    ['文件夹', '文件', true],
    ['文件夹', 'wenjianjia', true],
    ['文件夹', 'wjj', true],
    ['文件夹', 'wj', true],
    ['文件夹', 'jianj', true],
    ['文件夹', 'wjx', false],
    ['工作报告2024.docx', 'gzbg2024', true],
    ['工作报告2024.docx', 'baogao2024', true],
    ['我的Report', 'wdreport', true],
    ['我的 Report 草稿', 'wodereportcao', true],
    ['我的 Report 草稿', 'wdreportcg', true],
    ['季度Summary', 'jdsum', true],
    ['季度Summary', 'summaryjd', false],
    ['会议纪要', 'hy', true],
    ['会议纪要', 'yj', true],
    ['会议纪要', 'zz', false],
  ])('%j with %j: %s', (name, query, expected) => {
    expect(matchesFilter(name, query)).toBe(expected);
  });

  it('lets everything through for an empty query', () => {
    expect(matchesFilter('anything', '')).toBe(true);
  });

  it('keeps non-Chinese runs whole in both pinyin forms', () => {
    expect(pinyinForms('报告abc 2')).toEqual({ full: 'baogaoabc2', initials: 'bgabc2' });
  });

  it('empties the pinyin cache when it reaches its limit', () => {
    for (let i = 0; pinyinCacheSize() < PINYIN_CACHE_LIMIT; i++) matchesFilter(`文件${i}`, 'zz');
    expect(pinyinCacheSize()).toBe(PINYIN_CACHE_LIMIT);
    matchesFilter('新的名字', 'xdmz');
    expect(pinyinCacheSize()).toBe(1);
  });
});

import { describe, expect, it } from 'vitest';
import {
  applyFailure, applyProgress, applyReply, chosenAlgo, copyAllText, fileNameOf, formatSize, pendingRows, percentOf, stateText,
} from './hashTool.js';

describe('hash tool rows', () => {
  it.each([
    [' SHA1 ', 'sha1'], ['crc32', 'crc32'], ['sha384', 'sha256'], ['', 'sha256'], [undefined, 'sha256'],
  ])('chooses the algorithm %j as %s', (value, algo) => expect(chosenAlgo(value)).toBe(algo));

  it('names rows after the last separator', () => {
    expect(pendingRows(['C:\\a\\b.txt', 'D:/x/y.bin', 'C:\\dir\\'])).toEqual([
      { path: 'C:\\a\\b.txt', name: 'b.txt', state: 'pending', done: 0, total: 0 },
      { path: 'D:/x/y.bin', name: 'y.bin', state: 'pending', done: 0, total: 0 },
      { path: 'C:\\dir\\', name: 'C:\\dir\\', state: 'pending', done: 0, total: 0 },
    ]);
    expect(fileNameOf('plain')).toBe('plain');
  });

  it('moves a row by progress of its own index and path only, then fills it from the reply', () => {
    const rows = pendingRows(['C:\\a', 'C:\\b', 'C:\\a']);
    applyProgress(rows, { index: 1, path: 'C:\\a', done: 5, total: 10 });  // another path at that index
    applyProgress(rows, { index: '1', path: 'C:\\b', done: 5, total: 10 });
    expect(rows[1].state).toBe('pending');
    applyProgress(rows, { count: 3, index: 1, path: 'C:\\b', done: 5, total: 10 });
    expect(rows[1]).toMatchObject({ state: 'running', done: 5, total: 10 });
    expect(stateText(rows[1])).toBe('50%（5 B/10 B） ');
    applyReply(rows, { algo: 'md5', results: [
      { path: 'C:\\b', algo: 'md5', hex: 'ab', size: 10, elapsedMs: 1 },
      { path: 'C:\\a', algo: 'md5', size: 0, elapsedMs: 0, error: '目标是目录' },
    ] });
    expect(rows[1]).toMatchObject({ state: 'done', hex: 'ab', size: 10, done: 10, total: 10 });
    expect(rows[0]).toMatchObject({ state: 'error', error: '目标是目录' });
    expect(stateText(rows[0])).toBe('失败');
    expect(copyAllText(rows)).toBe('ab  b');
    applyFailure(rows, '伴生进程调用超时');
    expect(rows.map((r) => r.state)).toEqual(['error', 'done', 'error']);
    expect(rows[2].error).toBe('伴生进程调用超时');
  });

  it.each([
    [{ state: 'done', done: 1, total: 2 }, 100],
    [{ state: 'pending', done: 1, total: 2 }, 0],
    [{ state: 'running', done: 1, total: 0 }, 0],
    [{ state: 'running', done: 199, total: 200 }, 99],
    [{ state: 'running', done: 1, total: 3 }, 33],
  ])('percentage of %j is %d', (row, pct) => expect(percentOf(row)).toBe(pct));

  it.each([
    [undefined, ''], [-1, ''], [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1024 ** 2, '1.0 MB'], [200 * 1024 ** 2, '200.0 MB'], [1024 ** 3, '1.00 GB'], [2.5 * 1024 ** 3, '2.50 GB'],
  ])('size %j reads %j', (n, text) => expect(formatSize(n)).toBe(text));
});

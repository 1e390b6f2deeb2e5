import { describe, expect, it } from 'vitest';
import { formatSize, formatTime } from './format.js';

describe('size format', () => {
  it.each([
    [0, ''], [-5, ''], [undefined, ''], [null, ''], [NaN, ''],
    [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10239, '10 KB'],
    [20480, '20 KB'], [10 * 1024 * 1024, '10 MB'], [1.25 * 1024 ** 3, '1.3 GB'],
    [5 * 1024 ** 4, '5.0 TB'], [3000 * 1024 ** 4, '3000 TB'],
  ])('%s bytes show as %j', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('time format', () => {
  const local = (...parts) => new Date(...parts).getTime() / 1000;

  it.each([
    [local(2024, 0, 5, 7, 3, 59), '2024/01/05 07:03'],
    [local(1999, 11, 31, 23, 59), '1999/12/31 23:59'],
    [local(2025, 9, 10, 12, 0), '2025/10/10 12:00'],
  ])('%s shows as %j in local time', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });

  it.each([[0], [undefined], [null], [NaN]])('%s shows as an empty text', (v) => {
    expect(formatTime(v)).toBe('');
  });
});

import { describe, expect, it } from 'vitest';
import { pageKind } from './main.js';

describe('page entry', () => {
  it.each([
    ['?win=op', 'op'],
    ['?win=OP', 'main'],
    ['?win=ope', 'main'],
    ['?x=1&win=op', 'op'],
    ['?win=plugin&page=x', 'plugin'],
    ['?win=plugins', 'main'],
    ['', 'main'],
  ])('%s mounts the %s page', (search, kind) => {
    expect(pageKind(search)).toBe(kind);
  });
});

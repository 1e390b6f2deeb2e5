import { describe, expect, it } from 'vitest';
import { pluginWindowPage } from './pluginWindowPage.js';

const own = 'http://127.0.0.1:4000';
const token = 'ab'.repeat(16);
const query = (page, title = '窗口') => `?win=plugin&page=${encodeURIComponent(page)}&title=${encodeURIComponent(title)}`;

describe('plug-in window host page', () => {
  it('shows a plug-in page of the plug-in origin with its token and title', () => {
    const url = `http://127.0.0.1:4001/extplugin/demo/index.html?token=${token}`;
    expect(pluginWindowPage(query(url, '演示 · a&b'), own)).toEqual({ url, origin: 'http://127.0.0.1:4001', token, title: '演示 · a&b' });
  });

  it.each([
    ['the host page\'s own origin', `${own}/extplugin/demo/index.html?token=${token}`],
    ['another host', `http://example.test:4001/extplugin/demo/index.html?token=${token}`],
    ['a path outside the plug-in pages', `http://127.0.0.1:4001/other/index.html?token=${token}`],
    ['no token', 'http://127.0.0.1:4001/extplugin/demo/index.html'],
    ['a script address', 'javascript:alert(1)'],
    ['no address', ''],
  ])('refuses %s', (_, page) => {
    expect(pluginWindowPage(query(page), own)).toEqual({ url: '', origin: '', token: '', title: '窗口' });
  });
});

import { describe, expect, it } from 'vitest';
import { chooseTab, createPropsFetcher, detailsOf, limitWidth, storedWidth } from './infoPane.js';
import { formatTime } from '../shared/format.js';
import { deferred, dir, entry, flush } from '../panes/testSupport.js';
import { base64UrlOfText } from '../panes/openChain.js';
import { locationNames } from '../shared/pageNeeds.js';
import { webDavServers } from '../sidebar/webDavServers.js';

const C = 'C:\\data';
const rows = (d) => Object.fromEntries(d.rows);

describe('information pane details', () => {
  it('shows the folder, several items and one item in their own forms', () => {
    const listing = [dir(C, 'a'), dir(C, 'b'), dir(C, 'c'), entry(C, 'x.txt', { size: 1024 }), entry(C, 'y.txt', { size: 1024 })];
    const folder = detailsOf({ primary: null, selCount: 0, selTotal: 0, dirPath: C + '\\', dirEntries: listing });
    expect(folder).toMatchObject({ form: 'folder', title: 'data', tooltip: C + '\\' });
    expect(rows(folder)).toEqual({ 文件夹: '3 个', 文件: '2 个', 合计大小: '2.0 KB', 路径: C + '\\' });

    const empty = detailsOf({ primary: null, selCount: 0, selTotal: 0, dirPath: C, dirEntries: [dir(C, 'a')] });
    expect(Object.keys(rows(empty))).toEqual(['文件夹', '文件', '路径']);
    const home = detailsOf({ primary: null, selCount: 0, selTotal: 0, dirPath: '', dirEntries: [] });
    expect(home.title).toBe('此电脑');
    expect(rows(home).路径).toBe('此电脑');

    const many = detailsOf({ primary: listing[0], selCount: 4, selTotal: 2 * 1024 * 1024, dirPath: C, dirEntries: listing });
    expect(many).toMatchObject({ form: 'many', title: '已选 4 项' });
    expect(rows(many)).toEqual({ 合计大小: '2.0 MB' });
    expect(rows(detailsOf({ selCount: 2, selTotal: 0, dirPath: C })).合计大小).toBe('0 B');
  });

  it('names a WebDAV or plug-in root by its server, location or archive, and other folders by their last name', () => {
    webDavServers.list = [{ id: 'e8e4', name: '公司 NAS', url: 'https://nas/dav' }];
    const unbind = locationNames.offer((type, source) => (type === 'ftp' && source === 'ftp://host' ? '文件服务器' : ''));
    const location = `extfs://ftp/${base64UrlOfText('ftp://host')}/`;
    const archive = `extfs://zip/${base64UrlOfText('D:\\备份\\包.zip')}/`;
    try {
      for (const [dirPath, title] of [
        ['webdav://e8e4/', '公司 NAS'], ['webdav://e8e4/50%25 off', '50%25 off'], ['webdav://0000/', '0000'],
        [location, '文件服务器'], [`${location}pub/50%25 off`, '50%25 off'], [archive, '包.zip'],
      ]) {
        const d = detailsOf({ primary: null, selCount: 0, selTotal: 0, dirPath, dirEntries: [] });
        expect(d, dirPath).toMatchObject({ form: 'folder', title, tooltip: dirPath });
        expect(rows(d).路径).toBe(dirPath);
      }
    } finally {
      unbind();
      webDavServers.list = [];
    }
  });

  it('takes one item from its fetched properties, falling back to the entry', () => {
    const file = entry(C, 'notes.md', { size: 0, modified: 1_700_000_000 });
    const base = { primary: file, selCount: 1, selTotal: 0, dirPath: C, dirEntries: [file] };
    const bare = detailsOf({ ...base, props: null });
    expect(bare).toMatchObject({ form: 'one', title: 'notes.md' });
    expect(rows(bare)).toEqual({ 类型: 'MD 文件', 大小: '0 B', 修改时间: formatTime(1_700_000_000), 路径: file.path });

    const fetched = { path: file.path, size: 3 * 1024, modified: 1_700_000_500, created: 1_600_000_000 };
    expect(rows(detailsOf({ ...base, props: fetched }))).toEqual({
      类型: 'MD 文件', 大小: '3.0 KB', 创建时间: formatTime(1_600_000_000), 修改时间: formatTime(1_700_000_500), 路径: file.path,
    });
    // Properties of another item (an answer still on its way) are not shown for this one.
    expect(rows(detailsOf({ ...base, props: { ...fetched, path: 'C:\\other' } })).大小).toBe('0 B');
  });

  it("gives a selected folder the size the list measured, never the file system's 0", () => {
    const folder = dir(C, 'photos');
    const base = { primary: folder, selCount: 1, selTotal: 0, dirPath: C, dirEntries: [folder], props: { path: folder.path, size: 0 } };
    const measured = new Map([[folder.path, 279]]);
    expect(rows(detailsOf({ ...base, folderSizeOf: (p) => measured.get(p) })).大小).toBe('279 B');
    expect(rows(detailsOf({ ...base, folderSizeOf: () => undefined }))).not.toHaveProperty('大小');  // not measured yet
    expect(rows(detailsOf(base))).not.toHaveProperty('大小');
  });
});

describe('information pane width and tabs', () => {
  it('reads the stored width and keeps it inside the window', () => {
    const cases = [
      ['2000', 1600, 300], ['abc', 1600, 300], ['239', 1600, 300], ['', 1600, 300], [null, 1600, 300],
      ['1200', 1600, 1200], ['500.4', 1600, 500], ['600', 800, 480], ['600', 500, 240],
    ];
    for (const [text, windowWidth, want] of cases) {
      expect(limitWidth(storedWidth(text), windowWidth), `${text} in ${windowWidth}`).toBe(want);
    }
  });

  it('lets a new plug-in preview take over once and falls back without one', () => {
    expect(chooseTab('details', { selectionChanged: true, pluginAvailable: true })).toBe('plugin-preview');
    expect(chooseTab('details', { selectionChanged: false, pluginAvailable: true })).toBe('details');
    expect(chooseTab('plugin-preview', { selectionChanged: true, pluginAvailable: false })).toBe('preview');
    expect(chooseTab('preview', { selectionChanged: true, pluginAvailable: false })).toBe('preview');
  });
});

describe('information pane property fetch', () => {
  it('keeps only the newest answer and clears the record on failure', async () => {
    const pending = {};
    const fetcher = createPropsFetcher((p) => (pending[p] = deferred()).promise, (s) => states.push(s));
    const states = [];
    for (const name of ['a', 'b', 'c']) fetcher.fetch(name);
    await flush();
    pending.c.resolve({ path: 'c' });
    pending.a.resolve({ path: 'a' });
    pending.b.reject(new Error('拒绝访问。'));
    await flush();
    const answers = states.filter((s) => s.props !== undefined);
    expect(answers).toEqual([{ props: { path: 'c' }, loading: false }]);

    fetcher.fetch('d');
    await flush();
    pending.d.reject(new Error('系统找不到指定的文件。'));
    await flush();
    expect(states.at(-1)).toEqual({ props: null, loading: false });
  });
});

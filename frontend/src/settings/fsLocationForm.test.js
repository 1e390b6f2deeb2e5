// The saved locations of a file-system plug-in, from the location table the bridge hands over to
// the list saved back through it: the page's calls go through the generated forwarding functions
// into a stand-in bridge that answers by method name.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.unmock('../gen/fileService.js');

const confirm = vi.hoisted(() => ({ answer: true, asked: null }));
vi.mock('../ops/confirmDialog.js', () => ({
  openConfirm: (o) => { confirm.asked = o; return Promise.resolve(confirm.answer); },
}));
const panes = vi.hoisted(() => ({ active: null }));
vi.mock('../app/tabs.js', () => ({ activePane: () => panes.active, allPanes: () => [] }));

const fnv = (text) => {
  let h = 0x811c9dc5;
  for (const b of new TextEncoder().encode(text)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return h >>> 0;
};
let handlers;
const calls = [];
const NAMES = ['FsLocations', 'FsProviders', 'SaveFsLocations', 'PinFolder', 'UnpinFolder'];
globalThis.window = {
  tarvok: {
    call: async (id, args) => {
      const name = NAMES.find((n) => fnv(`main.FileService.${n}`) === id);
      calls.push([name ?? id, args]);
      if (!handlers[name]) throw new Error(`unexpected call ${name ?? id}`);
      return handlers[name](...args);
    },
  },
};

const store = await import('../shared/fsLocations.js');
const form = await import('./fsLocationForm.js');

const FTP = {
  dirName: 'ftpfs', name: 'FTP', scheme: 'ftp', hasLocations: true,
  fields: [
    { key: 'host', label: '主机', required: true },
    { key: 'port', label: '端口', default: '21' },
    { key: 'user', label: '用户名' },
    { key: 'password', label: '密码', type: 'password' },
    { key: 'token', label: '令牌', type: 'password' },
    { key: 'path', label: '路径' },
  ],
};
// The native side hands a set secret over only as its marker, which the page carries unread.
const SET = '\u2063set\u2063';
const stored = { name: '公司', source: 'ftp://bob@ftp.example.com:2121/pub', values: { host: 'ftp.example.com', port: '2121', user: 'bob', password: SET, token: SET, path: '/pub' } };
let toasts;
const toast = (t) => toasts.push(t);

beforeEach(async () => {
  calls.length = 0;
  toasts = [];
  confirm.answer = true;
  handlers = {
    FsLocations: async () => JSON.stringify({ ftpfs: [stored], other: [{ name: 'x', source: 'sftp://h/', values: {} }] }),
    SaveFsLocations: async () => null,
  };
  await store.loadFsLocations(true);
  calls.length = 0;
});

describe('location sources and paths', () => {
  it('builds the source from the form values, never with the password', () => {
    const cases = [
      [{ host: ' h ', path: '' }, 'ftp://h'],
      [{ host: 'h', path: '/' }, 'ftp://h'],
      [{ host: 'h', port: '21', path: 'a/b//' }, 'ftp://h:21/a/b'],
      [{ host: 'h', user: 'a b@c:中', password: 'secret' }, 'ftp://a%20b%40c%3A%E4%B8%AD@h'],
      [{ host: '', user: 'u' }, ''],
    ];
    for (const [values, want] of cases) expect(store.buildLocationSource('ftp', values), JSON.stringify(values)).toBe(want);
    expect(store.buildLocationSource('', { host: 'h' })).toBe('');
  });

  it('names a root by an URL-safe token that decodes back to its source', () => {
    const source = 'ftp://bob@h/目录?>>';
    const path = store.extfsPathOf('ftpfs', source, '/');
    expect(path).toMatch(/^extfs:\/\/ftpfs\/[A-Za-z0-9_-]+\/$/);
    expect(store.extfsSourceOf(path)).toBe(source);
    expect(store.extfsPathOf('ftpfs', source, '/a/b/')).toBe(`${path}a/b`);
    expect(store.extfsSourceOf('extfs://ftpfs//')).toBe(null);
    expect(store.locationDisplayName(stored.source)).toBe('公司');
    expect(store.locationDisplayName('ftp://other:99/x')).toBe('other:99');
  });
});

describe('the location form', () => {
  it('prefills an edited location from the table and a new one from the defaults', async () => {
    const list = form.locationsOf(await store.loadFsLocations(), 'ftpfs');
    expect(form.locationForm(FTP, list[0], 0)).toEqual({
      index: 0, name: '公司', values: { host: 'ftp.example.com', port: '2121', user: 'bob', password: SET, token: SET, path: '/pub' },
    });
    expect(form.locationForm(FTP).values).toEqual({ host: '', port: '21', user: '', password: '', token: '', path: '' });
    expect(calls).toEqual([]);  // the table was loaded once
  });

  it('refuses a form without a name, a required field or a host, in that order', async () => {
    const cases = [
      [{ name: ' ', values: { host: 'h' } }, '请填写名称'],
      [{ name: 'a', values: { host: ' ' } }, '请填写「主机」'],
      [{ name: 'a', values: { host: 'h' } }, null],
    ];
    for (const [f, want] of cases) expect(form.locationEntryOf(FTP, f).error ?? null).toBe(want);
    const noRequired = { ...FTP, fields: FTP.fields.map((f) => ({ ...f, required: false })) };
    expect(form.locationEntryOf(noRequired, { name: 'a', values: {} }).error).toBe('请填写主机地址');
    expect(await form.saveLocationForm(FTP, [], { index: -1, name: '', values: {} }, toast)).toBe(false);
    expect(toasts).toEqual(['请填写名称']);
    expect(calls).toEqual([]);
  });

  it('saves the whole list of the plug-in: an edit replaces its entry, a new one is appended', async () => {
    const list = form.locationsOf(await store.loadFsLocations(), 'ftpfs');
    const edited = form.locationForm(FTP, list[0], 0);
    edited.name = ' 新名字 ';
    edited.values.port = '';
    edited.values.token = '';  // emptied: the store removes it
    expect(await form.saveLocationForm(FTP, list, edited, toast)).toBe(true);
    const added = form.locationForm(FTP);
    Object.assign(added, { name: '家里' });
    Object.assign(added.values, { host: 'nas', user: 'me', password: '', token: 't0k' });
    expect(await form.saveLocationForm(FTP, form.locationsOf(await store.loadFsLocations(), 'ftpfs'), added, toast)).toBe(true);

    expect(calls.map(([n, a]) => [n, a[0]])).toEqual([['SaveFsLocations', 'ftpfs'], ['SaveFsLocations', 'ftpfs']]);
    expect(JSON.parse(calls[0][1][1])).toEqual([
      { name: '新名字', source: 'ftp://bob@ftp.example.com/pub', values: { host: 'ftp.example.com', port: '', user: 'bob', password: SET, token: '', path: '/pub' } },
    ]);
    const second = JSON.parse(calls[1][1][1]);
    expect(second.map((e) => e.name)).toEqual(['新名字', '家里']);
    // Every declared field is sent: the untouched marker (keeps), an empty secret (none), a typed one.
    expect(second[1]).toEqual({ name: '家里', source: 'ftp://me@nas:21', values: { host: 'nas', port: '21', user: 'me', password: '', token: 't0k', path: '' } });
    // The cache follows the saves; the other plug-in's list is untouched.
    const table = await store.loadFsLocations();
    expect(table.ftpfs.map((e) => e.name)).toEqual(['新名字', '家里']);
    expect(table.other).toHaveLength(1);
    expect(calls.filter(([n]) => n === 'FsLocations')).toEqual([]);
  });

  it('shows the refusal of the native side and keeps the cache', async () => {
    handlers.SaveFsLocations = async () => { throw new Error('写入 fs-locations.json 失败：磁盘已满'); };
    const list = form.locationsOf(await store.loadFsLocations(), 'ftpfs');
    expect(await form.saveLocationForm(FTP, list, { ...form.locationForm(FTP, list[0], 0), name: 'x' }, toast)).toBe(false);
    handlers.SaveFsLocations = async () => { throw {}; };  // eslint-disable-line no-throw-literal
    expect(await form.saveLocationForm(FTP, list, { ...form.locationForm(FTP, list[0], 0), name: 'x' }, toast)).toBe(false);
    expect(toasts).toEqual(['写入 fs-locations.json 失败：磁盘已满', '保存失败']);
    expect((await store.loadFsLocations()).ftpfs[0].name).toBe('公司');
  });

  it('deletes a location after its question, and not when the question is declined', async () => {
    const list = [stored, { ...stored, name: '第二' }];
    confirm.answer = false;
    expect(await form.deleteLocation(FTP, list, 0, toast)).toBe(false);
    expect(confirm.asked).toMatchObject({ title: '删除位置', okText: '删除', message: '删除位置「公司」？\n（仅移除配置，不影响远端文件；侧边栏固定项请手动取消）' });
    expect(calls).toEqual([]);
    confirm.answer = true;
    expect(await form.deleteLocation(FTP, list, 0, toast)).toBe(true);
    expect(JSON.parse(calls[0][1][1]).map((e) => e.name)).toEqual(['第二']);
    handlers.SaveFsLocations = async () => { throw {}; };  // eslint-disable-line no-throw-literal
    expect(await form.deleteLocation(FTP, list, 1, toast)).toBe(false);
    expect(toasts).toEqual(['删除失败']);
  });
});

describe('opening and pinning a location', () => {
  it('opens the root in the active pane; an entry without a source has no path', () => {
    const navigateTo = vi.fn();
    panes.active = { navigateTo };
    const path = form.openLocation(FTP, stored);
    expect(navigateTo).toHaveBeenCalledWith(path);
    expect(store.extfsSourceOf(path)).toBe(stored.source);
    expect(form.openLocation(FTP, { name: 'x' })).toBe('');
    expect(navigateTo).toHaveBeenCalledTimes(1);
  });

  it('pins and unpins the root with the sidebar reload and the messages of each outcome', async () => {
    const root = store.locationRootPath('ftpfs', stored);
    const pins = new Set();
    handlers.PinFolder = async (p) => { pins.add(p); };
    handlers.UnpinFolder = async (p) => { pins.delete(p); };
    const refreshPins = vi.fn(async () => {});
    const deps = { isPinnedPath: (p) => pins.has(p), refreshPins, toast };
    await form.switchLocationPin(FTP, stored, deps);
    expect([...pins]).toEqual([root]);
    await form.switchLocationPin(FTP, stored, deps);
    expect([...pins]).toEqual([]);
    expect(refreshPins).toHaveBeenCalledTimes(2);
    handlers.PinFolder = async () => { throw new Error('该位置已固定'); };
    await form.switchLocationPin(FTP, stored, deps);
    handlers.PinFolder = async () => { throw {}; };  // eslint-disable-line no-throw-literal
    await form.switchLocationPin(FTP, stored, deps);
    pins.add(root);
    handlers.UnpinFolder = async () => { throw {}; };  // eslint-disable-line no-throw-literal
    await form.switchLocationPin(FTP, stored, deps);
    expect(toasts).toEqual(['已固定到侧边栏', '该位置已固定', '固定失败', '取消固定失败']);
  });
});

describe('the provider list and the table as the bridge gives them', () => {
  it('keeps each list until a reload is forced, and counts a failure as empty', async () => {
    handlers.FsProviders = async () => JSON.stringify([FTP]);
    expect(await store.loadFsProviders(true)).toEqual([FTP]);
    handlers.FsProviders = async () => 'not json';
    expect(await store.loadFsProviders()).toEqual([FTP]);
    // Callers while a load runs (the first opened file during the start-up's load) get what it
    // brings, from the one call.
    const other = { ...FTP, dirName: 'other' };
    let asked = 0;
    handlers.FsProviders = async () => { asked += 1; return JSON.stringify([other]); };
    expect(await Promise.all([store.loadFsProviders(true), store.loadFsProviders()])).toEqual([[other], [other]]);
    expect(asked).toBe(1);
    handlers.FsProviders = async () => 'not json';
    expect(await store.loadFsProviders(true)).toEqual([]);
    handlers.FsLocations = async () => { throw new Error('x'); };
    expect(await store.loadFsLocations(true)).toEqual({});
    handlers.FsLocations = async () => 'null';
    expect(await store.loadFsLocations(true)).toEqual({});
  });
});

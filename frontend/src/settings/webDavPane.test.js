// The WebDAV settings page's logic and the server store, over stand-ins of the page methods.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => ({ save: vi.fn(), test: vi.fn(), remove: vi.fn(), list: vi.fn() }));
vi.mock('../gen/fileService.js', () => ({
  WebDavSaveServer: calls.save,
  WebDavTest: calls.test,
  WebDavDeleteServer: calls.remove,
  WebDavServers: calls.list,
}));
const confirm = vi.hoisted(() => ({ answer: true, asked: null }));
vi.mock('../ops/confirmDialog.js', () => ({
  openConfirm: (o) => { confirm.asked = o; return Promise.resolve(confirm.answer); },
}));

const { deleteServer, editCopy, plainHttp, saveServer, serverLine, testServer } = await import('./webDavPane.js');
const store = await import('../sidebar/webDavServers.js');

beforeEach(() => {
  for (const f of Object.values(calls)) f.mockReset();
  calls.list.mockResolvedValue([{ id: 'ab12', name: 'NAS', url: 'https://nas/dav', username: 'u', password: '', remote: '/同步' }]);
});

describe('WebDAV settings', () => {
  it('checks the form first, then saves trimmed and refreshes the list', async () => {
    const toast = vi.fn();
    expect(await saveServer({ name: ' ', url: 'x' }, toast)).toBe(false);
    expect(await saveServer({ name: 'a', url: '  ' }, toast)).toBe(false);
    expect(toast.mock.calls.map((c) => c[0])).toEqual(['请填写服务器名称', '请填写服务器地址']);
    expect(calls.save).not.toHaveBeenCalled();

    calls.save.mockResolvedValue({});
    expect(await saveServer({ name: ' NAS ', url: ' https://nas/dav ', password: 'p' }, toast)).toBe(true);
    expect(calls.save).toHaveBeenCalledWith({ name: 'NAS', url: 'https://nas/dav', password: 'p' });
    expect(store.webDavServers.list.map((s) => s.id)).toEqual(['ab12']);

    calls.save.mockRejectedValue(new Error('服务器地址已更改（协议、主机或端口），请重新输入密码'));
    expect(await saveServer({ name: 'n', url: 'u' }, toast)).toBe(false);
    calls.save.mockRejectedValue({});
    await saveServer({ name: 'n', url: 'u' }, toast);
    expect(toast.mock.calls.slice(2).map((c) => c[0])).toEqual(['服务器地址已更改（协议、主机或端口），请重新输入密码', '保存失败']);
  });

  it('tests a connection and says how it went', async () => {
    const toast = vi.fn();
    await testServer({ url: '' }, toast);
    calls.test.mockResolvedValueOnce(null).mockRejectedValueOnce(new Error('认证失败（401）'));
    await testServer({ name: 'x', url: ' http://h/ ' }, toast);
    await testServer({ name: 'x', url: 'http://h/' }, toast);
    expect(toast.mock.calls.map((c) => c[0])).toEqual(['请先填写服务器地址', '连接成功', '连接失败：认证失败（401）']);
    expect(calls.test.mock.calls[0][0].url).toBe('http://h/');
  });

  it('asks before deleting and deletes only when confirmed', async () => {
    const toast = vi.fn();
    confirm.answer = false;
    expect(await deleteServer({ id: 'ab12', name: 'NAS' }, toast)).toBe(false);
    expect(confirm.asked).toMatchObject({ title: '删除 WebDAV 服务器', okText: '删除', danger: true,
      message: '删除 WebDAV 服务器「NAS」？\n（仅移除配置，不影响远端文件）' });
    expect(calls.remove).not.toHaveBeenCalled();
    confirm.answer = true;
    calls.remove.mockRejectedValueOnce({});
    expect(await deleteServer({ id: 'ab12', name: 'NAS' }, toast)).toBe(false);
    expect(toast).toHaveBeenCalledWith('删除失败');
    calls.remove.mockResolvedValueOnce(null);
    expect(await deleteServer({ id: 'ab12', name: 'NAS' }, toast)).toBe(true);
    expect(calls.remove).toHaveBeenLastCalledWith('ab12');
  });

  it('shows the second line, opens a stored server with an empty password field and knows plain http', () => {
    expect(serverLine({ username: 'u', url: 'https://h/', remote: '/同步' })).toBe('u @ https://h/（远程目录 /同步）');
    expect(serverLine({ username: '', url: 'https://h/', remote: '' })).toBe('https://h/');
    // Whatever a record carries, the form never shows or sends back a password it did not type.
    expect(editCopy({ id: 'x', name: 'n', password: '\u2063set\u2063' }).password).toBe('');
    expect(editCopy({ id: 'x', name: 'n' })).toMatchObject({ password: '', username: '', remote: '', allowHttpBasic: false });
    expect([plainHttp(' HTTP://h'), plainHttp('https://h'), plainHttp('h')]).toEqual([true, false, false]);
  });

  it('keeps the list on a failed refresh and answers the path helpers', async () => {
    await store.refreshWebDavServers(true);
    calls.list.mockRejectedValueOnce(new Error('x'));
    await store.refreshWebDavServers(true);
    expect(store.webDavServers.list.map((s) => s.name)).toEqual(['NAS']);
    expect(store.webdavServerLabel('ab12')).toBe('NAS');
    expect(store.webdavServerLabel('zz')).toBe('zz');
    expect(store.webdavServerIdOf('webdav://ab12/docs/a')).toBe('ab12');
    expect(store.webdavServerIdOf('webdav://ab12')).toBe('ab12');
    expect(store.webdavServerIdOf('/webdav://x')).toBe('');
    expect(store.isWebDavPagePath('webdav://a/')).toBe(true);
    expect(store.webdavRootPath('ab12')).toBe('webdav://ab12/');
  });
});

// The logic of the "WebDAV" settings page: the server list's second line, and saving, testing and
// deleting a record with the page's toasts and confirmation.
import { WebDavDeleteServer, WebDavSaveServer, WebDavTest } from '../gen/fileService.js';
import { openConfirm } from '../ops/confirmDialog.js';
import { errorText } from '../panes/errors.js';
import { refreshWebDavServers } from '../sidebar/webDavServers.js';

// A record with every member empty: the form of a new server.
export const emptyServer = () => ({ id: '', name: '', url: '', username: '', password: '', remote: '', allowHttpBasic: false });

// The form's copy of a stored record. The page never has a stored password: the field opens empty,
// and left empty it keeps the stored one; a typed password replaces it.
export const editCopy = (server) => ({ ...emptyServer(), ...server, password: '' });

export function serverLine(server) {
  let line = server.username ? `${server.username} @ ` : '';
  line += server.url;
  if (server.remote) line += `（远程目录 ${server.remote}）`;
  return line;
}

// Whether the address goes over plain http, where Basic would send the password readable.
export const plainHttp = (url) => /^http:\/\//i.test(String(url ?? '').trim());

const trimmed = (form) => ({ ...form, name: String(form.name ?? '').trim(), url: String(form.url ?? '').trim() });

// Saves the form's record; true when it was saved (the caller closes the form).
export async function saveServer(form, toast) {
  const record = trimmed(form);
  if (!record.name) {
    toast('请填写服务器名称');
    return false;
  }
  if (!record.url) {
    toast('请填写服务器地址');
    return false;
  }
  try {
    await WebDavSaveServer(record);
  } catch (e) {
    toast(errorText(e, '保存失败'));
    return false;
  }
  await refreshWebDavServers(true);
  return true;
}

export async function testServer(form, toast) {
  const record = trimmed(form);
  if (!record.url) {
    toast('请先填写服务器地址');
    return;
  }
  try {
    await WebDavTest(record);
    toast('连接成功');
  } catch (e) {
    toast(`连接失败：${errorText(e, String(e))}`);
  }
}

export async function deleteServer(server, toast) {
  const ok = await openConfirm({
    title: '删除 WebDAV 服务器',
    message: `删除 WebDAV 服务器「${server.name}」？\n（仅移除配置，不影响远端文件）`,
    okText: '删除',
    danger: true,
  });
  if (!ok) return false;
  try {
    await WebDavDeleteServer(server.id);
  } catch (e) {
    toast(errorText(e, '删除失败'));
    return false;
  }
  await refreshWebDavServers(true);
  return true;
}

// Asking before a delete: the page's confirmation dialog with the targets of a pane, then the
// pane's own delete (which starts the progress record for its count).
import { openConfirm, confirmDialog, settleConfirm } from '../ops/confirmDialog.js';
import { isMtpPath } from '../shared/paths.js';
import { isWebDavPagePath } from '../sidebar/webDavServers.js';

export function deleteQuestion(targets, mode) {
  const one = targets.length === 1 ? targets[0].name : '';
  // A portable device has no Recycle Bin: whichever delete was asked for removes for good.
  if (targets.length && targets.every((t) => isMtpPath(t.path))) {
    return {
      title: '从设备永久删除',
      okText: '永久删除',
      warning: '便携设备没有回收站，删除后文件将从设备上永久清除，无法恢复。',
      message: one ? `确定要从设备上永久删除「${one}」吗？` : `确定要从设备上永久删除选中的 ${targets.length} 个项目吗？`,
    };
  }
  if (mode === 'purge') {
    return {
      title: '彻底删除',
      okText: '彻底删除',
      warning: '彻底删除后无法从回收站还原，文件将被永久清除。',
      message: one ? `确定要彻底删除「${one}」吗？` : `确定要彻底删除选中的 ${targets.length} 个项目吗？`,
    };
  }
  return {
    title: '移到回收站',
    okText: '移到回收站',
    warning: '',
    message: one ? `确定要将「${one}」移到回收站吗？之后可以从回收站还原。` : `确定要将选中的 ${targets.length} 个项目移到回收站吗？之后可以从回收站还原。`,
  };
}

export const deleteWarning = { text: '' };

export async function confirmDelete(targets, mode, pane) {
  if (!targets.length) return false;
  // items of a portable device or a WebDAV server have no Recycle Bin: they go for good
  const noBin = (t) => isMtpPath(t.path) || isWebDavPagePath(String(t.path ?? '').trim());
  const effective = mode === 'purge' || targets.every(noBin) ? 'purge' : 'recycle';
  const q = deleteQuestion(targets, effective);
  deleteWarning.text = q.warning;
  const ok = await openConfirm({ title: q.title, message: q.message, okText: q.okText, cancelText: '取消', danger: true });
  deleteWarning.text = '';
  if (!ok) return false;
  pane.state.deleteTargets = [...targets];
  pane.state.deleteMode = effective;
  await pane.confirmDelete();
  return true;
}

export const isConfirmOpen = () => confirmDialog.active;
export const answerConfirm = (ok) => settleConfirm(ok);

// The page's one confirmation dialog as a promise: openConfirm shows it and resolves with the
// user's choice once settleConfirm closes it. A dialog still open when a new one is asked for is
// answered with false first.
import { reactive } from 'vue';

export const confirmDialog = reactive({
  active: false,
  title: '',
  message: '',
  okText: '确定',
  cancelText: '取消',
  danger: false,
});

let resolveOpen = null;

export function openConfirm(options = {}) {
  settleConfirm(false);
  const o = options || {};
  confirmDialog.title = String(o.title ?? '');
  confirmDialog.message = String(o.message ?? '');
  confirmDialog.okText = o.okText ? String(o.okText) : '确定';
  confirmDialog.cancelText = o.cancelText ? String(o.cancelText) : '取消';
  confirmDialog.danger = !!o.danger;
  confirmDialog.active = true;
  return new Promise((resolve) => { resolveOpen = resolve; });
}

export function settleConfirm(result) {
  const resolve = resolveOpen;
  resolveOpen = null;
  confirmDialog.active = false;
  if (resolve) resolve(!!result);
}

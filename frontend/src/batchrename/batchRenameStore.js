// The batch-rename dialog's state on the main page, and what its confirmation does: the native
// rename, the pane reloaded with the renamed items selected, and a summary toast.
import { reactive } from 'vue';
import * as fileService from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { toast as pageToast } from '../panes/toast.js';
import { pathKey } from '../shared/paths.js';

export function batchRenameSummary(result) {
  const done = Number(result?.done) || 0;
  const failed = Array.isArray(result?.failed) ? result.failed : [];
  if (!failed.length) return `已改名 ${done} 项`;
  return `已改名 ${done} 项，${failed.length} 项失败：${failed.slice(0, 3).join('；')}`;
}

export function createBatchRenameStore({ service = fileService, toast = pageToast } = {}) {
  // items: [{path, name, isDir}] while the dialog is open, else null.
  const state = reactive({ items: null });
  let pane = null;

  function open(targets, forPane) {
    const list = Array.isArray(targets) ? targets : [];
    if (list.length < 2) {
      toast('批量重命名需要选中至少 2 项');
      return;
    }
    pane = forPane ?? null;
    state.items = list.map((t) => ({ path: t.path, name: t.name, isDir: !!t.isDir }));
  }

  function close() {
    state.items = null;
    pane = null;
  }

  // Selects the listed entries of the renamed paths, the first as anchor.
  function selectRenamed(target, paths) {
    const wanted = paths.filter(Boolean).map(pathKey);
    const byKey = new Map(target.state.entries.map((e) => [pathKey(e.path), e.path]));
    const listed = wanted.map((k) => byKey.get(k)).filter(Boolean);
    if (!listed.length) return;
    target.selectMany(listed, false);
    target.state.anchorPath = listed[0];
  }

  async function confirm(pairs) {
    const target = pane;
    close();
    let result;
    try {
      result = await service.BatchRenameItems(pairs);
    } catch (e) {
      toast(errorText(e, '批量重命名失败'));
      return;
    }
    if (target) {
      await target.load();
      selectRenamed(target, Array.isArray(result?.paths) ? result.paths : []);
    }
    toast(batchRenameSummary(result));
  }

  return { state, open, close, confirm };
}

export const batchRenameStore = createBatchRenameStore();

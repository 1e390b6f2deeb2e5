// The page's view of the native undo history: how many entries it holds and the newest one,
// and the undo command itself, which reloads the panes showing the folders it touched.
import { reactive } from 'vue';
import * as fileService from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { toast as pageToast } from '../panes/toast.js';
import { pathKey } from '../shared/paths.js';
import { activePane, allPanes } from '../app/tabs.js';

// The menu hint for the history's state.
export function undoHint({ count, top }) {
  if (!count || !top) return '没有可撤销的操作';
  return top.undoable ? String(top.label ?? '') : `${top.label ?? ''}（不可撤销）`;
}

function topOf(state) {
  const top = state && typeof state === 'object' ? state.top : null;
  if (!top || typeof top !== 'object') return null;
  return { label: String(top.label ?? ''), undoable: !!top.undoable, op: String(top.op ?? ''), why: String(top.why ?? '') };
}

export function createUndoStore({
  service = fileService, toast = pageToast, panes = allPanes, active = activePane,
} = {}) {
  const state = reactive({ count: 0, top: null });

  async function refresh() {
    try {
      const answer = await service.GetUndoState();
      state.count = Number(answer?.count) || 0;
      state.top = state.count ? topOf(answer) : null;
    } catch {
      state.count = 0;
      state.top = null;
    }
  }

  // Reloads every pane whose folder is one the undo touched; the active pane when none is.
  function reloadAffected(dirs) {
    const keys = new Set((Array.isArray(dirs) ? dirs : []).map(pathKey).filter(Boolean));
    const hit = panes().filter((p) => !p.isHome() && keys.has(pathKey(p.currentPath())));
    const targets = hit.length ? hit : [active()].filter(Boolean);
    return Promise.all(targets.map((p) => p.load()));
  }

  async function undoLast() {
    let result;
    try {
      result = await service.UndoLast();
    } catch (e) {
      await refresh();
      toast(errorText(e, '撤销失败'));
      return;
    }
    await refresh();
    const message = String(result?.message ?? '');
    if (message || !result?.ok) toast(message || '撤销失败');
    if (result?.ok) await reloadAffected(result.dirs);
  }

  return { state, refresh, undoLast, hint: () => undoHint(state) };
}

export const undoStore = createUndoStore();

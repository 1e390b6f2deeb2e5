// The per-folder icon dialog on the main page: opening it for a folder (only where the icon can be
// saved), and what saving or resetting does.
import { reactive } from 'vue';
import { dirIconStore } from '../shared/dirIcons.js';
import { errorText } from '../panes/errors.js';
import { toast as pageToast } from '../panes/toast.js';
import { dirIconRefresh } from '../shared/pageNeeds.js';

export function createDirIconDialog({ store = dirIconStore, toast = pageToast } = {}) {
  // shown: {path, target} while the dialog is open, else null.
  const state = reactive({ shown: null });

  async function open(path) {
    let target;
    try {
      target = await store.readFolderIconTarget(path);
    } catch (e) {
      toast(`读取目录图标失败：${errorText(e, '')}`);
      return;
    }
    if (!target?.writable) {
      toast(target?.error || '此位置不可写，无法保存目录图标');
      return;
    }
    state.shown = { path, target };
  }

  function close() {
    state.shown = null;
  }

  async function save(value) {
    const path = state.shown?.path;
    close();
    if (!path) return;
    try {
      await store.saveFolderIcon(path, value);
      toast(value ? '目录图标已更新' : '已恢复系统图标');
    } catch (e) {
      toast(`保存失败：${errorText(e, '')}`);
    }
  }

  return { state, open, close, save };
}

export const dirIconDialog = createDirIconDialog();

// Puts the per-folder icons into the panes (icons after each listing, shown in place of the shell
// icon: offered in `iconOverride`); answers the function that takes them out again.
export function connectDirIcons({ iconOverride, store = dirIconStore }) {
  // The writability probe writes a file into the folder and removes it again: each probe changes
  // the folder's modification time, wakes every watcher of the folder (ours answers with a quiet
  // listing, which would probe again without end) and shows a passing file to other programs. So a
  // folder is probed on its first listing only, and its answer kept with the last folders'. The
  // dialog's target carries its own writability as well.
  const ends = [
    dirIconRefresh.offer((folder) => {
      store.loadFolderIcons(folder);
      if (!store.writableKnown(folder)) store.checkFolderIconWritable(folder);
    }),
    iconOverride.offer((path, name, isDir) => (isDir ? store.customFolderIcon(path) : '')),
  ];
  return () => { for (const end of ends) end(); };
}

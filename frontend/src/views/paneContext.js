// What a pane slot hands down to its file views: the state they show (read through getters,
// so the views track it) and the pane's answers to what the user does in them. One object,
// given once by the pane slot and taken by every view level below it.
import { inject, provide } from 'vue';

const KEY = Symbol('pane context');

// `ctx` fields: entries, viewMode, selectedPaths, renaming, currentPath, sortKey, sortDesc,
// revealRequest, clipPaths, clipMode; listFolder(path) and arrange(list) (another folder's
// listing as the pane shows it); select(entry, ev), selectMany(paths, add),
// navSelect(path, extend), open(entry), setSort(key), renameInput(part, text), renameConfirm(),
// renameCancel(), entryMenu(entry, ev), backgroundMenu(ev), dropTo(dir, copy), dropFrom(dir, ev), up(),
// backgroundDblClick().
export function providePaneContext(ctx) {
  provide(KEY, ctx);
  return ctx;
}

export function usePaneContext() {
  const ctx = inject(KEY, null);
  if (!ctx) throw new Error('a file view needs the pane context of its pane slot');
  return ctx;
}

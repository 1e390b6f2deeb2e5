// One pane: a folder view's history, listing, selection, filter and search, and the
// file operations it asks the native side for. Native answers are checked against the
// load and search numbers, so an answer older than the newest request is dropped.
import { computed, effectScope, markRaw, reactive, watch } from 'vue';
import {
  CreateFile, CreateFolder, DeleteItems, GetProperties, ListDir, LogDiag, OpenPath, PurgeItems, RenameItem, SearchFiles,
} from '../gen/fileService.js';
import { viewPrefs, readInitialSort, saveInitialSort, normalizeSortKey } from '../shared/prefs.js';
import { sortEntries } from '../shared/sort.js';
import { matchesFilter } from '../shared/filter.js';
import { rememberSortFor, sortFor } from '../shared/sortMemory.js';
import { splitNameForRename, joinRenameParts } from '../shared/names.js';
import { isDrivePath, isMtpPath, isVirtualPath, parentPathOf, pathKey } from '../shared/paths.js';
import { beginVirtualLoad, cancelEnumerationIfBusy, endVirtualLoad } from '../shared/virtualLoading.js';
import { createChangeRefresh } from './changeRefresh.js';
import { crumbsOf } from './crumbs.js';
import { errorText } from './errors.js';
import { folderSizes } from './hooks.js';
import { dirIconRefresh } from '../shared/pageNeeds.js';
import { runFileOp } from '../ops/fileOps.js';
import { openFile } from './openChain.js';
import { navSelectRule, selectEntryRule, selectManyRule } from './selection.js';
import { readViewMode, storeViewMode, VIEW_MODES } from './viewMode.js';

export const SLOW_LOAD_MS = 800;
export const SEARCH_DELAY_MS = 300;
export const SEARCH_LIMIT = 300;

let nextPaneId = 1;

const copies = (list) => markRaw((Array.isArray(list) ? list : []).map((e) => ({ ...e })));
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

function joinChild(folder, name) {
  if (!folder) return name;
  const sep = folder.includes('://') || (folder.includes('/') && !folder.includes('\\')) ? '/' : '\\';
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

export function createPaneView(toast, startPath = '') {
  const id = nextPaneId++;
  const sort = readInitialSort();
  const state = reactive({
    history: startPath ? ['', startPath] : [''],
    histIndex: startPath ? 1 : 0,
    entries: markRaw([]),
    selectedPaths: [],
    anchorPath: null,
    query: '',
    searchScope: 'dir',
    searchResults: null,
    searching: false,
    searchError: '',
    // Why the shown results are not all there are: '' (complete), 'limit' or 'time'.
    searchCut: '',
    loading: false,
    loadError: '',
    renaming: null,
    deleteTargets: [],
    deleteMode: 'recycle',
    propsDialog: null,
    viewMode: readViewMode(),
    sortKey: sort.key,
    sortDesc: sort.desc,
    revealRequest: null,
  });

  let loadSeq = 0;
  let lastLoadAt = -Infinity;
  let searchSeq = 0;
  let searchTimer = null;
  let revealN = 0;
  let mark = null; // {name, any}
  let markMany = null; // {names, key}

  const currentPath = () => (state.histIndex < 0 ? '' : state.history[state.histIndex] ?? '');
  const isHome = () => currentPath() === '';
  const isRemoteSearch = () => state.searchScope !== 'dir' && state.query.trim() !== '';

  const scope = effectScope(true);
  // Every list the pane shows is in the pane's order (shared/sort.js).
  const ordered = (list) => markRaw(sortEntries(list, state.sortKey, state.sortDesc, (p) => folderSizes.sizeOf(p)));
  const shown = scope.run(() => computed(() => {
    const revision = folderSizes.revision; // sizes arriving re-sort a list sorted by size
    void revision;
    let list;
    if (isRemoteSearch()) {
      list = state.searchResults ?? [];
    } else {
      const q = state.query.trim().toLowerCase();
      const showHidden = viewPrefs.showHidden;
      list = state.entries.filter((e) => (showHidden || !e.hidden) && (!q || matchesFilter(e.name, q)));
    }
    return ordered(list);
  }));
  const filteredEntries = () => shown.value;

  // Another folder's listing as this pane shows it (the further columns of the columns view):
  // hidden items only while they are shown, in the pane's order.
  const arrange = (list) => ordered(list.filter((e) => viewPrefs.showHidden || !e.hidden));

  function reveal(path) {
    state.revealRequest = { path, n: ++revealN };
  }

  function setSelection({ selected, anchor }) {
    state.selectedPaths = selected;
    state.anchorPath = anchor;
  }

  // ---- search ----
  function stopSearchTimer() {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = null;
  }

  function clearSearch() {
    searchSeq++;
    stopSearchTimer();
    state.searchScope = 'dir';
    state.searchResults = null;
    state.searching = false;
    state.searchError = '';
    state.searchCut = '';
  }

  async function runSearch() {
    if (!isRemoteSearch()) {
      state.searchResults = null;
      state.searching = false;
      state.searchError = '';
      state.searchCut = '';
      return;
    }
    const seq = ++searchSeq;
    state.searching = true;
    try {
      const found = await SearchFiles(currentPath(), state.query.trim(), state.searchScope, SEARCH_LIMIT);
      if (seq !== searchSeq) return;
      // The reply is {entries, cutShort, stoppedBy}; a plain list is a complete one.
      const reply = Array.isArray(found) ? { entries: found } : found ?? {};
      state.searchResults = copies(reply.entries);
      state.searchCut = reply.cutShort ? (reply.stoppedBy === 'time' ? 'time' : 'limit') : '';
      state.searchError = '';
    } catch (e) {
      if (seq !== searchSeq) return;
      state.searchResults = markRaw([]);
      state.searchCut = '';
      state.searchError = errorText(e, '搜索失败');
    } finally {
      if (seq === searchSeq) state.searching = false;
    }
  }

  function setSearchScope(next) {
    if (!['dir', 'subdir', 'volume'].includes(next)) return;
    searchSeq++;
    stopSearchTimer();
    state.searchScope = next;
    if (next === 'dir') {
      state.searchResults = null;
      state.searching = false;
      state.searchError = '';
      state.searchCut = '';
    } else {
      runSearch();
    }
  }

  scope.run(() => watch(() => state.query, () => {
    if (state.searchScope === 'dir') return;
    stopSearchTimer();
    searchTimer = setTimeout(() => { searchTimer = null; runSearch(); }, SEARCH_DELAY_MS);
  }, { flush: 'sync' }));

  function clearQueryAndSearch() {
    clearSearch();
    state.query = '';
  }

  // ---- loading ----
  function applySortOf(path) {
    const s = sortFor(path);
    state.sortKey = s.key;
    state.sortDesc = s.desc;
  }

  function applyPendingSelection() {
    const list = filteredEntries();
    const many = markMany;
    const single = mark;
    markMany = null;
    mark = null;
    if (many) {
      if (pathKey(currentPath()) !== many.key) return;
      const names = new Set(many.names.map((n) => String(n).toLowerCase()));
      const hits = list.filter((e) => names.has(String(e.name).toLowerCase()));
      if (!hits.length) return;
      setSelection({ selected: hits.map((e) => e.path), anchor: hits[0].path });
      reveal(hits[0].path);
      return;
    }
    if (single) {
      const name = single.name.toLowerCase();
      const hit = list.find((e) => String(e.name).toLowerCase() === name && (single.any || e.isDir));
      if (!hit) return;
      setSelection({ selected: [hit.path], anchor: hit.path });
      reveal(hit.path);
    }
  }

  // A folder's listing as the pane takes it: copies of the entries, or the error's text.
  async function listFolder(path) {
    const virtual = isVirtualPath(path);
    if (virtual) beginVirtualLoad();
    try {
      return { entries: copies(await ListDir(path)), error: '' };
    } catch (e) {
      return { entries: markRaw([]), error: errorText(e, String(e)) };
    } finally {
      if (virtual) endVirtualLoad();
    }
  }

  async function load() {
    const seq = ++loadSeq;
    const path = currentPath();
    const started = now();
    applySortOf(path);
    cancelEnumerationIfBusy();
    if (isVirtualPath(path)) state.entries = markRaw([]);
    state.loading = true;
    state.loadError = '';
    setSelection({ selected: [], anchor: null });
    const fresh = () => seq === loadSeq && path === currentPath();
    try {
      if (path === '') {
        state.entries = markRaw([]);
      } else {
        const listed = await listFolder(path);
        if (fresh()) {
          state.entries = listed.entries;
          state.loadError = listed.error;
          if (!listed.error) {
            lastLoadAt = now();
            dirIconRefresh.current()?.(path);
          }
        }
      }
    } finally {
      if (seq === loadSeq) {
        state.loading = false;
        // A selection made while the listing was read (the old entries stay clickable) is the
        // user's newer choice: it stays, of what is still listed, and the marks are dropped.
        if (keepSelectionOfListed()) {
          mark = null;
          markMany = null;
        } else {
          applyPendingSelection();
        }
        const ms = Math.round(now() - started);
        if (ms > SLOW_LOAD_MS) {
          Promise.resolve().then(() => LogDiag(`[load] ${path} 耗时 ${ms}ms entries=${state.entries.length}`)).catch(() => {});
        }
      }
    }
  }

  // Prunes the selection to the listed entries; answers whether any of it is left.
  function keepSelectionOfListed() {
    if (!state.selectedPaths.length) return false;
    const listed = new Set(state.entries.map((e) => e.path));
    state.selectedPaths = state.selectedPaths.filter((p) => listed.has(p));
    if (state.anchorPath != null && !listed.has(state.anchorPath)) state.anchorPath = null;
    return state.selectedPaths.length > 0;
  }

  async function refreshQuietly(minimumAge = 0) {
    if (isHome() || state.loading || state.renaming || state.deleteTargets.length) return;
    if (now() - lastLoadAt < minimumAge) return;
    const seq = ++loadSeq;
    const path = currentPath();
    let list;
    try {
      list = await ListDir(path);
    } catch {
      return;
    }
    if (seq !== loadSeq || path !== currentPath()) return;
    state.entries = copies(list);
    dirIconRefresh.current()?.(path, { quiet: true });
    if (isRemoteSearch()) return;
    keepSelectionOfListed();
  }

  const folderChanges = createChangeRefresh({
    path: currentPath,
    busy: () => state.loading || !!state.renaming || state.deleteTargets.length > 0,
    age: () => now() - lastLoadAt,
    refresh: () => refreshQuietly(0),
  });

  // ---- navigation ----
  function markChildOf(childPath, any) {
    mark = childPath ? { name: baseName(childPath), any: !!any } : null;
  }

  function baseName(p) {
    const trimmed = String(p).replace(/[\\/]+$/, '');
    const i = Math.max(trimmed.lastIndexOf('\\'), trimmed.lastIndexOf('/'));
    return i < 0 ? trimmed : trimmed.slice(i + 1);
  }

  // A shell location (the Recycle Bin and the like) has no listing: the system's file browser
  // opens it and the pane stays where it is.
  async function openShellPlace(target) {
    try {
      await OpenPath(target);
    } catch (e) {
      toast(errorText(e, '打开失败'));
    }
  }

  function navigateTo(path, options = {}) {
    const target = String(path ?? '');
    if (target.startsWith('shell:::')) return openShellPlace(target);
    const { selectChildOf = null, selectAny = false } = options;
    if (target === currentPath()) {
      if (!selectChildOf) return;
      clearQueryAndSearch();
      setSelection({ selected: [], anchor: null });
      markChildOf(selectChildOf, selectAny);
      load();
      return;
    }
    state.history.splice(state.histIndex + 1);
    state.history.push(target);
    state.histIndex = state.history.length - 1;
    clearQueryAndSearch();
    markChildOf(selectChildOf, selectAny);
    load();
  }

  function goBack() {
    if (state.histIndex <= 0) return;
    const left = currentPath();
    state.histIndex--;
    const parent = parentPathOf(left);
    mark = parent != null && left !== '' && pathKey(parent) === pathKey(currentPath()) ? { name: baseName(left), any: false } : null;
    setSelection({ selected: [], anchor: null });
    clearQueryAndSearch();
    load();
  }

  function goForward() {
    if (state.histIndex >= state.history.length - 1) return;
    state.histIndex++;
    mark = null;
    setSelection({ selected: [], anchor: null });
    clearQueryAndSearch();
    load();
  }

  function goUp() {
    const cur = currentPath();
    const parent = parentPathOf(cur);
    if (parent != null) navigateTo(parent, { selectChildOf: cur });
    else if (cur !== '') navigateTo('');
  }

  // ---- sorting and view ----
  function setSort(key, desc) {
    state.sortKey = normalizeSortKey(key);
    state.sortDesc = !!desc;
    saveInitialSort(state.sortKey, state.sortDesc);
    rememberSortFor(currentPath(), state.sortKey, state.sortDesc);
  }

  // ---- selection ----
  const selectedSet = () => new Set(state.selectedPaths);

  // The selected items that the pane shows, in listing order: an item the filter or the hidden-items
  // switch hides is never acted on (deleted, cut, copied, …), though its selection is kept.
  function selectedEntries() {
    const sel = selectedSet();
    if (!sel.size) return [];
    const visible = new Set();
    for (const e of filteredEntries()) if (sel.has(e.path)) visible.add(e.path);
    const listed = state.entries.filter((e) => visible.has(e.path));
    const have = new Set(listed.map((e) => e.path));
    const extra = (state.searchResults ?? []).filter((e) => visible.has(e.path) && !have.has(e.path));
    return [...listed, ...extra];
  }

  function findEntry(path) {
    return state.entries.find((e) => e.path === path) ?? (state.searchResults ?? []).find((e) => e.path === path) ?? null;
  }

  // ---- rename and create ----
  function startRename(entry) {
    if (!entry) return;
    state.renaming = { path: entry.path, ...splitNameForRename(entry) };
  }

  async function selectAfterReload(path) {
    await load();
    if (isRemoteSearch()) await runSearch();
    if (findEntry(path)) {
      setSelection({ selected: [path], anchor: path });
      reveal(path);
    }
  }

  // A rename that failed opens the editor again on the same item with the text the user typed
  // and the failure, unless the pane has moved on meanwhile (another folder, another rename, or
  // the item is gone).
  function reopenRename(r, message) {
    if (state.renaming || !findEntry(r.path)) return;
    const folder = parentPathOf(r.path);
    if (folder == null || pathKey(folder) !== pathKey(currentPath())) return;
    state.renaming = { path: r.path, base: r.base, ext: r.ext, hasExt: r.hasExt, error: message };
  }

  async function confirmRename() {
    const r = state.renaming;
    if (!r) return;
    state.renaming = null;
    const newName = joinRenameParts(r.base, r.ext);
    const oldName = baseName(r.path);
    if (newName === '' || newName === oldName) return;
    let newPath;
    try {
      newPath = await RenameItem(r.path, newName);
    } catch (e) {
      const message = errorText(e, '重命名失败');
      toast(message);
      reopenRename(r, message);
      return;
    }
    const folder = parentPathOf(r.path);
    await selectAfterReload(typeof newPath === 'string' && newPath ? newPath : joinChild(folder ?? '', newName));
  }

  async function createWith(call, fallback) {
    let created;
    try {
      created = await call();
    } catch (e) {
      toast(errorText(e, fallback));
      return;
    }
    await selectAfterReload(created);
    const entry = findEntry(created);
    if (entry) startRename(entry);
  }

  // ---- delete ----
  function requestDelete(entry, mode = 'recycle') {
    const targets = entry ? [entry] : selectedEntries();
    if (!targets.length) return;
    state.deleteMode = targets.every((t) => isMtpPath(t.path)) ? 'purge' : mode === 'purge' ? 'purge' : 'recycle';
    state.deleteTargets = targets;
  }

  async function confirmDelete() {
    const targets = state.deleteTargets;
    const mode = state.deleteMode;
    if (!targets.length) return;
    state.deleteTargets = [];
    state.deleteMode = 'recycle';
    if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
      window.dispatchEvent(new Event('tarvok-release-preview'));
    }
    const paths = targets.map((t) => t.path);
    // The operation's end (its summary and the reloads) comes through the page's one handler
    // of finished operations; this waits for it.
    let started;
    try {
      started = await runFileOp(mode === 'purge' ? 'purge' : 'delete', paths.length, () => (mode === 'purge' ? PurgeItems(paths) : DeleteItems(paths)), pane);
    } catch (e) {
      toast(errorText(e, '删除失败'));
      return;
    }
    await started.done;
  }

  const pane = {
    id,
    state,
    currentPath,
    isHome,
    canBack: () => state.histIndex > 0,
    canForward: () => state.histIndex < state.history.length - 1,
    canUp: () => !isHome(),
    crumbs: () => crumbsOf(currentPath()),
    filteredEntries,
    arrange,
    listFolder,
    // What the open handlers see: search results during a remote search, else the listing.
    shownSource: () => (isRemoteSearch() ? state.searchResults ?? [] : state.entries),
    setViewMode(mode) {
      if (!VIEW_MODES.includes(mode)) return;
      state.viewMode = mode;
      storeViewMode(mode);
    },
    setSortKey: (key) => setSort(key, state.sortDesc),
    setSortDesc: (flag) => setSort(state.sortKey, flag),
    toggleSort: (key) => (key === state.sortKey ? setSort(key, !state.sortDesc) : setSort(key, false)),
    clearSelection: () => setSelection({ selected: [], anchor: null }),
    selectAll() {
      const list = filteredEntries();
      setSelection({ selected: list.map((e) => e.path), anchor: list.length ? list[list.length - 1].path : null });
    },
    selectEntry: (entry, event) => setSelection(selectEntryRule(filteredEntries(), state.selectedPaths, state.anchorPath, entry, event)),
    selectMany: (paths, add) => setSelection(selectManyRule(state.selectedPaths, state.anchorPath, paths, add)),
    navSelect: (path, extend) => setSelection(navSelectRule(filteredEntries(), state.selectedPaths, state.anchorPath, path, extend)),
    selectedEntries,
    primarySelected() {
      const last = state.selectedPaths[state.selectedPaths.length - 1];
      return last == null ? null : findEntry(last);
    },
    navigateTo,
    goBack,
    goForward,
    goUp,
    load,
    refreshQuietly,
    // A change of the shown folder on disk: re-listed quietly once the pane can take it.
    folderChanged: (minimumAge) => folderChanges.note(minimumAge),
    openEntry(entry, options = {}) {
      if (!entry) return Promise.resolve();
      if (entry.isDir) {
        navigateTo(entry.path);
        return Promise.resolve();
      }
      return openFile(pane, toast, entry, options);
    },
    startRename,
    setRenamePart(part, text) {
      if (!state.renaming || (part !== 'base' && part !== 'ext')) return;
      state.renaming[part] = String(text ?? '');
      if (state.renaming.error) state.renaming.error = '';
    },
    cancelRename: () => { state.renaming = null; },
    confirmRename,
    createFolder: () => createWith(() => CreateFolder(currentPath(), '新建文件夹'), '创建文件夹失败'),
    createFile: (fileName) => createWith(() => CreateFile(currentPath(), fileName), '新建文件失败'),
    requestDelete,
    confirmDelete,
    cancelDelete: () => { state.deleteTargets = []; state.deleteMode = 'recycle'; },
    async showProperties(entry) {
      if (!entry) return;
      try {
        state.propsDialog = await GetProperties(entry.path);
      } catch {
        // the dialog simply doesn't open
      }
    },
    async copyPath(entry) {
      try {
        await navigator.clipboard.writeText(entry.path);
        toast('路径已复制');
      } catch {
        toast('复制失败');
      }
    },
    locationOf: (entry) => parentPathOf(entry.path) ?? entry.path,
    setSearchScope,
    isRemoteSearch,
    volumeLabel: () => (isDrivePath(currentPath()) ? `${currentPath()[0].toUpperCase()} 盘` : ''),
    searchScopeLabel() {
      if (state.searchScope === 'subdir') return '含子目录';
      if (state.searchScope === 'volume') return `全 ${pane.volumeLabel()}`;
      return '当前目录';
    },
    runSearch,
    markSelect(name, any) { mark = { name: String(name ?? ''), any: !!any }; },
    markSelectMany(names) { markMany = { names: Array.isArray(names) ? [...names] : [], key: pathKey(currentPath()) }; },
    // Ends the pane's watchers and timers (its tab closed).
    dispose() {
      stopSearchTimer();
      scope.stop();
    },
  };
  return pane;
}

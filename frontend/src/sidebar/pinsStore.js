// The page's store of sidebar items and pin groups. Every change goes to the native side
// first and the lists are reloaded afterwards; changes run one after another, since the
// native side keeps pins and groups in one file without a lock of its own.
import { reactive } from 'vue';
import * as fileService from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { toast as pageToast } from '../panes/toast.js';
import { pathKey } from '../shared/paths.js';

const sameName = (a, b) => String(a ?? '').trim().toLowerCase() === String(b ?? '').trim().toLowerCase();

// "新分组", or the first free "新分组 n" (n = 2..99), else "新分组" again.
export function defaultGroupName(groups) {
  const taken = (name) => (groups ?? []).some((g) => sameName(g.name, name));
  if (!taken('新分组')) return '新分组';
  for (let n = 2; n <= 99; n++) if (!taken(`新分组 ${n}`)) return `新分组 ${n}`;
  return '新分组';
}

function windowConfirm({ title, message }) {
  return Promise.resolve(typeof window !== 'undefined' && typeof window.confirm === 'function'
    ? window.confirm(`${title}\n\n${message}`) : false);
}

export function createPinsStore({ service = fileService, toast = pageToast, confirm = windowConfirm } = {}) {
  const state = reactive({
    items: [],
    groups: [],
    pinMenu: null, // { x, y, item }
    groupMenu: null, // { x, y, group }
    groupDialog: null, // { mode: 'create' | 'rename', groupId, name, movePath }
    busy: false,
  });
  const peers = { closeOtherMenus: () => {}, confirm };

  // ---- loading
  let reloadSeq = 0;
  let orphanReloadDone = false;

  async function reload() {
    const seq = ++reloadSeq;
    const [items, groups] = await Promise.all([
      service.GetPinnedItems().then((v) => (Array.isArray(v) ? v : null), () => null),
      service.GetPinGroups().then((v) => (Array.isArray(v) ? v : null), () => null),
    ]);
    if (seq !== reloadSeq) return;
    if (items) state.items = items;
    if (groups) state.groups = groups;
    const known = new Set(state.groups.map((g) => g.id));
    if (!orphanReloadDone && state.items.some((it) => it.group && !known.has(it.group))) {
      orphanReloadDone = true;
      await reload();
    }
  }
  // A change shown before the native side answers makes older reload answers stale.
  const showNow = (apply) => {
    reloadSeq++;
    apply();
  };

  // ---- one change at a time
  let chain = Promise.resolve();
  function serial(job) {
    const run = chain.then(job, job);
    chain = run.catch(() => {});
    return run;
  }

  const findItem = (path) => state.items.find((it) => pathKey(it.path) === pathKey(path));

  // Pins a folder (an entry or a path), or unpins it when the sidebar lists it; answers
  // whether it is pinned afterwards and throws the native side's error.
  function switchPin(target) {
    const path = typeof target === 'string' ? target : String(target?.path ?? '');
    return serial(async () => {
      const existing = findItem(path);
      if (existing) await service.UnpinFolder(existing.path);
      else await service.PinFolder(path);
      await reload();
      return !existing;
    });
  }

  // The same with its toast, for the item menu's pin command and the toolbar.
  async function togglePin(target) {
    try {
      toast((await switchPin(target)) ? '已固定到侧边栏' : '已取消固定');
    } catch (e) {
      toast(errorText(e, '操作失败'));
    }
  }

  // The sidebar's unpin button.
  function unpin(item) {
    if (!item?.pinned) {
      toast('系统内置项不可取消固定');
      return Promise.resolve();
    }
    return serial(async () => {
      try {
        await service.UnpinFolder(item.path);
        await reload();
        toast('已取消固定');
      } catch (e) {
        toast(errorText(e, '操作失败'));
      }
    });
  }

  function moveToGroup(path, groupId) {
    return serial(async () => {
      try {
        await service.MovePinToGroup(path, groupId ?? '');
      } catch (e) {
        toast(`移动失败：${errorText(e, '操作失败')}`);
      }
      await reload();
    });
  }

  function reorderPins(paths) {
    const list = Array.isArray(paths) ? paths.map(String) : [];
    return serial(async () => {
      const pinned = list.map((p) => state.items.find((it) => it.pinned && it.path.toLowerCase() === p.toLowerCase()));
      const allKnown = pinned.every(Boolean);
      if (allKnown) showNow(() => { state.items = [...state.items.filter((it) => !it.pinned), ...pinned]; });
      try {
        await service.SetPinsOrder(list);
        if (!allKnown) await reload();
      } catch (e) {
        toast(`调整固定顺序失败：${errorText(e, '操作失败')}`);
        await reload();
      }
    });
  }

  function reorderGroups(ids) {
    const list = Array.isArray(ids) ? ids.map(String) : [];
    return serial(async () => {
      const groups = list.map((id) => state.groups.find((g) => g.id === id));
      if (groups.every(Boolean)) showNow(() => { state.groups = groups.map((g, ord) => ({ ...g, ord })); });
      try {
        await service.SetPinGroupsOrder(list);
      } catch (e) {
        toast(`调整分组顺序失败：${errorText(e, '操作失败')}`);
        await reload();
      }
    });
  }

  // ---- menus (exclusive with each other and with the item context menu)
  function closeMenus() {
    state.pinMenu = null;
    state.groupMenu = null;
  }
  function openPinMenu(ev, item) {
    peers.closeOtherMenus();
    closeMenus();
    state.pinMenu = { x: ev?.clientX ?? 0, y: ev?.clientY ?? 0, item };
  }
  function openGroupMenu(ev, group) {
    peers.closeOtherMenus();
    closeMenus();
    state.groupMenu = { x: ev?.clientX ?? 0, y: ev?.clientY ?? 0, group };
  }

  const pinsOfGroup = (id) => state.items.filter((it) => it.group === id).length;

  // Items {label, display, hint?, danger?, children?, action?}; an empty label is a separator.
  function pinMenuItems(item = state.pinMenu?.item) {
    if (!item) return [];
    const known = new Set(state.groups.map((g) => g.id));
    const current = item.group && known.has(item.group) ? item.group : '';
    const entry = (label, action, extra = {}) => ({ label, display: label, action, ...extra });
    const hint = (id) => (id === current ? { hint: '当前' } : {});
    return [
      entry('移到分组(N)', null, {
        children: [
          entry('（不分组）已固定', () => moveToGroup(item.path, ''), hint('')),
          ...state.groups.map((g) => entry(g.name, () => moveToGroup(item.path, g.id), hint(g.id))),
          { label: '', display: '' },
          entry('新建分组…', () => openCreateGroupDialog(item.path)),
        ],
      }),
      { label: '', display: '' },
      entry('取消固定(U)', () => unpin(item)),
    ];
  }

  function groupMenuItems(group = state.groupMenu?.group) {
    if (!group) return [];
    const count = pinsOfGroup(group.id);
    const remove = count > 0 ? `删除分组（${count} 个位置退回「已固定」）` : '删除分组';
    return [
      { label: '重命名分组(R)…', display: '重命名分组(R)…', action: () => openRenameGroupDialog(group) },
      { label: remove, display: remove, danger: true, action: () => deleteGroup(group) },
    ];
  }

  // Runs a menu item and closes the menus.
  function choose(menuItem) {
    if (!menuItem?.action) return undefined;
    closeMenus();
    return menuItem.action();
  }

  async function deleteGroup(group) {
    const count = pinsOfGroup(group.id);
    const message = count > 0
      ? `删除分组「${group.name}」？\n组内 ${count} 个位置会退回「已固定」，不会被取消固定。`
      : `删除空分组「${group.name}」？`;
    const ok = await peers.confirm({ title: '删除分组', message, okText: '删除', danger: true });
    if (!ok) return;
    await serial(async () => {
      try {
        await service.DeletePinGroup(group.id);
        await reload();
        toast('已删除分组');
      } catch (e) {
        toast(`删除分组失败：${errorText(e, '操作失败')}`);
      }
    });
  }

  // ---- the group-name dialog (drawn by the page frame)
  function openCreateGroupDialog(movePath = '') {
    state.groupDialog = { mode: 'create', groupId: '', name: defaultGroupName(state.groups), movePath };
  }
  function openRenameGroupDialog(group) {
    state.groupDialog = { mode: 'rename', groupId: group.id, name: group.name, movePath: '' };
  }
  function closeGroupDialog() {
    if (!state.busy) state.groupDialog = null;
  }
  const canConfirmGroupDialog = () => !state.busy && !!state.groupDialog && state.groupDialog.name.trim() !== '';

  function confirmGroupDialog() {
    const dialog = state.groupDialog;
    if (!canConfirmGroupDialog()) return Promise.resolve();
    const name = dialog.name.trim();
    state.busy = true;
    return serial(async () => {
      try {
        if (dialog.mode === 'rename') {
          try {
            await service.RenamePinGroup(dialog.groupId, name);
          } catch (e) {
            toast(`重命名分组失败：${errorText(e, '操作失败')}`);
            return;
          }
        } else {
          let id;
          try {
            id = await service.CreatePinGroup(name);
          } catch (e) {
            toast(`新建分组失败：${errorText(e, '操作失败')}`);
            return;
          }
          // The group exists now: a failed move must not leave the dialog asking to create it again.
          if (dialog.movePath) {
            try {
              await service.MovePinToGroup(dialog.movePath, id);
            } catch (e) {
              toast(`移动失败：${errorText(e, '操作失败')}`);
            }
          }
        }
        if (state.groupDialog === dialog) state.groupDialog = null;
        await reload();
      } finally {
        state.busy = false;
      }
    });
  }

  // The item context menu registers how to close itself; `confirm` shows the page's question.
  function connect({ closeOtherMenus, confirm: ask } = {}) {
    if (closeOtherMenus) peers.closeOtherMenus = closeOtherMenus;
    if (ask) peers.confirm = ask;
  }

  return {
    state,
    reload,
    switchPin,
    togglePin,
    unpin,
    moveToGroup,
    reorderPins,
    reorderGroups,
    openPinMenu,
    openGroupMenu,
    closeMenus,
    pinMenuItems,
    groupMenuItems,
    choose,
    deleteGroup,
    openCreateGroupDialog,
    openRenameGroupDialog,
    closeGroupDialog,
    canConfirmGroupDialog,
    confirmGroupDialog,
    connect,
    // Whether the pin command would unpin the path (the sidebar lists it).
    isInSidebar: (path) => !!findItem(path),
  };
}

export const pinsStore = createPinsStore();

// What the sidebar's events do with a pins store; the page frame binds these to `Sidebar`.
export function sidebarPinHandlers(store = pinsStore) {
  return {
    onUnpin: (item) => store.unpin(item),
    onReorder: (paths) => store.reorderPins(paths),
    onPinctx: (ev, item) => store.openPinMenu(ev, item),
    onGroupctx: (ev, group) => store.openGroupMenu(ev, group),
    onPintogroup: (path, groupId) => store.moveToGroup(path, groupId),
    onGroupsreorder: (ids) => store.reorderGroups(ids),
  };
}

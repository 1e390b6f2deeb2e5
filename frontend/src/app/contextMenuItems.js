// The items of the main context menu: the folder-background menu and the item menu, built from
// the open menu's state, the panes, the menu preferences and the stores. Every item carries its
// kind (where it came from) for the dispatcher, the program's own items their id as well; an empty
// label is a separator.
import { collapseSeparators, fromNativeMenuItems } from '../shared/menu.js';
import { isBuiltinItemOff, isMenuItemDisabled, menuPrefs, DEFAULT_THIRD_PARTY_LABEL } from '../shared/prefs.js';
import { builtinMenuLabel } from '../shared/builtinMenuItems.js';
import { isMtpPath, parentPathOf, shareRootOf } from '../shared/paths.js';
import { readKey } from '../shared/storage.js';
import { actionPluginMenuItems, pagePluginMenuItems } from '../shared/pageNeeds.js';
import { pinsStore } from '../sidebar/pinsStore.js';
import { undoHint, undoStore } from '../undo/undoStore.js';
import { canPaste } from './clipboardStore.js';
import { newMenuTypes } from './toolbarActions.js';

export const LOADING_ITEM = Object.freeze({ label: '正在加载…', disabled: true, loading: true });
export const PLUGIN_GROUP_LABEL = '外部插件';
export const RUN_AS_EXTENSIONS = Object.freeze(['.exe', '.msi', '.bat', '.cmd', '.ps1', '.reg', '.msix', '.appx']);

const SEP = Object.freeze({ label: '' });

const extAsSubmenu = () => readKey('cv-ext-submenu') !== '0';
const isPinned = (path) => !!pinsStore.isInSidebar(path);
// The plug-in items, while the plug-in links are there.
const pluginItems = (scene, targets, entry) => pagePluginMenuItems.current()?.(scene, targets, entry) ?? [];
const actionItems = (scene, targets, other) => actionPluginMenuItems.current()?.(scene, targets, other) ?? [];

const builtin = (id, extra = {}) => ({ id, label: builtinMenuLabel(id), kind: 'builtin', ...extra });
const on = (id) => !isBuiltinItemOff(id);
const groupLabel = () => (menuPrefs.thirdPartyLabel || '').trim() || DEFAULT_THIRD_PARTY_LABEL;

// The share rule: "\\server\share..." (not "\\?\" or "\\.\"), slashes counted as backslashes.
export const isOnNetworkShare = (path) => !!shareRootOf(path);

// The extension of a path: from its last dot (not the first character, no separator after it),
// lower-cased with the dot; '' without one.
export function extensionOf(path) {
  const p = String(path ?? '').replace(/[\\/]+$/, '');
  const dot = p.lastIndexOf('.');
  if (dot <= 0 || /[\\/]/.test(p.slice(dot))) return '';
  return p.slice(dot).toLowerCase();
}

// Targets of an item: the multi-selection holding it (the active pane first, then the tab's
// other pane), else the item alone.
export function menuTargets(entry, panes) {
  if (!entry) return [];
  for (const pane of panes) {
    const selected = pane?.selectedEntries?.() ?? [];
    if (selected.length > 1 && selected.some((e) => e.path === entry.path)) return selected;
  }
  return [entry];
}

function registerPlugins(items, registry) {
  return items.map((p) => {
    registry.set(p.label, p.run);
    return { label: p.label, icon: p.icon, kind: 'plugin' };
  });
}

function actionBlock(items, registry) {
  const shown = registerPlugins(items, registry);
  if (!shown.length) return [];
  if (!extAsSubmenu()) return shown;
  return [{ label: PLUGIN_GROUP_LABEL, kind: 'plugin', children: shown }];
}

// The snapshot's items of one menu list ("file", "folder", "directory"), with icons and submenus.
function systemItems(state, listKind, fallbackLabels = []) {
  const labels = state.menuId != null || state.sysItems.length ? state.sysItems : fallbackLabels;
  const out = [];
  labels.forEach((label, i) => {
    if (!label || isMenuItemDisabled(listKind, label)) return;
    const item = { label, kind: 'system' };
    const icon = state.sysIcons?.[i];
    if (icon) item.icon = icon;
    const node = state.sysSubItems?.[i];
    if (node && Array.isArray(node.children) && node.children.length) {
      item.children = markKind(fromNativeMenuItems(node.children), 'system');
    }
    out.push(item);
  });
  return out;
}

function markKind(items, kind) {
  return items.map((i) => ({ ...i, kind, ...(i.children ? { children: markKind(i.children, kind) } : {}) }));
}

// The system block: grouped in one item or in place, with the loading item while loading.
function systemBlock(items, loading, { sepWhenLabels = false, hasLabels = false } = {}) {
  if (menuPrefs.thirdPartySubmenu) {
    if (!items.length && !loading) return [];
    return [{ label: groupLabel(), uiIcon: 'thirdparty', kind: 'system', children: loading ? [LOADING_ITEM, ...items] : items }, SEP];
  }
  const out = [...items];
  if (loading) out.push(LOADING_ITEM);
  if (out.length || (sepWhenLabels && hasLabels)) out.push(SEP);
  return out;
}

// state: {entry, pane, sysItems, sysIcons, sysSubItems, menuId, sysLoading};
// env: {panes (active first), otherPane, registries, sendTo, customSendTo, systemVerbs}.
export function buildBackgroundMenu(state, env) {
  const pane = state.pane;
  const path = pane?.currentPath?.() ?? '';
  const undo = undoStore.state;
  const items = [
    builtin('refresh', { uiIcon: 'refresh' }),
    builtin('undo', { uiIcon: 'undo', disabled: !undo.count, hint: (undo.count && undoHint(undo)) || undefined }),
  ];
  if (!path) return collapseSeparators(items);
  const news = newMenuTypes();
  if (news.length) {
    items.push(builtin('newItem', {
      uiIcon: 'plus',
      children: news.map((n) => ({ label: n.label, display: n.label, icon: n.icon, kind: 'new' })),
    }));
  }
  if (canPaste()) items.push(builtin('paste', { uiIcon: 'clipboard' }));
  items.push(SEP);
  const folderTarget = [{ name: path.replace(/[\\/]+$/, '').split(/[\\/]/).pop(), path, isDir: true }];
  const other = env.otherPane && !env.otherPane.isHome() ? env.otherPane.currentPath() : '';
  items.push(...actionBlock(actionItems('blank', folderTarget, other), env.registries.plugin));
  if (on('pin')) {
    items.push(builtin(isPinned(path) ? 'unpin' : 'pin', { uiIcon: 'thumbtack' }));
  }
  items.push(SEP);
  const sys = systemItems(state, 'directory');
  items.push(...systemBlock(sys, state.sysLoading, { sepWhenLabels: true, hasLabels: state.sysItems.length > 0 }));
  if (on('copyPath')) items.push(builtin('copyPath', { uiIcon: 'path' }));
  if (isOnNetworkShare(path) && on('mapDrive')) items.push(builtin('mapDrive', { uiIcon: 'mapdrive' }));
  if (on('rebuildIconCache')) items.push(builtin('rebuildIconCache', { uiIcon: 'rebuildIcons' }));
  items.push(builtin('properties', { uiIcon: 'props' }));
  return collapseSeparators(items);
}

export function buildItemMenu(state, env) {
  const { entry, pane } = state;
  const targets = menuTargets(entry, env.panes);
  const kind = entry.isDir ? 'folder' : 'file';
  const scene = targets.length > 1 ? 'multi' : kind;
  const add = (id, extra) => { if (on(id)) items.push(builtin(id, extra)); };
  const items = [];
  add('open');
  if (pane?.isRemoteSearch?.() && targets.length === 1 && parentPathOf(entry.path)) {
    add('openFolder');
    add('openFolderInNewTab');
  }
  if (env.openWith?.length) items.push({ label: '打开方式', kind: 'openwith', children: env.openWith });
  if (targets.length === 1 && !entry.isDir && RUN_AS_EXTENSIONS.includes(extensionOf(entry.path))) {
    add('runAsAdmin', { uiIcon: 'shield' });
  }
  items.push(...registerPlugins(pluginItems(scene, targets, entry), env.registries.plugin));
  items.push(...actionBlock(actionItems(scene, targets), env.registries.plugin));
  items.push(SEP);
  if (env.otherPane && !env.otherPane.isHome()) {
    add('copyToOtherPane', { uiIcon: 'copyToPane' });
    add('moveToOtherPane', { uiIcon: 'moveToPane' });
    items.push(SEP);
  }
  add('cut', { uiIcon: 'cut' });
  add('copy', { uiIcon: 'copy' });
  items.push(SEP);
  if (!targets.every((t) => isMtpPath(t.path))) {
    add('createShortcut');
    add('recycle', { uiIcon: 'recycle' });
  }
  add('purge', { danger: true, uiIcon: 'purge' });
  add('rename');
  if (targets.length >= 2) add('batchRename');
  items.push(SEP);
  if (entry.isDir && on('pin')) {
    items.push(builtin(isPinned(entry.path) ? 'unpin' : 'pin', { uiIcon: 'thumbtack' }));
  }
  const sendTo = [
    ...env.customSendTo.filter((s) => s && s.enabled !== false && String(s.name ?? '').trim() && s.dir)
      .map((s) => ({ label: String(s.name).trim(), icon: s.icon, hint: s.dir, kind: 'sendto-custom' })),
    ...env.sendTo.map((s) => (typeof s === 'string' ? { name: s } : s))
      .filter((s) => s?.name && !isMenuItemDisabled('sendto', s.name))
      .map((s) => ({ label: s.name, icon: s.icon, kind: 'sendto' })),
  ];
  if (sendTo.length && on('sendTo')) items.push(builtin('sendTo', { children: sendTo }), SEP);
  const sys = systemItems(state, kind, entry.isDir ? env.systemVerbs.folder : env.systemVerbs.file);
  items.push(...systemBlock(sys, state.sysLoading));
  const single = targets.length === 1;
  if (single && entry.isDir && isOnNetworkShare(entry.path)) add('mapDrive', { uiIcon: 'mapdrive' });
  if (single && entry.isDir && !pane?.isRemoteSearch?.() && /^([a-zA-Z]:[\\/]|\\\\)/.test(entry.path)
      && !entry.path.includes('://') && !entry.path.startsWith('::')) {
    const why = env.dirIconBlocked?.(entry.path);
    add('dirIcon', { uiIcon: 'dirIcon', ...(why ? { disabled: true, hint: why } : {}) });
  }
  add('copyPath', { uiIcon: 'path' });
  if (single && extensionOf(entry.path) === '.lnk' && !isMtpPath(entry.path)) add('openShortcutTarget', { uiIcon: 'locate' });
  add('properties', { uiIcon: 'props' });
  return collapseSeparators(items);
}

// The item (and its kind) that a label path names, walking from the top item.
export function itemAt(items, topIndex, labelPath) {
  let item = items[topIndex];
  for (let i = 1; item && i < labelPath.length; i++) {
    item = (item.children ?? []).find((c) => c.label === labelPath[i]);
  }
  return item ?? null;
}

// View and menu preferences kept in local storage, mirrored in two reactive stores.
// Changing a store field writes its key at once.
import { reactive, watch } from 'vue';
import { readKey, writeKey, readJsonObject } from './storage.js';
import { builtinMenuLabel } from './builtinMenuItems.js';

export const KEY_SHOW_HIDDEN = 'cv-show-hidden';
export const KEY_HIDE_EXT = 'cv-hide-ext';
export const KEY_ICON_SIZE = 'cv-icon-size';
export const KEY_SORT_KEY = 'cv-sort-key';
export const KEY_SORT_DESC = 'cv-sort-desc';
export const KEY_MENU_NATIVE = 'cv-menu-native';
export const KEY_MENU_SYNC_SYSTEM = 'cv-menu-sync-system';
export const KEY_MENU_THIRD_SUBMENU = 'cv-menu-third-submenu';
export const KEY_MENU_THIRD_LABEL = 'cv-menu-third-label';
export const KEY_MENU_DISABLED = 'cv-menu-disabled';

export const SORT_KEYS = Object.freeze(['name', 'size', 'modified', 'ext']);
export const DEFAULT_THIRD_PARTY_LABEL = '其他软件右键';
export const MENU_KINDS = Object.freeze(['file', 'folder', 'directory', 'builtin', 'newmenu', 'sendto']);

const ICON_PX = [24, 36, 48, 72, 104];
export const DEFAULT_ICON_STEP = 3;

// Any number is rounded and clamped to 1..5; anything that is no number gives the default step.
export function clampIconStep(value) {
  const n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
  if (!Number.isFinite(n)) return DEFAULT_ICON_STEP;
  return Math.min(5, Math.max(1, Math.round(n)));
}

export function iconPxForStep(step) {
  return ICON_PX[clampIconStep(step) - 1];
}

// Card tiles never go below 72 px.
export function cardIconPxForStep(step) {
  return Math.max(72, iconPxForStep(step));
}

export function normalizeSortKey(key) {
  return SORT_KEYS.includes(key) ? key : 'name';
}

function readDisabledLists() {
  const raw = readJsonObject(KEY_MENU_DISABLED);
  const out = {};
  for (const kind of MENU_KINDS) {
    const list = raw[kind];
    out[kind] = Array.isArray(list) ? list.filter((v) => typeof v === 'string') : [];
  }
  return out;
}

function readLabel() {
  const v = readKey(KEY_MENU_THIRD_LABEL);
  return v != null && v.trim() !== '' ? v : DEFAULT_THIRD_PARTY_LABEL;
}

export const viewPrefs = reactive({ showHidden: true, hideExt: false, iconSize: DEFAULT_ICON_STEP });
export const menuPrefs = reactive({
  native: false,
  syncSystem: false,
  thirdPartySubmenu: true,
  thirdPartyLabel: DEFAULT_THIRD_PARTY_LABEL,
  disabled: Object.fromEntries(MENU_KINDS.map((k) => [k, []])),
});

let loading = false;

// Reads every key into the stores (at start and whenever the storage object is replaced).
export function reloadPrefs() {
  loading = true;
  try {
    viewPrefs.showHidden = readKey(KEY_SHOW_HIDDEN) !== '0';
    viewPrefs.hideExt = readKey(KEY_HIDE_EXT) === '1';
    viewPrefs.iconSize = clampIconStep(readKey(KEY_ICON_SIZE));
    menuPrefs.native = readKey(KEY_MENU_NATIVE) === '1';
    menuPrefs.syncSystem = readKey(KEY_MENU_SYNC_SYSTEM) === '1';
    menuPrefs.thirdPartySubmenu = readKey(KEY_MENU_THIRD_SUBMENU) !== '0';
    menuPrefs.thirdPartyLabel = readLabel();
    menuPrefs.disabled = readDisabledLists();
  } finally {
    loading = false;
  }
}

const bit = (v) => (v ? '1' : '0');
const sync = { flush: 'sync' };

watch(() => viewPrefs.showHidden, (v) => { if (!loading) writeKey(KEY_SHOW_HIDDEN, bit(v)); }, sync);
watch(() => viewPrefs.hideExt, (v) => { if (!loading) writeKey(KEY_HIDE_EXT, bit(v)); }, sync);
watch(() => viewPrefs.iconSize, (v) => {
  const step = clampIconStep(v);
  if (step !== v) { viewPrefs.iconSize = step; return; } // the corrected value comes back through here
  if (!loading) writeKey(KEY_ICON_SIZE, String(step));
}, sync);
// "cv-menu-native" is read only: no page view writes it.
watch(() => menuPrefs.syncSystem, (v) => { if (!loading) writeKey(KEY_MENU_SYNC_SYSTEM, bit(v)); }, sync);
watch(() => menuPrefs.thirdPartySubmenu, (v) => { if (!loading) writeKey(KEY_MENU_THIRD_SUBMENU, bit(v)); }, sync);
watch(() => menuPrefs.thirdPartyLabel, (v) => {
  if (typeof v !== 'string' || v.trim() === '') { menuPrefs.thirdPartyLabel = DEFAULT_THIRD_PARTY_LABEL; return; }
  if (!loading) writeKey(KEY_MENU_THIRD_LABEL, v);
}, sync);
watch(() => menuPrefs.disabled, (v) => {
  if (!loading) writeKey(KEY_MENU_DISABLED, JSON.stringify(v));
}, { ...sync, deep: true });

export function isMenuItemDisabled(kind, label) {
  const list = menuPrefs.disabled[kind];
  return Array.isArray(list) && list.includes(label);
}

// Switches one label of a menu kind on (enabled true) or off; the whole object is stored.
export function setMenuItemEnabled(kind, label, enabled) {
  if (!MENU_KINDS.includes(kind)) return;
  const list = Array.isArray(menuPrefs.disabled[kind]) ? menuPrefs.disabled[kind] : [];
  const has = list.includes(label);
  if (enabled && has) menuPrefs.disabled[kind] = list.filter((l) => l !== label);
  else if (!enabled && !has) menuPrefs.disabled[kind] = [...list, label];
}

// The built-in items by id: the "builtin" list holds their labels.
export function isBuiltinItemOff(id) {
  return isMenuItemDisabled('builtin', builtinMenuLabel(id));
}

export function setBuiltinItemEnabled(id, enabled) {
  const label = builtinMenuLabel(id);
  if (label) setMenuItemEnabled('builtin', label, enabled);
}

// Initial sort of new panes.
export function readInitialSort() {
  return { key: normalizeSortKey(readKey(KEY_SORT_KEY)), desc: readKey(KEY_SORT_DESC) === '1' };
}

export function saveInitialSort(key, desc) {
  writeKey(KEY_SORT_KEY, normalizeSortKey(key));
  writeKey(KEY_SORT_DESC, bit(desc));
}

reloadPrefs();

// The open-with store: the system's programs (loaded once when first needed, shared by concurrent
// callers), the user's own programs, which of them the own context menu offers for a set of
// targets, and the "打开方式" submenu built from them.
import { reactive } from 'vue';
import { GetCustomOpenWith, GetOpenWithApps, LaunchOpenWith, SaveCustomOpenWith } from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { menuPrefs } from '../shared/prefs.js';
import { readKey, writeKey } from '../shared/storage.js';
import { LOADING_ITEM } from './contextMenuItems.js';
import { menuRegistries } from './menuRegistries.js';

export const KEY_OPENWITH_ALWAYS = 'cv-openwith-always';
export const KEY_OPENWITH_CUSTOM_FIRST = 'cv-openwith-custom-first';
export const KEY_OPENWITH_DISABLED = 'cv-openwith-disabled';

export const openWithStore = reactive({
  apps: [],
  loading: false,
  loaded: false,
  custom: [],
});

let pending = null;

// The system list, once; `force` loads it again. A failed load leaves an empty list.
export function loadOpenWithApps(force = false) {
  if (pending) return pending;
  if (openWithStore.loaded && !force) return Promise.resolve(openWithStore.apps);
  openWithStore.loading = true;
  pending = (async () => {
    try {
      const list = await GetOpenWithApps();
      openWithStore.apps = (Array.isArray(list) ? list : []).map((a) => ({
        ...a,
        exts: Array.isArray(a?.exts) ? a.exts.map((e) => String(e).toLowerCase()) : [],
      }));
    } catch {
      openWithStore.apps = [];
    } finally {
      openWithStore.loading = false;
      openWithStore.loaded = true;
      pending = null;
    }
    return openWithStore.apps;
  })();
  return pending;
}

export async function loadCustomOpenWith() {
  try {
    const list = await GetCustomOpenWith();
    openWithStore.custom = Array.isArray(list) ? list : [];
  } catch {
    openWithStore.custom = [];
  }
  return openWithStore.custom;
}

export async function saveCustomOpenWith(list) {
  const records = list.map((c) => ({
    ...c,
    name: String(c.name ?? '').trim(),
    exe: String(c.exe ?? '').trim(),
    args: String(c.args ?? '').trim(),
    exts: normalizeExts(c.exts ?? []),
  }));
  await SaveCustomOpenWith(records);
  openWithStore.custom = records;
}

// Extensions typed by the user: split at ; ； , ， and blanks, normalised to ".ext" in lower case.
export function parseExtText(text) {
  return normalizeExts(String(text ?? '').split(/[;；,，\s]+/)) ?? [];
}

export function normalizeExts(list) {
  const out = [];
  for (const raw of Array.isArray(list) ? list : []) {
    let e = String(raw ?? '').trim().toLowerCase();
    if (e.startsWith('*')) e = e.slice(1);
    if (!e || e === '.' || e === '*' || e === '.*') continue;
    if (!e.startsWith('.')) e = `.${e}`;
    if (/[\\/:*?"<>|]/.test(e)) continue;
    if (!out.includes(e)) out.push(e);
  }
  return out.length ? out : null;
}

export function disabledPrograms() {
  try {
    const v = JSON.parse(readKey(KEY_OPENWITH_DISABLED) ?? '[]');
    return Array.isArray(v) ? v.filter((p) => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

export function setProgramDisabled(exe, disabled) {
  const key = String(exe ?? '').trim().toLowerCase();
  const list = disabledPrograms().filter((p) => p !== key);
  if (disabled) list.push(key);
  writeKey(KEY_OPENWITH_DISABLED, JSON.stringify(list));
}

export function isSystemAppOffered(app) {
  if (!app?.exe || app.hidden) return false;
  return !disabledPrograms().includes(String(app.exe).trim().toLowerCase());
}

export function systemAppsFor(ext) {
  return openWithStore.apps.filter((a) => isSystemAppOffered(a) && (!ext || (a.exts ?? []).includes(ext)));
}

export function customAppsFor(ext) {
  return openWithStore.custom.filter((c) => c?.enabled && String(c.exe ?? '').trim()
    && (!ext || !Array.isArray(c.exts) || !c.exts.length || c.exts.map((e) => String(e).toLowerCase()).includes(ext)));
}

const isLocalOrShare = (p) => (/^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\')) && !p.includes('://') && !p.startsWith('::');

// Whether the own menu offers the submenu for these targets.
export function openWithOffered(targets, shiftHeld) {
  if (menuPrefs.native) return false;
  if (!Array.isArray(targets) || !targets.length) return false;
  if (!targets.every((t) => t && !t.isDir && isLocalOrShare(String(t.path ?? '')))) return false;
  return readKey(KEY_OPENWITH_ALWAYS) === '1' || !!shiftHeld;
}

export function customFirst() {
  return readKey(KEY_OPENWITH_CUSTOM_FIRST) === '1';
}

// The extension all targets share (lower case with its dot), or '' when they share none.
export function commonExtension(targets) {
  let ext = null;
  for (const t of targets) {
    const name = String(t?.name ?? t?.path ?? '').split(/[\\/]/).pop();
    const dot = name.lastIndexOf('.');
    const e = dot > 0 ? name.slice(dot).toLowerCase() : '';
    if (ext === null) ext = e;
    else if (ext !== e) return '';
  }
  return ext ?? '';
}

// Unique labels: the trimmed name or "未命名程序", repeats numbered from 2.
export function uniqueLabels(names) {
  const used = new Set();
  return names.map((n) => {
    const base = String(n ?? '').trim() || '未命名程序';
    let label = base;
    for (let i = 2; used.has(label); i++) label = `${base} (${i})`;
    used.add(label);
    return label;
  });
}

// The "打开方式" submenu's entries for the targets (empty when it is not offered): both groups
// with a disabled separator between them, or only the loading item while the list loads. Each
// label is entered in the open-with registry with the launch of that program.
export function openWithChildren(targets, shiftHeld, toast) {
  if (!openWithOffered(targets, shiftHeld)) return [];
  if (!openWithStore.loaded) loadOpenWithApps();
  const ext = commonExtension(targets);
  const paths = targets.map((t) => t.path);
  const system = systemAppsFor(ext).map((a) => ({ name: a.name, exe: a.exe, args: a.args ?? '', icon: a.icon }));
  const custom = customAppsFor(ext).map((c) => ({ name: c.name, exe: c.exe, args: c.args ?? '', icon: c.icon, hint: c.exe }));
  const groups = customFirst() ? [custom, system] : [system, custom];
  const programs = [...groups[0], ...groups[1]];
  if (!programs.length) return openWithStore.loading ? [LOADING_ITEM] : [];
  const labels = uniqueLabels(programs.map((p) => p.name));
  menuRegistries.openWith.clear();
  const children = [];
  programs.forEach((p, i) => {
    if (i === groups[0].length && i > 0) children.push({ label: '', disabled: true });
    const label = labels[i];
    menuRegistries.openWith.set(label, async () => {
      try {
        await LaunchOpenWith(p.exe, p.args, paths);
      } catch (e) {
        toast?.(errorText(e, '启动程序失败'));
      }
    });
    const item = { label, display: label, kind: 'openwith' };
    if (p.icon) item.icon = p.icon;
    if (p.hint) item.hint = p.hint;
    children.push(item);
  });
  return children;
}

// Which icon a listed item gets: the user's per-slot overrides, the icon themes (in the order they
// were switched on, "strong" ones first), and the list icons that action plug-ins claim for their
// extensions; the conflicts between them; and the overrides themselves. Executables keep their
// own icons whatever any layer says.
import { computed, reactive } from 'vue';
import { ReadFileBase64, ThemeList } from '../gen/fileService.js';
import { readKey, removeKey, writeKey } from '../shared/storage.js';
import { actionState, storedPluginDir } from './actionStore.js';

export const LOCKED_EXTS = Object.freeze(['exe']);
export const ICON_FILE_MAX = 524288;

export const EXT_GROUPS = Object.freeze([
  ['压缩包', 'zip 7z rar tar gz bz2 xz iso cab'],
  ['图片', 'png jpg jpeg gif bmp webp svg ico heic avif tif tiff psd raw'],
  ['视频', 'mp4 mkv avi mov wmv flv webm m4v ts rmvb mpg 3gp'],
  ['音频', 'mp3 flac wav aac ogg m4a wma ape opus'],
  ['文档', 'txt md pdf doc docx xls xlsx ppt pptx csv rtf epub mobi'],
  ['代码', 'json xml yml yaml toml ini log go ts js py java c cpp h cs rs sh bat sql html css vue'],
  ['程序 / 安装包', 'exe msi dll sys lnk apk appx deb rpm'],
  ['字体 / 其他', 'ttf otf woff woff2 db torrent dat bin lnk'],
].map(([label, exts]) => Object.freeze({ label, exts: exts.split(' ').filter((e) => !LOCKED_EXTS.includes(e)) })));

export const themeState = reactive({ themes: [], themeOrder: readOrder(), iconOverrides: readOverrides() });

const hooks = { customFolderIcon: () => '' };
export function setCustomFolderIconSource(fn) { hooks.customFolderIcon = typeof fn === 'function' ? fn : () => ''; }

// ---- slots -----------------------------------------------------------------------------------

export function normalizeSlot(key) {
  const k = String(key ?? '').trim().toLowerCase();
  if (k === 'file' || k === 'folder') return k;
  if (!k.startsWith('ext:')) return null;
  const rest = k.slice(4).trim().replace(/^\.+/, '');
  if (!rest || /[\s,，;；、]/.test(rest)) return null;
  return `ext:${rest}`;
}
export const isLockedSlot = (slot) => slot?.startsWith('ext:') && LOCKED_EXTS.includes(slot.slice(4));
export function slotLabel(slot) {
  if (slot === 'file') return '未知文件';
  if (slot === 'folder') return '文件夹';
  return `.${String(slot).slice(4)}`;
}
export function sortSlots(slots) {
  const rank = (s) => (s === 'folder' ? 0 : s === 'file' ? 1 : 2);
  return [...slots].sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0));
}

// ---- storage ---------------------------------------------------------------------------------

function readOrder() {
  try {
    const v = JSON.parse(readKey('cv-theme-order') ?? '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

function readOverrides() {
  let v;
  try { v = JSON.parse(readKey('cv-icon-override') ?? 'null'); } catch { return {}; }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out = {};
  for (const [key, o] of Object.entries(v)) {
    const slot = normalizeSlot(key);
    if (!slot || !o || typeof o.icon !== 'string') continue;
    const hidden = o.hidden === true;
    const system = o.system === true || hidden;
    if (!o.icon && !system) continue;
    out[slot] = {
      icon: o.icon, ...(system ? { system: true } : {}), ...(hidden ? { hidden: true } : {}),
      from: typeof o.from === 'string' && o.from ? o.from : '手动',
      fromKind: o.fromKind === 'theme' || o.fromKind === 'plugin' ? o.fromKind : 'user',
      fromId: typeof o.fromId === 'string' ? o.fromId : '',
    };
  }
  return out;
}

function storeOverrides() {
  if (Object.keys(themeState.iconOverrides).length) writeKey('cv-icon-override', JSON.stringify(themeState.iconOverrides));
  else removeKey('cv-icon-override');
}

// Re-reads what local storage holds (the page does at start; tests after changing it).
export function loadThemePrefs() {
  themeState.themeOrder = readOrder();
  themeState.iconOverrides = readOverrides();
}

export const themeEnabled = (id) => readKey(`cv-theme-en-${id}`) !== '0';

export async function reloadThemes() {
  try {
    const reply = JSON.parse(await ThemeList(storedPluginDir()));
    const list = Array.isArray(reply?.themes) ? reply.themes : [];
    themeState.themes = list.filter((t) => t && typeof t === 'object').map((t) => ({ ...t, enabled: themeEnabled(t.id) }));
  } catch {
    themeState.themes = [];
  }
}

export function setThemeEnabled(id, on) {
  writeKey(`cv-theme-en-${id}`, on ? '1' : '0');
  for (const t of themeState.themes) if (t.id === id) t.enabled = !!on;
  if (on && !themeState.themeOrder.includes(id)) {
    themeState.themeOrder = [...themeState.themeOrder, id];
    writeKey('cv-theme-order', JSON.stringify(themeState.themeOrder));
  }
}

// ---- theme order and resolution --------------------------------------------------------------

function orderKeyed(themes) {
  const order = themeState.themeOrder;
  return themes.map((t, i) => ({ t, key: order.includes(t.id) ? order.indexOf(t.id) : order.length + i }))
    .sort((a, b) => a.key - b.key).map((x) => x.t);
}
export const listedThemes = computed(() => orderKeyed(themeState.themes));
export const activeThemes = computed(() => orderKeyed(themeState.themes).filter((t) => t.enabled));
export const themesActive = computed(() => activeThemes.value.length > 0);

export const themeResolution = computed(() => {
  const candidates = new Map();
  const skipped = [];
  for (const t of activeThemes.value) {
    for (const [slot, icon] of Object.entries(t.icons ?? {})) {
      if (!icon) continue;
      if (!candidates.has(slot)) candidates.set(slot, []);
      candidates.get(slot).push(t);
    }
    for (const key of t.skipped ?? []) skipped.push({ theme: t, key });
  }
  const wins = new Map();
  const conflicts = [];
  for (const [slot, list] of candidates) {
    const ordered = [...list.filter((t) => t.strong), ...list.filter((t) => !t.strong)];
    const winner = ordered[0];
    wins.set(slot, winner);
    for (const loser of ordered.slice(1)) {
      conflicts.push({ slot, winner, loser, reason: winner.strong && !loser.strong ? '对方标了「抢占」档' : '启用更晚' });
    }
  }
  return { wins, conflicts, skipped };
});

// ---- list icons claimed by action plug-ins ---------------------------------------------------

function claimedExts(p) {
  const out = [];
  const add = (text) => {
    for (const part of String(text ?? '').split(',')) {
      const e = part.trim().toLowerCase().replace(/^\./, '');
      if (e && !out.includes(e)) out.push(e);
    }
  };
  add(p.ext);
  for (const m of p.menus ?? []) add(m.ext);
  return out;
}
const claimsListIcons = (p) => p.enabled && String(p.iconType ?? '').trim().toLowerCase() !== 'none' && p.listIcon !== false
  && (p.iconData || (p.iconMap && Object.keys(p.iconMap).length));
const claimIcon = (p, ext) => p.iconMap?.[ext] || p.iconData || '';

export const pluginIconClaims = computed(() => {
  const claims = new Map();
  for (const p of actionState.actionPlugins) {
    if (!claimsListIcons(p)) continue;
    for (const ext of claimedExts(p)) {
      if (!claimIcon(p, ext)) continue;
      if (!claims.has(ext)) claims.set(ext, []);
      claims.get(ext).push(p);
    }
  }
  return claims;
});

export function pluginExtIcon(ext) {
  const e = String(ext ?? '').toLowerCase().replace(/^\./, '');
  const owner = pluginIconClaims.value.get(e)?.[0];
  return owner ? claimIcon(owner, e) : '';
}

export function claimedElsewhere(id) {
  const p = actionState.actionPlugins.find((x) => x.id === id);
  if (!p || !claimsListIcons(p)) return [];
  return claimedExts(p).filter((e) => !LOCKED_EXTS.includes(e) && claimIcon(p, e)
    && pluginIconClaims.value.get(e)?.[0] && pluginIconClaims.value.get(e)[0].id !== id);
}

export const iconConflicts = computed(() => {
  const out = themeResolution.value.conflicts.filter((c) => !isLockedSlot(c.slot)).map((c) => ({
    slot: c.slot, reason: c.reason,
    winner: { kind: 'theme', id: c.winner.id, name: c.winner.name, icon: c.winner.icons?.[c.slot] ?? '' },
    loser: { kind: 'theme', id: c.loser.id, name: c.loser.name, icon: c.loser.icons?.[c.slot] ?? '' },
  }));
  for (const [ext, claimers] of pluginIconClaims.value) {
    if (LOCKED_EXTS.includes(ext)) continue;
    const slot = `ext:${ext}`;
    const owner = claimers[0];
    const side = (p) => ({ kind: 'plugin', id: p.id, name: p.name, icon: claimIcon(p, ext) });
    for (const other of claimers.slice(1)) out.push({ slot, winner: side(owner), loser: side(other), reason: '同层先到先得：列表更靠后' });
    const theme = themeResolution.value.wins.get(slot);
    if (theme) out.push({ slot, winner: { kind: 'theme', id: theme.id, name: theme.name, icon: theme.icons[slot] }, loser: side(owner), reason: '主题层优先于动作插件' });
  }
  return out;
});

export const skippedSlots = computed(() => themeResolution.value.skipped);

// ---- the icon of one item --------------------------------------------------------------------

const extOfName = (name) => {
  const n = String(name ?? '');
  const dot = n.lastIndexOf('.');
  return dot > 0 ? n.slice(dot + 1).toLowerCase() : '';
};

export function themedIcon(name, isDir, path) {
  if (isDir && path) {
    const custom = hooks.customFolderIcon(path);
    if (custom) return custom;
  }
  const ext = isDir ? '' : extOfName(name);
  if (ext && LOCKED_EXTS.includes(ext)) return null;
  const slot = isDir ? 'folder' : (ext ? `ext:${ext}` : 'file');
  if (themesActive.value) {
    const o = themeState.iconOverrides[slot];
    if (o) return o.system ? null : (o.icon || null);
  }
  const theme = themeResolution.value.wins.get(slot);
  if (theme?.icons?.[slot]) return theme.icons[slot];
  if (ext) return pluginExtIcon(ext) || null;
  return null;
}

export function themedDriveIcon(name, path, on) {
  const p = String(path ?? '');
  if (!on || p.includes('://') || p.startsWith('::')) return null;
  if (!/^[a-z]:[\\/]/i.test(p) && !p.startsWith('\\\\')) return null;
  return themedIcon(name || p, true, p);
}

export function slotProvider(slot) {
  if (isLockedSlot(slot)) return null;
  const theme = themeResolution.value.wins.get(slot);
  if (theme) return { name: theme.name, kind: 'theme', id: theme.id, icon: theme.icons[slot] };
  if (slot?.startsWith('ext:')) {
    const owner = pluginIconClaims.value.get(slot.slice(4))?.[0];
    if (owner) return { name: owner.name, kind: 'plugin', id: owner.id, icon: claimIcon(owner, slot.slice(4)) };
  }
  return null;
}

export function themeSlotIcons() {
  const out = [];
  for (const [slot, theme] of themeResolution.value.wins) out.push({ slot, theme: theme.name, icon: theme.icons[slot] });
  const order = sortSlots(out.map((x) => x.slot));
  return out.sort((a, b) => order.indexOf(a.slot) - order.indexOf(b.slot));
}

export const knownExts = computed(() => {
  const set = new Set();
  for (const t of themeState.themes) for (const slot of Object.keys(t.icons ?? {})) if (slot.startsWith('ext:')) set.add(slot.slice(4));
  for (const p of actionState.actionPlugins) for (const e of claimedExts(p)) set.add(e);
  return [...set].map((e) => e.toLowerCase().replace(/^\.+/, '')).filter((e) => e && !LOCKED_EXTS.includes(e)).sort();
});

// ---- overrides -------------------------------------------------------------------------------

export function setIconOverride(slot, icon, from, kind = 'user', sourceId = '') {
  const s = normalizeSlot(slot);
  if (!s || isLockedSlot(s) || !icon) return;
  themeState.iconOverrides = { ...themeState.iconOverrides, [s]: { icon, from, fromKind: kind, fromId: sourceId } };
  storeOverrides();
}
export function useSystemIcon(slot) {
  const s = normalizeSlot(slot);
  if (!s || isLockedSlot(s)) return;
  themeState.iconOverrides = { ...themeState.iconOverrides, [s]: { icon: '', system: true, from: '系统图标', fromKind: 'user', fromId: '' } };
  storeOverrides();
}
export function removeSlot(slot) {
  const s = normalizeSlot(slot);
  if (!s) return;
  themeState.iconOverrides = { ...themeState.iconOverrides, [s]: { icon: '', system: true, hidden: true, from: '已移除', fromKind: 'user', fromId: '' } };
  storeOverrides();
}
export function clearIconOverride(slot) {
  const next = { ...themeState.iconOverrides };
  delete next[slot];
  themeState.iconOverrides = next;
  storeOverrides();
}
export function clearAllOverrides() {
  themeState.iconOverrides = {};
  storeOverrides();
}

export const hiddenSlots = computed(() => sortSlots(Object.keys(themeState.iconOverrides).filter((s) => themeState.iconOverrides[s].hidden)));

export const overrideRows = computed(() => sortSlots(Object.keys(themeState.iconOverrides)).map((slot) => {
  const o = themeState.iconOverrides[slot];
  let alive = o.fromKind === 'user' || !o.fromId;
  if (!alive && o.fromKind === 'theme') alive = themeState.themes.some((t) => t.id === o.fromId);
  if (!alive && o.fromKind === 'plugin') alive = actionState.actionPlugins.some((p) => p.id === o.fromId);
  return { slot, icon: o.icon, system: !!o.system, hidden: !!o.hidden, from: o.from, fromKind: o.fromKind, fromId: o.fromId,
    alive, locked: isLockedSlot(slot), active: themesActive.value };
}));

// ---- icon sources ----------------------------------------------------------------------------

const MIME = { png: 'image/png', svg: 'image/svg+xml', ico: 'image/x-icon', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif', bmp: 'image/bmp' };

export function utf8Base64(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

export async function readIconSource(text, read = ReadFileBase64) {
  const t = String(text ?? '').trim();
  if (!t) return '';
  if (t.startsWith('data:')) return t;
  if (t.startsWith('<')) return `data:image/svg+xml;base64,${utf8Base64(t)}`;
  let data;
  try { data = await read(t, ICON_FILE_MAX + 1); } catch { return ''; }
  if (typeof data !== 'string' || !data) return '';
  if (Math.floor((data.length * 3) / 4) > ICON_FILE_MAX) return '';
  const ext = extOfName(t.split(/[\\/]/).pop());
  return `data:${MIME[ext] ?? 'image/png'};base64,${data}`;
}

export function svgSourceOf(text) {
  const t = String(text ?? '');
  if (!/^data:image\/svg\+xml/i.test(t)) return t;
  const comma = t.indexOf(',');
  if (comma < 0) return t;
  const meta = t.slice(0, comma);
  const body = t.slice(comma + 1);
  try {
    if (/;base64$/i.test(meta)) {
      const bin = atob(body);
      return new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
    }
    return decodeURIComponent(body);
  } catch {
    return t;
  }
}

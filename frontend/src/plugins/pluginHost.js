// The host of the page's own plug-ins: objects {manifest, configSchema, shortcuts, activate(api),
// deactivate()} that claim file opens, add context-menu items, register shortcuts, read their
// settings and show full-window overlays through the interface object `activate` receives.
// Each plug-in's switch and settings live in the page's local storage ("cv-plugin-en-" and
// "cv-plugin-cfg-" followed by its id). Errors of plug-in code never reach the host's callers:
// they are reported through the error sink (the page's toast).
import { reactive } from 'vue';
import { readKey, writeKey } from '../shared/storage.js';
import { registerPluginShortcuts } from '../app/shortcutStore.js';

export const ENABLED_KEY_PREFIX = 'cv-plugin-en-';
export const CONFIG_KEY_PREFIX = 'cv-plugin-cfg-';
export const OVERLAY_NOT_READY = '插件全屏层宿主未就绪（setOverlayRoot 未调用）';

// `revision` grows on every registration and every change of a switch, so lists redraw.
export const pluginHostState = reactive({ revision: 0 });
// Plug-in id -> {key: value}: the settings as loaded and changed in this page life.
export const pluginSettings = reactive({});

const table = new Map(); // id -> {plugin, enabled, api, disposers}
const openHandlers = []; // {pluginId, exts, handler, prio, disposed}
const menuItems = []; // {pluginId, scene, item, disposed}
const overlaySlots = []; // {slot, pluginId}
let overlayRoot = null;
let toastSink = null;
let errorSink = null;

const messageOf = (e) => (e instanceof Error ? e.message : String(e?.message ?? e));
const report = (text) => errorSink?.(text);
const nameOf = (rec) => String(rec.plugin.manifest?.name ?? rec.plugin.manifest?.id ?? '');

export function setOverlayRoot(element) {
  overlayRoot = element ?? null;
}
export function setToastSink(fn) {
  toastSink = typeof fn === 'function' ? fn : null;
}
export function setPluginErrorSink(fn) {
  errorSink = typeof fn === 'function' ? fn : null;
}

// ---- settings -----------------------------------------------------------------------------

// The stored object, keeping only the schema's keys (their defaults where nothing is stored).
function loadSettings(plugin) {
  let stored = {};
  try {
    const v = JSON.parse(readKey(CONFIG_KEY_PREFIX + plugin.manifest.id) ?? '');
    if (v && typeof v === 'object' && !Array.isArray(v)) stored = v;
  } catch {
    // missing or broken: the defaults
  }
  const out = {};
  for (const entry of Array.isArray(plugin.configSchema) ? plugin.configSchema : []) {
    if (!entry || typeof entry.key !== 'string') continue;
    out[entry.key] = Object.prototype.hasOwnProperty.call(stored, entry.key) ? stored[entry.key] : entry.default;
  }
  return out;
}

export function getPluginConfig(id, key, fallback) {
  const cfg = pluginSettings[id];
  return cfg && Object.prototype.hasOwnProperty.call(cfg, key) ? cfg[key] : fallback;
}

export function setPluginConfig(id, key, value) {
  if (!pluginSettings[id]) pluginSettings[id] = {};
  pluginSettings[id][key] = value;
  writeKey(CONFIG_KEY_PREFIX + id, JSON.stringify(pluginSettings[id]));
}

// ---- the interface object -----------------------------------------------------------------

function openOverlay(pluginId, element) {
  if (!overlayRoot) throw new Error(OVERLAY_NOT_READY);
  const slot = overlayRoot.ownerDocument.createElement('div');
  slot.className = 'plugin-overlay-slot';
  slot.appendChild(element);
  overlayRoot.appendChild(slot);
  const record = { slot, pluginId };
  overlaySlots.push(record);
  return {
    close() {
      const at = overlaySlots.indexOf(record);
      if (at >= 0) overlaySlots.splice(at, 1);
      slot.remove();
    },
  };
}

function shortcutEntries(rec, defs, source) {
  const id = rec.plugin.manifest.id;
  return defs.filter((d) => d && d.id).map((d) => ({
    id: `plugin.${id}.${d.id}`, name: String(d.name ?? d.id), def: d.def ?? '', source,
    scope: d.scope === 'global' ? 'global' : 'window', allowGlobal: d.allowGlobal === true, needsSelection: d.needsSelection === true,
    run: d.run,
  }));
}

function addShortcuts(rec, defs, source) {
  const entries = shortcutEntries(rec, defs, source);
  if (!entries.length) return () => {};
  const byId = new Map(entries.map((e) => [e.id, e.run]));
  const off = registerPluginShortcuts(entries, (sid) => {
    try {
      byId.get(sid)?.();
    } catch (e) {
      report(`插件 ${rec.plugin.manifest.id} 快捷键出错：${messageOf(e)}`);
    }
  });
  rec.disposers.push(off);
  return off;
}

function makePluginApi(rec) {
  const id = rec.plugin.manifest.id;
  const schemaKeys = () => new Set((Array.isArray(rec.plugin.configSchema) ? rec.plugin.configSchema : []).map((e) => e?.key));
  return {
    registerOpenHandler(exts, handler, prio = 0) {
      const list = (Array.isArray(exts) ? exts : [exts]).map((e) => String(e ?? '').trim().toLowerCase().replace(/^\./, ''));
      const record = { pluginId: id, exts: list, handler, prio: Number(prio) || 0, disposed: false };
      openHandlers.push(record);
      return () => { record.disposed = true; };
    },
    registerContextMenuItem(scene, item) {
      const record = { pluginId: id, scene, item, disposed: false };
      menuItems.push(record);
      return () => { record.disposed = true; };
    },
    registerShortcut(definition) {
      return addShortcuts(rec, [definition], id);
    },
    getConfig(key, fallback) {
      return schemaKeys().has(key) ? getPluginConfig(id, key, fallback) : fallback;
    },
    ui: {
      openOverlay: (element) => openOverlay(id, element),
    },
    showToast(text) {
      toastSink?.(text);
    },
  };
}

// ---- registration and switches ------------------------------------------------------------

export function registerPagePlugin(plugin, options = {}) {
  const id = plugin?.manifest?.id;
  if (!id) throw new Error('页面插件缺少 manifest.id');
  const enabled = typeof options.enabled === 'boolean' ? options.enabled : readKey(ENABLED_KEY_PREFIX + id) !== '0';
  if (!pluginSettings[id]) pluginSettings[id] = loadSettings(plugin); // once per page life
  const old = table.get(id);
  if (old) for (const off of old.disposers.splice(0)) off();
  const rec = { plugin, enabled, api: null, disposers: [] };
  rec.api = makePluginApi(rec);
  table.set(id, rec);
  if (enabled) addShortcuts(rec, Array.isArray(plugin.shortcuts) ? plugin.shortcuts : [], nameOf(rec));
  pluginHostState.revision++;
}

async function activate(rec) {
  try {
    await rec.plugin.activate?.(rec.api);
    return true;
  } catch (e) {
    report(`插件 ${nameOf(rec)} 启用失败：${messageOf(e)}`);
    return false;
  }
}

function forgetRegistrations(id) {
  const rec = table.get(id);
  for (const off of rec.disposers.splice(0)) off();
  for (const h of openHandlers) if (h.pluginId === id) h.disposed = true;
  for (const m of menuItems) if (m.pluginId === id) m.disposed = true;
  for (const o of overlaySlots.filter((s) => s.pluginId === id).reverse()) {
    overlaySlots.splice(overlaySlots.indexOf(o), 1);
    o.slot.remove();
  }
}

// A plug-in whose activation fails is off for this page life; its stored switch stays.
export async function activateEnabledPlugins() {
  for (const [id, rec] of table) {
    if (!rec.enabled) continue;
    if (await activate(rec)) continue;
    forgetRegistrations(id);
    rec.enabled = false;
    pluginHostState.revision++;
  }
}

export async function setPluginEnabled(id, on) {
  const rec = table.get(id);
  if (!rec) return false;
  if (rec.enabled === !!on) return true;
  writeKey(ENABLED_KEY_PREFIX + id, on ? '1' : '0');
  rec.enabled = !!on;
  pluginHostState.revision++;
  if (on) {
    if (!(await activate(rec))) {
      forgetRegistrations(id);
      rec.enabled = false;
      writeKey(ENABLED_KEY_PREFIX + id, '0');
      pluginHostState.revision++;
      return false;
    }
    addShortcuts(rec, Array.isArray(rec.plugin.shortcuts) ? rec.plugin.shortcuts : [], nameOf(rec));
    return true;
  }
  forgetRegistrations(id);
  try {
    await rec.plugin.deactivate?.();
  } catch (e) {
    report(`插件 ${nameOf(rec)} 停用出错：${messageOf(e)}`);
  }
  return true;
}

export function isPluginEnabled(id) {
  return !!table.get(id)?.enabled;
}

export function listPagePlugins() {
  return [...table.values()].map((rec) => ({
    id: rec.plugin.manifest.id,
    name: rec.plugin.manifest.name,
    version: rec.plugin.manifest.version,
    icon: rec.plugin.manifest.icon,
    enabled: rec.enabled,
    configSchema: Array.isArray(rec.plugin.configSchema) ? rec.plugin.configSchema : [],
  }));
}

// ---- what the views ask -------------------------------------------------------------------

// The extension of the entry being opened: its `extension` without a leading dot, else the text
// after the last dot of its name when that dot is not the first character; lower-cased.
export function openExtensionOf(entry) {
  const ext = String(entry?.extension ?? '').replace(/^\./, '').toLowerCase();
  if (ext) return ext;
  const name = String(entry?.name ?? '');
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

// request: {entry, paths, source}. True when a plug-in took the open.
export async function dispatchPluginOpen(request) {
  const ext = openExtensionOf(request?.entry);
  const candidates = openHandlers
    .map((h, order) => ({ h, order }))
    .filter(({ h }) => !h.disposed && table.get(h.pluginId)?.enabled && (h.exts.includes('*') || (ext && h.exts.includes(ext))))
    .sort((a, b) => b.h.prio - a.h.prio || a.order - b.order);
  for (const { h } of candidates) {
    try {
      if ((await h.handler(request, table.get(h.pluginId).api)) === true) return true;
    } catch (e) {
      report(`插件 ${h.pluginId} 处理打开出错：${messageOf(e)}`);
    }
  }
  return false;
}

export function pluginMenuItems(scene, entries, entry) {
  const out = [];
  for (const m of menuItems) {
    if (m.disposed || m.scene !== scene || !table.get(m.pluginId)?.enabled) continue;
    let shown = true;
    if (typeof m.item.when === 'function') {
      try {
        shown = !!m.item.when(entries);
      } catch (e) {
        report(`插件 ${m.pluginId} 菜单动作出错：${messageOf(e)}`);
        shown = false;
      }
    }
    if (!shown) continue;
    out.push({
      label: m.item.label,
      icon: m.item.icon,
      onClick: async () => {
        try {
          await m.item.onClick?.(entries, entry);
        } catch (e) {
          report(`插件 ${m.pluginId} 菜单动作出错：${messageOf(e)}`);
        }
      },
    });
  }
  return out;
}

// For tests: an empty host.
export function resetPluginHost() {
  for (const id of table.keys()) forgetRegistrations(id);
  table.clear();
  openHandlers.length = 0;
  menuItems.length = 0;
  overlaySlots.length = 0;
  for (const k of Object.keys(pluginSettings)) delete pluginSettings[k];
  overlayRoot = null;
  toastSink = null;
  errorSink = null;
  pluginHostState.revision = 0;
}

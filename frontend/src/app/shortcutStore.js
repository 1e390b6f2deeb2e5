// The shortcut store: the definitions of every page shortcut, the user's overrides as
// "settings.json" keeps them, normalising, validating and matching combination texts, the
// registration of the system-wide ones with the native side, and the plug-in shortcuts.
//
// Combinations are kept in one spelling everywhere (the key names the page sees: "ArrowUp",
// "Escape", "Backspace" ...); stored overrides written in another spelling ("up", "esc") are
// normalised when they are read, so matching, conflicts and the list sent to the native side
// always compare like with like.
import { reactive } from 'vue';
import {
  ApplyGlobalShortcuts, GetShortcutOverrides, ResetShortcutOverride, SetShortcutOverride,
} from '../gen/fileService.js';
import { toast } from '../panes/toast.js';
import { setShowWindowHotkey, systemSettings } from './systemSettings.js';
import { BUILTIN_SHORTCUTS, pluginShortcutAction, pluginShortcutActions as pluginActions, shortcutAction } from './shortcuts.js';
import { pluginShortcuts, shortcutCombos } from '../shared/pageNeeds.js';

export const SHORTCUT_GROUPS = Object.freeze([
  ['system', '系统'], ['view', '视图与导航'], ['fileop', '文件操作'], ['plugin', '插件'],
]);

const NAMES = {
  'system.showWindow': '呼出 / 隐藏主窗口',
  'tab.new': '新建标签页', 'tab.close': '关闭当前标签页', 'tab.next': '下一个标签页', 'tab.prev': '上一个标签页',
  'view.refresh': '刷新', 'view.search': '定位到搜索框', 'view.back': '后退', 'view.forward': '前进',
  'view.up': '返回上级目录', 'view.cancel': '取消 / 关闭弹层',
  'pane.moveTo': '移动到另一窗格', 'pane.copyTo': '复制到另一窗格', 'pane.newFolder': '新建文件夹', 'pane.copyPath': '复制路径',
  'file.copy': '复制', 'file.cut': '剪切', 'file.paste': '粘贴', 'file.selectAll': '全选', 'file.open': '打开选中项',
  'file.rename': '重命名', 'file.delete': '删除到回收站', 'file.purge': '彻底删除', 'file.undo': '撤销上一步文件操作',
  'edit.textEditorSave': '文本编辑器：保存',
};
const ALLOW_GLOBAL = new Set(['system.showWindow', 'tab.new', 'tab.close', 'view.refresh', 'pane.copyPath']);
const NEEDS_SELECTION = new Set(['pane.moveTo', 'pane.copyTo', 'file.copy', 'file.cut', 'file.open', 'file.rename', 'file.delete', 'file.purge']);

function builtinDefinitions() {
  const defs = [{ id: 'system.showWindow', def: '', group: 'system', scope: 'global' }];
  for (const [id, def] of Object.entries(BUILTIN_SHORTCUTS)) defs.push({ id, def, group: id.startsWith('file.') ? 'fileop' : 'view', scope: 'window' });
  defs.push({ id: 'edit.textEditorSave', def: 'Ctrl+S', group: 'fileop', scope: 'window', local: true });
  return defs.map((d) => ({
    name: NAMES[d.id], allowGlobal: ALLOW_GLOBAL.has(d.id), needsSelection: NEEDS_SELECTION.has(d.id), local: !!d.local, source: '', ...d,
  }));
}

export const shortcutState = reactive({ definitions: builtinDefinitions(), overrides: {}, errors: {} });

// ---- combination texts ------------------------------------------------------------------

const KEY_ALIASES = {
  esc: 'Escape', escape: 'Escape', del: 'Delete', delete: 'Delete', ins: 'Insert', insert: 'Insert',
  enter: 'Enter', return: 'Enter', space: 'Space', up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight',
  pageup: 'PageUp', pgup: 'PageUp', pagedown: 'PageDown', pgdn: 'PageDown', home: 'Home', end: 'End',
  backspace: 'Backspace', tab: 'Tab',
};

export function normalizeCombo(text) {
  const mods = { Ctrl: false, Alt: false, Shift: false };
  let key = '';
  for (const raw of String(text ?? '').split('+')) {
    const part = raw.trim();
    if (!part) continue;
    const lower = part.toLowerCase();
    if (lower === 'control' || lower === 'ctrl') mods.Ctrl = true;
    else if (lower === 'alt') mods.Alt = true;
    else if (lower === 'shift') mods.Shift = true;
    else if (KEY_ALIASES[lower]) key = KEY_ALIASES[lower];
    else key = part.length === 1 ? part.toUpperCase() : part[0].toUpperCase() + part.slice(1);
  }
  if (!key) return '';
  return [...Object.keys(mods).filter((m) => mods[m]), key].join('+');
}

const NAMED_KEYS = new Set(['Backspace', 'Delete', 'Insert', 'Enter', 'Escape', 'Space', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Tab']);

// The reason a normalised combination can't be used, or '' when it can.
export function validateCombo(combo) {
  if (!combo) return '组合键为空';
  const parts = combo.split('+');
  const key = parts[parts.length - 1];
  if (parts.length > 1) return '';
  if (NAMED_KEYS.has(key) || /^F([1-9]|1[0-2])$/.test(key)) return '';
  return `裸键 ${key} 不允许（输入时打字会误触发），请带 Ctrl/Alt 或用 F1-F12`;
}

// ---- the current state of an id ---------------------------------------------------------

export const definitionOf = (id) => shortcutState.definitions.find((d) => d.id === id) ?? null;
const isSpecial = (id) => id === 'system.showWindow';

export function comboOf(id) {
  const def = definitionOf(id);
  if (isSpecial(id)) return normalizeCombo(systemSettings.showWindowHotkey);
  const o = shortcutState.overrides[id];
  if (o) return normalizeCombo(o.combo);
  return normalizeCombo(def?.def ?? '');
}

// A button's tooltip or a menu row's hint with the shortcut as the user has it now: the text and
// the current combination in brackets (after `gap`), the text alone when the shortcut is cleared.
export function withShortcut(text, id, gap = ' ') {
  const combo = comboOf(id);
  return combo ? `${text}${gap}(${combo})` : text;
}

export function isDefault(id) {
  if (isSpecial(id)) return comboOf(id) === normalizeCombo(definitionOf(id)?.def ?? '');
  return !shortcutState.overrides[id];
}

export function scopeOf(id) {
  if (isSpecial(id)) return definitionOf(id).scope;
  const o = shortcutState.overrides[id];
  if (o && (o.scope === 'global' || o.scope === 'window')) return o.scope;
  return definitionOf(id)?.scope || 'window';
}

export function canBeGlobal(id) {
  const def = definitionOf(id);
  return !!def && !def.local && def.allowGlobal;
}

export function conflictsOf(id, combo) {
  if (!combo) return [];
  return shortcutState.definitions.filter((d) => d.id !== id && !d.local && comboOf(d.id) === combo);
}

// The first non-local definition among `ids` whose combination is the event's.
export function matchesCombo(id, eventCombo) {
  const def = definitionOf(id);
  if (!def || def.local) return false;
  const current = comboOf(id);
  return current !== '' && current === eventCombo;
}

// ---- changes ------------------------------------------------------------------------------

const messageOf = (e) => String(e?.message ?? e ?? '');

async function storeOverride(id, override) {
  await SetShortcutOverride(id, override.combo, override.scope);
  shortcutState.overrides = { ...shortcutState.overrides, [id]: override };
}

// Answers an error text, or '' when the combination was taken.
export async function setShortcut(id, text) {
  const combo = normalizeCombo(text);
  if (combo) {
    const invalid = validateCombo(combo);
    if (invalid) return invalid;
    const others = conflictsOf(id, combo);
    if (others.length) return `与「${others.map((d) => d.name).join('、')}」重复，请换一个`;
  }
  if (isSpecial(id)) {
    const err = await setSpecial(combo);
    if (err) return err;
  } else {
    try {
      await storeOverride(id, { combo, scope: shortcutState.overrides[id]?.scope ?? '' });
    } catch (e) {
      return `保存失败：${messageOf(e)}`;
    }
  }
  await registerGlobalShortcuts();
  return '';
}

async function setSpecial(combo) {
  try {
    const ok = await setShowWindowHotkey(combo);
    if (ok === false && combo) return `快捷键 ${combo} 注册失败：可能被其他程序占用，请换一个`;
    return '';
  } catch (e) {
    return `设置失败：${messageOf(e)}`;
  }
}

export async function resetShortcut(id) {
  if (isSpecial(id)) {
    const err = await setSpecial(normalizeCombo(definitionOf(id)?.def ?? ''));
    if (err) toast(`恢复默认失败：${err}`);
  } else {
    try {
      await ResetShortcutOverride(id);
      const { [id]: _gone, ...rest } = shortcutState.overrides;
      shortcutState.overrides = rest;
    } catch (e) {
      toast(`恢复默认失败：${messageOf(e)}`);
    }
  }
  await registerGlobalShortcuts();
}

export async function setShortcutScope(id, scope) {
  if (isSpecial(id) || (scope === 'global' && !canBeGlobal(id))) return;
  try {
    await storeOverride(id, { combo: comboOf(id), scope });
  } catch (e) {
    toast(`保存失败：${messageOf(e)}`);
  }
  await registerGlobalShortcuts();
}

// ---- loading and the system-wide registration -------------------------------------------

function decodeOverrides(raw) {
  let value = raw;
  if (typeof raw === 'string') {
    try { value = JSON.parse(raw); } catch { value = {}; }
  }
  const out = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [id, o] of Object.entries(value)) {
    if (o && typeof o === 'object') out[id] = { combo: normalizeCombo(o.combo), scope: String(o.scope ?? '') };
  }
  return out;
}

export async function loadShortcuts() {
  try {
    shortcutState.overrides = decodeOverrides(await GetShortcutOverrides());
  } catch {
    shortcutState.overrides = {};
  }
  await registerGlobalShortcuts();
}

const failedToast = (combo, name) => toast(`快捷键 ${combo}（${name}）注册失败：可能被其他程序占用，请换一个`);

export async function registerGlobalShortcuts() {
  const list = [];
  for (const def of shortcutState.definitions) {
    if (def.local || scopeOf(def.id) !== 'global') continue;
    const combo = comboOf(def.id);
    if (isSpecial(def.id)) {
      if (!combo) continue;
      try {
        if ((await setShowWindowHotkey(combo)) === false) failedToast(combo, def.name);
      } catch {
        failedToast(combo, def.name);
      }
    } else if (combo) {
      list.push({ id: def.id, combo });
    }
  }
  let answer;
  try {
    answer = await ApplyGlobalShortcuts(JSON.stringify(list));
  } catch {
    return list;
  }
  if (typeof answer === 'string') {
    try { answer = JSON.parse(answer); } catch { answer = null; }
  }
  for (const id of Array.isArray(answer?.failed) ? answer.failed : []) {
    const def = definitionOf(id);
    if (def) failedToast(comboOf(id), def.name);
  }
  return list;
}

// ---- plug-in shortcuts --------------------------------------------------------------------

// defs: [{id, name, def, source, scope?, allowGlobal?, needsSelection?}]; run(id) is the action.
// A definition without scope is a window shortcut, one without allowGlobal may be made global.
// Answers the function that removes them.
export function registerPluginShortcuts(defs, run) {
  const ids = new Set(defs.map((d) => d.id));
  shortcutState.definitions = shortcutState.definitions.filter((d) => !ids.has(d.id));
  const added = [];
  for (const d of defs) {
    let def = normalizeCombo(d.def);
    const taken = def ? conflictsOf(d.id, def) : [];
    if (taken.length) {
      toast(`插件「${d.source || d.name}」的快捷键 ${def} 与「${taken[0].name}」重复，已跳过（可在设置→快捷键里改）`);
      def = '';
    }
    const entry = {
      id: d.id, name: d.name, group: 'plugin', def, scope: d.scope === 'global' ? 'global' : 'window',
      allowGlobal: d.allowGlobal ?? true, needsSelection: d.needsSelection === true, local: false, source: d.source ?? '',
    };
    shortcutState.definitions.push(entry);
    added.push(d.id);
    pluginActions.set(d.id, () => run(d.id));
  }
  registerGlobalShortcuts();
  return () => {
    // The definitions are reactive copies, so they are told apart by id.
    shortcutState.definitions = shortcutState.definitions.filter((d) => !added.includes(d.id));
    for (const id of added) pluginActions.delete(id);
    registerGlobalShortcuts();
  };
}

// The "shortcut" event and plug-in keys: the plug-in's action, else the page's.
export function runShortcut(id) {
  const action = pluginShortcutAction(id) ?? shortcutAction(id);
  if (!action) return false;
  action();
  return true;
}

// The key handler's view: current combinations, and plug-in shortcuts by event combination.
// Answers the function that takes it back.
export function connectShortcutStore() {
  const ends = [
    shortcutCombos.offer((id) => (definitionOf(id) ? comboOf(id) : undefined)),
    pluginShortcuts.offer((combo) => {
      for (const [id, action] of pluginActions) if (matchesCombo(id, combo)) return action;
      return null;
    }),
  ];
  return () => { for (const end of ends) end(); };
}

// For tests: back to the built-in definitions without overrides.
export function resetShortcutStore() {
  shortcutState.definitions = builtinDefinitions();
  shortcutState.overrides = {};
  shortcutState.errors = {};
  pluginActions.clear();
}

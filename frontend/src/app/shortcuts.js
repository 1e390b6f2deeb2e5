// The main window's keyboard shortcuts as the key handler sees them: the built-in ids with their
// default combinations, the combination text of a key event, and the page actions by id.
// Stored overrides and system-wide registration belong to the shortcut store, which depends on
// this module: while the store's view of the combinations is not offered, every shortcut has its
// default.
import { pluginShortcuts, shortcutCombos } from '../shared/pageNeeds.js';

export const BUILTIN_SHORTCUTS = Object.freeze({
  'tab.new': 'Ctrl+T',
  'tab.close': 'Ctrl+W',
  'tab.next': 'Ctrl+Tab',
  'tab.prev': 'Ctrl+Shift+Tab',
  'view.refresh': 'F5',
  'view.search': 'Ctrl+F',
  'view.back': 'Alt+ArrowLeft',
  'view.forward': 'Alt+ArrowRight',
  'view.up': 'Backspace',
  'view.cancel': 'Escape',
  'pane.moveTo': 'Shift+F6',
  'pane.copyTo': 'Ctrl+F6',
  'pane.newFolder': 'Ctrl+N',
  'pane.copyPath': 'Ctrl+P',
  'file.copy': 'Ctrl+C',
  'file.cut': 'Ctrl+X',
  'file.paste': 'Ctrl+V',
  'file.selectAll': 'Ctrl+A',
  'file.open': 'Enter',
  'file.rename': 'F2',
  'file.delete': 'Delete',
  'file.purge': 'Shift+Delete',
  'file.undo': 'Ctrl+Z',
});

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'OS']);

// "Ctrl", "Alt", "Shift" for the held modifiers, then the key; empty for a lone modifier.
export function eventCombo(ev) {
  const key = ev?.key;
  if (!key || MODIFIER_KEYS.has(key)) return '';
  const parts = [];
  if (ev.ctrlKey) parts.push('Ctrl');
  if (ev.altKey) parts.push('Alt');
  if (ev.shiftKey) parts.push('Shift');
  parts.push(key.length === 1 ? key.toUpperCase() : key);
  return parts.join('+');
}

export function currentCombo(id) {
  const custom = shortcutCombos.current()?.(id);
  return typeof custom === 'string' ? custom : BUILTIN_SHORTCUTS[id] ?? '';
}

export function matches(id, combo) {
  const current = currentCombo(id);
  return current !== '' && current === combo;
}

const actions = new Map();

export function registerShortcutActions(map) {
  for (const [id, run] of Object.entries(map)) actions.set(id, run);
  return () => { for (const id of Object.keys(map)) if (actions.get(id) === map[id]) actions.delete(id); };
}

// The plug-in shortcut of an event combination, or null.
export function pluginActionFor(combo) {
  return pluginShortcuts.current()?.(combo) ?? null;
}

export function shortcutAction(id) {
  return actions.get(id) ?? null;
}

// Actions of plug-in shortcuts by id (the shortcut store fills it).
export const pluginShortcutActions = new Map();

export function pluginShortcutAction(id) {
  return pluginShortcutActions.get(id) ?? null;
}

// The settings fields of a page plug-in in the "小工具" section: the schema's entries grouped by
// type, and what a number field and a hotkey field store.
export const FIELD_ORDER = Object.freeze(['switch', 'text', 'select', 'number', 'hotkey']);

export function groupedSchema(schema) {
  const entries = (Array.isArray(schema) ? schema : []).filter((e) => e && typeof e.key === 'string');
  return FIELD_ORDER.flatMap((type) => entries.filter((e) => e.type === type));
}

// The entry read as a number (an empty field as 0), rounded to a whole number and clamped to the
// schema's minimum and maximum; the default when it is not a finite number.
export function numberToStore(entry, raw) {
  const text = String(raw ?? '').trim();
  const n = text === '' ? 0 : Number(text);
  if (!Number.isFinite(n)) return entry.default;
  let v = Math.round(n);
  if (typeof entry.min === 'number' && v < entry.min) v = entry.min;
  if (typeof entry.max === 'number' && v > entry.max) v = entry.max;
  return v;
}

const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

// A key press in a hotkey field: {leave: true} for Escape, {combo} for a press with Ctrl or Alt
// or a bare F1 to F12, null for anything else.
export function hotkeyFromKey(ev) {
  if (ev.key === 'Escape') return { leave: true };
  if (MODIFIERS.has(ev.key)) return null;
  const fkey = /^F([1-9]|1[0-2])$/.test(ev.key);
  if (!ev.ctrlKey && !ev.altKey && !fkey) return null;
  const key = ev.key.length === 1 ? ev.key.toUpperCase() : ev.key;
  const parts = [];
  if (ev.ctrlKey) parts.push('Ctrl');
  if (ev.altKey) parts.push('Alt');
  if (ev.shiftKey) parts.push('Shift');
  parts.push(key);
  return { combo: parts.join('+') };
}

export const optionLabel = (o) => (o?.label != null && o.label !== '' ? o.label : String(o?.value ?? ''));

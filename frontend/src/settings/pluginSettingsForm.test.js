import { describe, expect, it } from 'vitest';
import { groupedSchema, hotkeyFromKey, numberToStore, optionLabel } from './pluginSettingsForm.js';

describe('plug-in settings fields', () => {
  const ranged = { key: 'q', type: 'number', default: 80, min: 50, max: 100 };
  it.each([['20', 50], ['', 50], ['250', 100], ['75.4', 75], ['abc', 80], ['1e999', 80]])(
    'a number field with 50..100 stores %j as %j', (raw, stored) => expect(numberToStore(ranged, raw)).toBe(stored),
  );
  it('rounds a number field without bounds and reads an empty one as 0', () => {
    expect(numberToStore({ default: 1 }, '2.6')).toBe(3);
    expect(numberToStore({ default: 1 }, '')).toBe(0);
  });

  it('orders fields switch, text, select, number, hotkey', () => {
    const schema = [{ key: 'h', type: 'hotkey' }, { key: 'n', type: 'number' }, { key: 's', type: 'switch' },
      { key: 'o', type: 'select' }, { key: 't', type: 'text' }];
    expect(groupedSchema(schema).map((e) => e.key)).toEqual(['s', 't', 'o', 'n', 'h']);
  });

  it.each([
    [{ key: 'h', ctrlKey: true, shiftKey: true }, { combo: 'Ctrl+Shift+H' }],
    [{ key: 'F5' }, { combo: 'F5' }],
    [{ key: 'x', altKey: true }, { combo: 'Alt+X' }],
    [{ key: 'Escape', ctrlKey: true }, { leave: true }],
    [{ key: 'a' }, null],
    [{ key: 'F13' }, null],
    [{ key: 'Control', ctrlKey: true }, null],
  ])('a hotkey field takes %j as %j', (ev, got) => expect(hotkeyFromKey(ev)).toEqual(got));

  it('shows an option without label by its value', () => {
    expect(optionLabel({ value: 'md5' })).toBe('md5');
    expect(optionLabel({ value: 'md5', label: 'MD5' })).toBe('MD5');
  });
});

import { describe, expect, it } from 'vitest';
import postcss from 'postcss';

const { cssString, fontSettingsCss } = await import('./fontStore.js');

// Reads a CSS string token back the way a CSS parser does (escapes resolved).
function unquote(token) {
  expect(token.startsWith('"') && token.endsWith('"')).toBe(true);
  return token.slice(1, -1).replace(/\\([0-9a-fA-F]{1,6}) ?|\\(.)/gsu, (_, hex, ch) => (hex ? String.fromCodePoint(parseInt(hex, 16)) : ch));
}

describe('font style text', () => {
  const hostile = [
    'Plain Sans',
    'Bad"; } body { color: red; } x { --a: "',
    'back\\slash\\',
    'line\nbreak\r\ttab\u0000nul\u007f',
    '</style><script>alert(1)</script>',
    '引号‘’“”\'',
  ];

  it('keeps every family inside its own string, whatever it holds', () => {
    for (const family of hostile) {
      const token = cssString(family);
      expect(unquote(token)).toBe(family);
      expect(token).not.toMatch(/[\u0000-\u001f<]/);
    }
    const ids = ['global', 'filelist', 'sidebar', 'tabbar', 'toolbar', 'ctxmenu'];
    const settings = Object.fromEntries(ids.map((id, i) => [id, { family: hostile[i], size: i ? 14 : 0, weight: i === 2 ? 'bold' : 'red;color:red' }]));
    const css = fontSettingsCss(settings);
    const root = postcss.parse(css);
    const rules = root.nodes.filter((n) => n.type === 'rule');
    expect(root.nodes.length).toBe(rules.length);
    expect(rules.map((r) => r.selector)).toEqual([':root', 'body', '.file-list', '.sidebar', '.tabs', '.toolbar-row', '.ctx-menu']);
    const vars = rules[0].nodes;
    expect(vars.map((d) => d.prop)).toEqual(ids.map((id) => `--font-${id}`));
    vars.forEach((d, i) => {
      const first = d.value.match(/^"(?:[^"\\]|\\.)*"/s)[0];
      expect(unquote(first)).toBe(hostile[i]);
      expect(d.value.slice(first.length)).toBe(', "Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei", system-ui, sans-serif');
    });
    // No rule gains a declaration from a family or a weight.
    expect(rules[1].nodes.map((d) => d.prop)).toEqual(['font-family']);
    expect(rules[2].nodes.map((d) => `${d.prop}:${d.value}`)).toEqual(['font-family:var(--font-filelist)', 'font-size:14px']);
    expect(rules[3].nodes.map((d) => `${d.prop}:${d.value}`)).toEqual(['font-family:var(--font-sidebar)', 'font-size:14px', 'font-weight:bold']);
    expect(css.split('\n').length).toBe(1 + ids.length + 1 + ids.length);
  });

  it('writes nothing for blank families and no size for size 0', () => {
    expect(fontSettingsCss({})).toBe('');
    expect(fontSettingsCss({ global: { family: '  ', size: 12 } })).toBe('');
    expect(fontSettingsCss({ statusbar: { family: 'A', size: 0, weight: '' } }))
      .toBe(':root {\n  --font-statusbar: "A", "Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei", system-ui, sans-serif;\n}\n.statusbar { font-family: var(--font-statusbar); }');
  });
});

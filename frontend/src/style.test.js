// Every colour token the page's sources use is defined (the theme defines them in style.css): an
// undefined one shows its fallback, or nothing, whatever the theme says.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const SRC = path.dirname(fileURLToPath(import.meta.url));

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return sourceFiles(p);
    return /\.(vue|js|css)$/.test(e.name) && !e.name.endsWith('.test.js') ? [p] : [];
  });
}

it('defines every --color- token that a var() uses', () => {
  const defined = new Set();
  const uses = [];
  for (const file of sourceFiles(SRC)) {
    const text = readFileSync(file, 'utf8');
    for (const [, name] of text.matchAll(/(--color-[\w-]+)\s*:/g)) defined.add(name);
    for (const [, name] of text.matchAll(/var\(\s*(--color-[\w-]+)/g)) uses.push([name, path.relative(SRC, file)]);
  }
  expect(uses.length).toBeGreaterThan(100);
  expect(uses.filter(([name]) => !defined.has(name)).map(([name, file]) => `${name} in ${file}`)).toEqual([]);
});

// Generates, from the one list of FileService method names, the native table of
// listed methods (with their FNV-1a identifiers) and the page's forwarding functions.
// Fails when two qualified names hash to the same identifier.
import fs from 'node:fs';
import path from 'node:path';

const [listFile, outHeader, outJs] = process.argv.slice(2);
const prefix = 'main.FileService.';

function fnv1a(text) {
  let h = 0x811c9dc5;
  for (const b of Buffer.from(text, 'utf8')) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

const methods = fs.readFileSync(listFile, 'utf8').split('\n').map((l) => l.trim())
  .filter((l) => l && !l.startsWith('#')).map((l) => {
    const [name, use] = l.split(/\s+/);
    if (!/^[A-Z][A-Za-z0-9]*$/.test(name) || !['page', 'native'].includes(use)) {
      throw new Error(`bad method line: ${l}`);
    }
    return { name, page: use === 'page', id: fnv1a(prefix + name) };
  });

const seen = new Map();
for (const m of methods) {
  if (seen.has(m.id)) {
    console.error(`identifier collision: ${seen.get(m.id)} and ${m.name} both hash to ${m.id}`);
    process.exit(1);
  }
  seen.set(m.id, m.name);
}

const header = [
  '// Generated from app/file_service_methods.txt; do not edit.',
  '#pragma once',
  '#include <cstdint>',
  '#include <string_view>',
  '#include "webshell/method_table.h"',
  'namespace tarvok::gen {',
  'struct ListedMethod { std::string_view name; uint32_t id; bool page; };',
  `inline constexpr std::string_view kFileServicePrefix = "${prefix}";`,
  `inline constexpr ListedMethod kFileServiceMethods[${methods.length}] = {`,
  ...methods.map((m) => `    {"${m.name}", ${m.id}u, ${m.page}},`),
  '};',
  ...methods.map((m) => `static_assert(webshell::fnv1a32("${prefix}${m.name}") == ${m.id}u);`),
  '}  // namespace tarvok::gen',
  '',
].join('\n');

const js = [
  '// Generated from app/file_service_methods.txt; do not edit.',
  '// One forwarding function per page method: the arguments in parameter order, a promise for the result.',
  'const call = (id, args) => window.tarvok.call(id, args);',
  `export const qualifiedName = (name) => '${prefix}' + name;`,
  ...methods.filter((m) => m.page).map((m) => `export const ${m.name} = (...args) => call(${m.id}, args);`),
  `export const methodIds = Object.freeze({ ${methods.filter((m) => m.page).map((m) => `${m.name}: ${m.id}`).join(', ')} });`,
  '',
].join('\n');

function writeIfChanged(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  if (fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text) return;
  fs.writeFileSync(file, text);
}
writeIfChanged(outHeader, header);
writeIfChanged(outJs, js);

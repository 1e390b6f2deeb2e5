// Generates, from the one list of FileService methods, the native table of listed methods
// (with their FNV-1a identifiers and parameter names) and the page's forwarding functions.
// Fails when two qualified names hash to the same identifier.
//
// A line of the list: `Name use param...` where use is "page" (the page calls it) or "native",
// and each parameter is `name` or `name:LIMIT`, LIMIT being the longest text the argument may
// carry in bytes, with an optional K or M (1024 or 1024*1024); without one, the bridge's
// general limit applies.
import fs from 'node:fs';
import { writeIfChanged } from './gen-support.mjs';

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

// Names a parameter may not take in the forwarding functions.
const reserved = new Set(('arguments await break case catch class const continue debugger default delete do else enum '
  + 'eval export extends false finally for function if implements import in instanceof interface let new null package '
  + 'private protected public return static super switch this throw true try typeof var void while with yield call').split(' '));

function parseParam(text, line) {
  const m = /^([a-z][A-Za-z0-9]*)(?::(\d+)([KM]?))?$/.exec(text);
  if (!m || reserved.has(m[1])) throw new Error(`bad parameter "${text}" in: ${line}`);
  const unit = m[3] === 'K' ? 1024 : m[3] === 'M' ? 1024 * 1024 : 1;
  return { name: m[1], maxText: m[2] ? Number(m[2]) * unit : 0 };
}

const methods = fs.readFileSync(listFile, 'utf8').split('\n').map((l) => l.trim())
  .filter((l) => l && !l.startsWith('#')).map((l) => {
    const [name, use, ...rest] = l.split(/\s+/);
    if (!/^[A-Z][A-Za-z0-9]*$/.test(name) || !['page', 'native'].includes(use)) {
      throw new Error(`bad method line: ${l}`);
    }
    const params = rest.map((p) => parseParam(p, l));
    if (new Set(params.map((p) => p.name)).size !== params.length) throw new Error(`repeated parameter in: ${l}`);
    return { name, page: use === 'page', id: fnv1a(prefix + name), params };
  });

const seen = new Map();
for (const m of methods) {
  if (seen.has(m.id)) {
    console.error(`identifier collision: ${seen.get(m.id)} and ${m.name} both hash to ${m.id}`);
    process.exit(1);
  }
  seen.set(m.id, m.name);
}

const paramArrays = methods.filter((m) => m.params.length).map((m) =>
  `inline constexpr webshell::ParamSpec kParamsOf${m.name}[] = {${m.params.map((p) => `{"${p.name}", ${p.maxText}u}`).join(', ')}};`);

const header = [
  '// Generated from app/file_service_methods.txt; do not edit.',
  '#pragma once',
  '#include <cstdint>',
  '#include <string_view>',
  '#include "webshell/method_table.h"',
  'namespace tarvok::gen {',
  'struct ListedMethod { std::string_view name; uint32_t id; bool page; const webshell::ParamSpec* params; size_t paramCount; };',
  `inline constexpr std::string_view kFileServicePrefix = "${prefix}";`,
  ...paramArrays,
  `inline constexpr ListedMethod kFileServiceMethods[${methods.length}] = {`,
  ...methods.map((m) => `    {"${m.name}", ${m.id}u, ${m.page}, ${m.params.length ? `kParamsOf${m.name}` : 'nullptr'}, ${m.params.length}},`),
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
  ...methods.filter((m) => m.page).map((m) => {
    const names = m.params.map((p) => p.name).join(', ');
    return `export const ${m.name} = (${names}) => call(${m.id}, [${names}]);`;
  }),
  `export const methodIds = Object.freeze({ ${methods.filter((m) => m.page).map((m) => `${m.name}: ${m.id}`).join(', ')} });`,
  '',
].join('\n');

writeIfChanged(outHeader, header);
writeIfChanged(outJs, js);

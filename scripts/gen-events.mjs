// Generates, from the one list of event names, the native constants every sender uses
// and the page's module of the same names. Fails on a malformed or repeated line.
import fs from 'node:fs';
import { writeIfChanged } from './gen-support.mjs';

const [listFile, outHeader, outJs] = process.argv.slice(2);
const folders = ['app', 'fs', 'shell', 'menus', 'transfer', 'remote', 'plugins', 'pluginhost', 'webshell'];

const events = fs.readFileSync(listFile, 'utf8').split('\n').map((l) => l.trim())
  .filter((l) => l && !l.startsWith('#')).map((l) => {
    const [name, sender, extra] = l.split(/\s+/);
    if (!/^[a-z][A-Za-z0-9]*$/.test(name) || !folders.includes(sender) || extra !== undefined) {
      throw new Error(`bad event line: ${l}`);
    }
    return { name, sender };
  });

const seen = new Set();
for (const e of events) {
  if (seen.has(e.name)) throw new Error(`event listed twice: ${e.name}`);
  seen.add(e.name);
}

const header = [
  '// Generated from app/file_service_events.txt; do not edit.',
  '#pragma once',
  'namespace tarvok::gen::events {',
  ...events.map((e) => `inline constexpr const char ${e.name}[] = "${e.name}";  // sent by ${e.sender}/`),
  `inline constexpr const char* kAll[${events.length}] = {${events.map((e) => e.name).join(', ')}};`,
  '}  // namespace tarvok::gen::events',
  '',
].join('\n');

const js = [
  '// Generated from app/file_service_events.txt; do not edit.',
  '// The names of the events the native side sends.',
  ...events.map((e) => `export const ${e.name} = '${e.name}';`),
  `export const eventNames = Object.freeze([${events.map((e) => `'${e.name}'`).join(', ')}]);`,
  '',
].join('\n');

writeIfChanged(outHeader, header);
writeIfChanged(outJs, js);

// Generates, from the one list of event names, the native constants of each sending folder (one
// header per folder, "<root>/<folder>/gen/<folder>_events.h", so that only that folder's library
// and the libraries above it see them) and the page's module of all the names. Fails on a
// malformed or repeated line.
import fs from 'node:fs';
import { writeIfChanged } from './gen-support.mjs';

const [listFile, outRoot, outJs] = process.argv.slice(2);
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

const senders = [...new Set(events.map((e) => e.sender))];
const headerOf = (sender) => [
  '// Generated from app/file_service_events.txt; do not edit.',
  `// The events that ${sender}/ sends.`,
  '#pragma once',
  'namespace tarvok::gen::events {',
  ...events.filter((e) => e.sender === sender).map((e) => `inline constexpr const char ${e.name}[] = "${e.name}";`),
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

for (const sender of senders) writeIfChanged(`${outRoot}/${sender}/gen/${sender}_events.h`, headerOf(sender));
writeIfChanged(outJs, js);

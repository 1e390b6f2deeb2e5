// Makes base/gb18030_table.h, the GB18030 tables of base/gb18030.cpp, from Node's own codec
// (TextDecoder with full ICU). The table is kept in the source tree, so the program does not
// change with the ICU of whichever machine builds it; the header names the ICU it came from.
//   node scripts/gen-gb18030.mjs           writes the table
//   node scripts/gen-gb18030.mjs --check   fails when this Node's codec would give another table
// Fails when Node's decoder is not a full GB18030 decoder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tableFile = path.join(here, '..', 'base', 'gb18030_table.h');
const check = process.argv.includes('--check');
const dec = new TextDecoder('gb18030', { fatal: true });
const one = (bytes) => {
  try {
    const s = dec.decode(Uint8Array.from(bytes));
    const cp = s.codePointAt(0);
    return s.length === (cp > 0xffff ? 2 : 1) ? cp : -1;
  } catch {
    return -1;
  }
};

// Two-byte sequences: lead 0x81..0xFE, trail 0x40..0x7E and 0x80..0xFE (190 trails per lead).
const two = [];
for (let lead = 0x81; lead <= 0xfe; lead++) {
  for (let t = 0x40; t <= 0xfe; t++) {
    if (t === 0x7f) continue;
    const cp = one([lead, t]);
    if (cp > 0xffff) throw new Error(`two-byte sequence outside the basic plane: ${lead} ${t}`);
    two.push(cp < 0 ? 0 : cp);
  }
}
if (two.length !== 126 * 190) throw new Error('two-byte table size');

// Four-byte sequences of the basic plane, by their linear index; stored as ranges of
// consecutive code points (start index, first code point).
const fourBytes = (i) => [0x81 + Math.floor(i / 12600), 0x30 + (Math.floor(i / 1260) % 10),
  0x81 + (Math.floor(i / 10) % 126), 0x30 + (i % 10)];
const ranges = [];
let last = null;
let fourCount = 0;
for (let i = 0; i < 39420; i++) {
  const cp = one(fourBytes(i));
  if (cp < 0) {  // a gap: a range whose code point 0 marks it unmapped
    if (!last || last.cp !== 0) ranges.push(last = { index: i, cp: 0 });
    continue;
  }
  if (cp > 0xffff) throw new Error(`four-byte basic index ${i} decodes outside the plane`);
  fourCount = i + 1;
  if (last && last.cp !== 0 && cp === last.cp + (i - last.index)) continue;
  last = { index: i, cp };
  ranges.push(last);
}
if (one([0x90, 0x30, 0x81, 0x30]) !== 0x10000 || one([0xe3, 0x32, 0x9a, 0x35]) !== 0x10ffff) {
  throw new Error('this Node\'s GB18030 decoder lacks the supplementary four-byte sequences');
}
if (one([0x81, 0x30, 0x81, 0x30]) !== 0x80 || ranges.length < 100) {
  throw new Error('this Node\'s GB18030 decoder lacks the four-byte sequences of the basic plane');
}
const single80 = one([0x80]);

const rows = (arr, per) => {
  const out = [];
  for (let i = 0; i < arr.length; i += per) out.push('    ' + arr.slice(i, i + per).join(', ') + ',');
  return out.join('\n');
};
const table = [
  '// Made by scripts/gen-gb18030.mjs from the GB18030 decoder of ICU ' + process.versions.icu + '; do not edit.',
  '#pragma once',
  '#include <cstdint>',
  'namespace tarvok::gb18030_table {',
  `// The single byte 0x80 (0 when it is not a character).`,
  `inline constexpr uint16_t kByte80 = ${single80 < 0 ? 0 : single80};`,
  '// Code point of lead 0x81 + i / 190 with trail index i % 190 (0: unmapped).',
  `inline constexpr uint16_t kTwoByte[${two.length}] = {`,
  rows(two.map((v) => '0x' + v.toString(16)), 16),
  '};',
  '// Four-byte sequences of the basic plane: index ranges of consecutive code points (0: unmapped).',
  'struct FourRange { uint32_t index; uint32_t codePoint; };',
  `inline constexpr FourRange kFourRanges[${ranges.length}] = {`,
  rows(ranges.map((r) => `{${r.index}, 0x${r.cp.toString(16)}}`), 6),
  '};',
  `// Indexes at or above this have no character in the basic plane.`,
  `inline constexpr uint32_t kFourBasicEnd = ${fourCount};`,
  '}  // namespace tarvok::gb18030_table',
  '',
].join('\n');
if (check) {
  const kept = fs.existsSync(tableFile) ? fs.readFileSync(tableFile, 'utf8') : '';
  const strip = (t) => t.replace(/^\/\/ Made by .*\n/, '');
  if (strip(kept) !== strip(table)) {
    console.error(`base/gb18030_table.h differs from the table of this Node's codec (ICU ${process.versions.icu}): ` +
      'a different GB18030 mapping; compare before replacing it');
    process.exit(1);
  }
  console.log(`base/gb18030_table.h matches the codec of ICU ${process.versions.icu}`);
} else {
  fs.writeFileSync(tableFile, table);
}

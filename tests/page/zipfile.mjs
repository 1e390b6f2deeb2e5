// Zip archives for the page tests: deflated entries with UTF-8 names, written the plain way (local
// headers, the central directory, its end record). `entries` maps each name to its text or bytes.
import fs from 'node:fs';
import zlib from 'node:zlib';

export function zipBytes(entries) {
  const u16 = (v) => Buffer.from([v & 0xff, (v >> 8) & 0xff]);
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of Object.entries(entries)) {
    const data = Buffer.from(content);
    const packed = zlib.deflateRawSync(data);
    const nameBuf = Buffer.from(name);
    const common = Buffer.concat([u16(20), u16(0x0800), u16(8), u32(0), u32(zlib.crc32(data)), u32(packed.length), u32(data.length), u16(nameBuf.length), u16(0)]);
    const local = Buffer.concat([u32(0x04034b50), common, nameBuf, packed]);
    central.push(Buffer.concat([u32(0x02014b50), u16(20), common, u16(0), u16(0), u16(0), u32(0), u32(offset), nameBuf]));
    parts.push(local);
    offset += local.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(central.length), u16(central.length), u32(cd.length), u32(offset), u16(0)]);
  return Buffer.concat([...parts, cd, end]);
}

export function writeZip(file, entries) {
  fs.writeFileSync(file, zipBytes(entries));
}

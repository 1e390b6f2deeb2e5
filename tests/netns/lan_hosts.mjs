// The hosts of a test's LAN namespace: per address an SMB stand-in (a TCP listener on port 445
// that accepts and closes) and a NetBIOS node-status responder on UDP port 137 with one of the
// answers the tests need. Started inside the LAN namespace by netns.sh.
//
// Usage: node lan_hosts.mjs <spec.json> <ready file>
//   spec: [{ "addr": "10.213.7.10", "smb": true, "nbns": "good:FILESRV" }, ...]
//   nbns: "good:NAME"     the name as the first unique workstation entry, after a group name and
//                         a file-server (0x20) entry of the same host
//         "badfirst:NAME" the first unique workstation entry holds a control byte, a later one NAME
//         "stray:NAME"    first an answer with another transaction id, then the good one
//         "wrongid" | "query" | "truncated" | "garbage" | "silent"
// The ready file is written once every socket listens.
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';

const [specFile, readyFile] = process.argv.slice(2);
const spec = JSON.parse(fs.readFileSync(specFile, 'utf8'));

function entry(name, suffix, flags) {
  const b = Buffer.alloc(18, 0x20);
  Buffer.from(name, 'latin1').copy(b, 0, 0, 15);
  b[15] = suffix;
  b.writeUInt16BE(flags, 16);
  return b;
}

// A node-status response to `request` (RFC 1002) with the given name entries.
function response(request, entries, { id, flags = 0x8400 } = {}) {
  const header = Buffer.alloc(12);
  header.writeUInt16BE(id ?? request.readUInt16BE(0), 0);
  header.writeUInt16BE(flags, 2);
  header.writeUInt16BE(0, 4);
  header.writeUInt16BE(1, 6);
  const question = request.subarray(12, 12 + 34); // the encoded name with its length and end bytes
  const rr = Buffer.alloc(10);
  rr.writeUInt16BE(0x21, 0);
  rr.writeUInt16BE(1, 2);
  rr.writeUInt32BE(0, 4);
  const stats = Buffer.alloc(46);
  const body = Buffer.concat([Buffer.from([entries.length]), ...entries, stats]);
  rr.writeUInt16BE(body.length, 8);
  return Buffer.concat([header, question, rr, body]);
}

function answers(mode, request) {
  const [kind, name = ''] = mode.split(':');
  const named = [entry('WORKGROUP', 0x00, 0x8400), entry(name, 0x20, 0x0400), entry(name, 0x00, 0x0400)];
  switch (kind) {
    case 'good': return [response(request, named)];
    case 'badfirst': return [response(request, [entry('BAD\x07NAME', 0x00, 0x0400), entry(name, 0x00, 0x0400)])];
    case 'stray': return [response(request, named, { id: 0x4321 }), response(request, named)];
    case 'wrongid': return [response(request, named, { id: 0x4321 })];
    case 'query': return [response(request, named, { flags: 0x0010 })];
    case 'truncated': return [response(request, named).subarray(0, 12 + 34 + 10 + 1 + 10)];
    case 'garbage': return [Buffer.from('\x12\x34\x84\x00this is not a node status answer at all', 'latin1')];
    default: return [];
  }
}

let pending = 0;
const listening = () => {
  if (--pending === 0) fs.writeFileSync(readyFile, 'ready\n');
};
for (const host of spec) {
  if (host.smb) {
    pending++;
    const server = net.createServer((socket) => socket.destroy());
    server.on('error', (e) => { console.error(`smb ${host.addr}: ${e.message}`); process.exit(1); });
    server.listen(445, host.addr, listening);
  }
  if (host.nbns) {
    pending++;
    const sock = dgram.createSocket('udp4');
    sock.on('error', (e) => { console.error(`nbns ${host.addr}: ${e.message}`); process.exit(1); });
    sock.on('message', (msg, from) => {
      for (const a of answers(host.nbns, msg)) sock.send(a, from.port, from.address);
    });
    sock.bind(137, host.addr, listening);
  }
}
if (pending === 0) fs.writeFileSync(readyFile, 'ready\n');
process.on('SIGTERM', () => process.exit(0));

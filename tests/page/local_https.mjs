// Local HTTPS servers for the page tests, as the native tests have them: certificates made on the
// host by tests/app/update_server.sh (a test authority and a certificate for 127.0.0.1 from it),
// the authority trusted in the prefix while the servers run, and tests/app/https_files.mjs
// serving one folder on loopback, every connection on its own. A served file holds the whole
// answer, head and body (serveFile).
//
// The prefix's trusted roots are changed by a native test program that links
// tests/support/trusted_roots.cpp: started with TARVOK_TEST_TRUST_CA it does only that and ends.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { runWindowsProgram, scratchDir, tarvokExe, windowsPath } from './harness.mjs';

const SCRIPT = fileURLToPath(new URL('../app/update_server.sh', import.meta.url));
const TRUST_PROGRAM = 'plugin_index_test.exe';

// One command of the script; its answer file is written last (by a rename).
function script(dir, name, args) {
  const answer = path.join(dir, `${name}.answer`);
  fs.rmSync(answer, { force: true });
  // No pipes: the server the script leaves running would hold them open.
  execFileSync('/bin/sh', [SCRIPT, ...args, answer], { stdio: 'ignore', timeout: 120000 });
  return fs.readFileSync(answer, 'utf8').trim();
}

async function changeTrust(action, der) {
  const program = path.join(path.dirname(tarvokExe()), TRUST_PROGRAM);
  if (!fs.existsSync(program)) throw new Error(`no ${program}: build it (it changes the prefix's trusted roots)`);
  const r = await runWindowsProgram(program, [], { env: { TARVOK_TEST_TRUST_CA: `${action}:${windowsPath(der)}` } });
  if (r.code !== 0) throw new Error(`${action} of the test authority failed (exit ${r.code})\n${r.stderr}`);
}

// The certificates, the authority trusted, and the folder `www` the servers serve. serve() starts
// a server and answers its address ("https://127.0.0.1:PORT") and stop(); close() stops every
// server, takes the authority out of the trusted roots again and removes the files.
export async function localHttps(tag = 'https') {
  const dir = scratchDir(tag);
  const www = path.join(dir, 'www');
  fs.mkdirSync(www);
  const certs = script(dir, 'certs', ['certs', dir]);
  if (certs !== 'ok') throw new Error(`certificates: ${certs}`);
  const der = path.join(dir, 'ca.der');
  await changeTrust('add', der);
  const running = new Set();
  let n = 0;

  function stopServer(pid) {
    if (!running.delete(pid)) return;
    script(dir, `stop-${pid}`, ['stop', pid]);
  }
  function serve() {
    const a = script(dir, `serve-${++n}`, ['serve', www, path.join(dir, 'server.pem'), path.join(dir, 'server.key')]);
    const m = /^(\d+) (\d+)$/.exec(a);
    if (!m) throw new Error(`server: ${a}`);
    running.add(m[1]);
    return { base: `https://127.0.0.1:${m[2]}`, stop: () => stopServer(m[1]) };
  }
  async function close() {
    for (const pid of [...running]) stopServer(pid);
    try {
      await changeTrust('remove', der);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  return { www, serve, close };
}

// Serves `body` at `file` (under www) as a 200 answer; the file is replaced whole (a rename), so a
// request never reads half of it.
export function serveFile(file, body) {
  const bytes = Buffer.from(body);
  const head = `HTTP/1.0 200 ok\r\nContent-Type: application/octet-stream\r\nContent-Length: ${bytes.length}\r\nConnection: close\r\n\r\n`;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(`${file}.tmp`, Buffer.concat([Buffer.from(head), bytes]));
  fs.renameSync(`${file}.tmp`, file);
}

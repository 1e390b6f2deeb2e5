// The loopback HTTPS server of update_server.sh: serves the files of the working folder, each file
// holding a whole answer (head and body), on 127.0.0.1 at a port the system picks, and prints
// "ACCEPT 127.0.0.1:PORT" once it listens.
//   node https_files.mjs CERT KEY
//
// Every connection is served on its own, so a client that is slow to send its request or to close
// its end holds up nobody else. A request for a file that is not there is answered with a 404 that
// states its length: the client never has to wait for the connection's end to know the answer is
// complete.
import fs from 'node:fs';
import path from 'node:path';
import tls from 'node:tls';

const [certFile, keyFile] = process.argv.slice(2);
const root = process.cwd();
const kHeadLimit = 64 * 1024;

// The answer to a request line "METHOD /path HTTP/x.y": the file's bytes, or a 400/404 of its own.
function answerFor(requestLine, folder) {
  const m = /^[A-Z]+ (\/[^ ?#]*)(?:[?#][^ ]*)? HTTP\/\d\.\d$/.exec(requestLine);
  if (!m) return plain(400, 'bad request', 'bad request line\n');
  let rel;
  try {
    rel = decodeURIComponent(m[1]).replace(/^\/+/, '');
  } catch {
    return plain(400, 'bad request', 'bad path\n');
  }
  const file = path.resolve(folder, rel);
  if (file !== folder && !file.startsWith(folder + path.sep)) return plain(404, 'not found', `no file ${m[1]}\n`);
  try {
    if (fs.statSync(file).isFile()) return fs.readFileSync(file);
  } catch {
    // (missing: the 404 below)
  }
  return plain(404, 'not found', `no file ${m[1]}\n`);
}

function plain(status, text, body) {
  const bytes = Buffer.from(body);
  return Buffer.concat([
    Buffer.from(`HTTP/1.0 ${status} ${text}\r\nContent-Type: text/plain\r\nContent-Length: ${bytes.length}\r\nConnection: close\r\n\r\n`),
    bytes,
  ]);
}

const server = tls.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (socket) => {
  let head = Buffer.alloc(0);
  let answered = false;
  socket.on('data', (piece) => {
    if (answered) return;  // (a request body, or a client that keeps talking: not read)
    head = Buffer.concat([head, piece]);
    const end = head.indexOf('\r\n\r\n');
    if (end < 0 && head.length < kHeadLimit) return;
    answered = true;
    const line = head.subarray(0, head.indexOf('\r\n') >= 0 ? head.indexOf('\r\n') : head.length).toString('latin1');
    process.stdout.write(`FILE:${line}\n`);
    socket.end(answerFor(line, root));
  });
  socket.on('error', () => socket.destroy());
});
server.on('tlsClientError', () => {});
server.listen(0, '127.0.0.1', () => process.stdout.write(`ACCEPT 127.0.0.1:${server.address().port}\n`));
process.on('SIGTERM', () => process.exit(0));

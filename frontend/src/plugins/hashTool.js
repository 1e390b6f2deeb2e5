// The hash tool's rows and texts: one row per file {path, name, state ("pending", "running",
// "done", "error"), done, total, and once known hex, size, error}, changed by the child's progress
// events and by its reply.
export const HASH_ALGOS = Object.freeze(['md5', 'sha1', 'sha256', 'sha512', 'crc32']);

// The configured algorithm, trimmed and lower-cased; anything but the five names is sha256.
export function chosenAlgo(value) {
  const a = String(value ?? 'sha256').trim().toLowerCase();
  return HASH_ALGOS.includes(a) ? a : 'sha256';
}

// The part after the last backslash or slash; the whole path when that is empty.
export function fileNameOf(path) {
  const p = String(path ?? '');
  const name = p.slice(Math.max(p.lastIndexOf('\\'), p.lastIndexOf('/')) + 1);
  return name || p;
}

export function pendingRows(paths) {
  return paths.map((path) => ({ path, name: fileNameOf(path), state: 'pending', done: 0, total: 0 }));
}

// A progress event {count, done, index, path, total}: the row at `index`, when it is that path.
export function applyProgress(rows, payload) {
  if (!payload || typeof payload.index !== 'number') return;
  const row = rows[payload.index];
  if (!row || row.path !== payload.path) return;
  row.state = 'running';
  row.done = Number(payload.done) || 0;
  row.total = Number(payload.total) || 0;
}

// The reply {algo, results: [{path, algo, hex, size, elapsedMs, error}]}, matched to rows by path.
export function applyReply(rows, reply) {
  for (const r of Array.isArray(reply?.results) ? reply.results : []) {
    const row = rows.find((x) => x.path === r?.path);
    if (!row) continue;
    if (r.error) {
      row.state = 'error';
      row.error = String(r.error);
    } else {
      row.state = 'done';
      row.hex = String(r.hex ?? '');
      row.size = Number(r.size) || 0;
      row.done = row.size;
      row.total = row.size;
    }
  }
}

// A failed call: every row not done fails with its message.
export function applyFailure(rows, message) {
  for (const row of rows) {
    if (row.state === 'done') continue;
    row.state = 'error';
    row.error = message;
  }
}

export function percentOf(row) {
  if (row.state === 'done') return 100;
  if (row.state !== 'running' || !row.total) return 0;
  return Math.min(99, Math.round((row.done / row.total) * 100));
}

export function formatSize(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function stateText(row) {
  switch (row.state) {
    case 'pending': return '等待…';
    case 'running': return `${percentOf(row)}%（${formatSize(row.done)}/${formatSize(row.total)}） `;
    case 'error': return '失败';
    case 'done': return formatSize(row.size);
    default: return '';
  }
}

// "复制全部": one line per row with a digest, the digest, two blanks and the name.
export function copyAllText(rows) {
  return rows.filter((r) => r.hex).map((r) => `${r.hex}  ${r.name}`).join('\n');
}

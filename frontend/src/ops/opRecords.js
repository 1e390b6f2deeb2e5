// The records that both pages keep of file operations: the progress of the current operation
// and the two questions (name conflict, elevation), and how the native events and the state
// snapshot fill them. Shared by the operation window's page and the main page's coordination.

export function emptyProgress() {
  return {
    active: false, current: 0, total: 0, fileName: '', curFile: '', op: 'copy', opId: 0,
    scanning: false, totalBytes: 0, doneBytes: 0, curFileSize: 0, curFileDone: 0,
    elevated: false, indeterminate: false,
  };
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);
const text = (v) => (v == null ? '' : String(v));

export function emptyConflictInfo() {
  return {
    opId: 0, index: 0, name: '', isDir: false, srcPath: '', dstDir: '', total: 1, canCompare: false,
    srcSize: 0, srcMtime: 0, dstSize: 0, dstMtime: 0, suggestedName: '',
  };
}

export function emptyElevateInfo() {
  return { opId: 0, kind: 'elevate', op: 'copy', dstDir: '', count: 0, totalBytes: 0, message: '' };
}

// The conflict record of a "fileOpConflict" payload.
export function conflictInfo(p) {
  const d = p || {};
  return {
    opId: num(d.opId), index: num(d.index), name: text(d.name), isDir: !!d.isDir,
    srcPath: text(d.srcPath), dstDir: text(d.dstDir), total: d.total == null ? 1 : num(d.total),
    canCompare: !!d.canCompare, srcSize: num(d.srcSize), srcMtime: num(d.srcMtime),
    dstSize: num(d.dstSize), dstMtime: num(d.dstMtime), suggestedName: text(d.suggestedName),
  };
}

// The elevation record of a "fileOpElevateRequired" payload. The question whether to delete for
// good an item whose volume has no Recycle Bin ("fileOpRecycleUnavailable", kind "recycle") is
// answered the same way ("continue" or "cancel"), so it shares the record.
export function elevateInfo(p, kind = 'elevate') {
  const d = p || {};
  return {
    opId: num(d.opId), kind, op: d.op ? String(d.op) : 'copy', dstDir: text(d.dstDir),
    count: num(d.count), totalBytes: num(d.totalBytes), message: text(d.message),
  };
}

// A "fileOpProgress" payload into a progress record; `activeKey` names the record's shown flag
// ("active" in the operation window, "visible" on the main page). The count form leaves the byte
// fields as they were; the elevated mark is not touched.
export function applyProgress(rec, p, activeKey = 'active') {
  const d = p || {};
  rec[activeKey] = true;
  if (d.opId != null && d.opId !== '') rec.opId = num(d.opId);
  rec.current = num(d.current);
  rec.total = num(d.total);
  rec.fileName = text(d.fileName);
  if ('totalBytes' in d || 'doneBytes' in d) {
    rec.totalBytes = num(d.totalBytes);
    rec.doneBytes = num(d.doneBytes);
    rec.curFileSize = num(d.curFileSize);
    rec.curFileDone = num(d.curFileDone);
    rec.curFile = text(d.curFile);
  }
  rec.scanning = !!d.scanning;
  rec.indeterminate = !!d.indeterminate;
  rec.op = d.op ? String(d.op) : 'copy';
}

// The snapshot of GetFileOpState into a progress record: an active state copies every field,
// anything else hides the record.
export function takeState(rec, state, activeKey = 'active') {
  if (!state || !state.active) {
    rec[activeKey] = false;
    rec.opId = 0;
    rec.elevated = false;
    return false;
  }
  rec[activeKey] = true;
  rec.opId = num(state.opId);
  rec.op = state.op ? String(state.op) : 'copy';
  rec.current = num(state.current);
  rec.total = num(state.total);
  rec.fileName = text(state.fileName);
  rec.curFile = text(state.curFile);
  rec.scanning = !!state.scanning;
  rec.totalBytes = num(state.totalBytes);
  rec.doneBytes = num(state.doneBytes);
  rec.curFileSize = num(state.curFileSize);
  rec.curFileDone = num(state.curFileDone);
  rec.indeterminate = !!state.indeterminate;
  return true;
}

// Whether an event of operation `opId` concerns the question `question` ({active, info}).
// A question belongs to one operation: progress and the end of another operation leave it open.
export function eventConcerns(question, opId) {
  if (!question.active) return false;
  if (opId == null || opId === '') return false;
  return num(opId) === num(question.info.opId);
}

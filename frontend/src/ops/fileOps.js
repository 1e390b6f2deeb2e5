// File operations started by this page and the one listener of their ends. `CopyItems`,
// `MoveItems`, `DeleteItems` and `PurgeItems` answer at once with the operation's id; the
// result arrives later as "fileOpDone" with that id. `runFileOp` starts the progress record,
// makes the call and hands back a promise of the operation's end, settled once the page has
// finished its own end of that operation (summary toast, reloads). An end whose id belongs to
// no call of this page (an operation of another window) goes to the foreign handler instead,
// exactly once.
//
// The event stream and the call answers travel separately, so an end can arrive before the
// call that started it has answered: while any call is unanswered, unknown ends are held and
// sorted out when the answers are in.
import { onNativeEvent } from '../panes/nativeEvents.js';
import { startOpProgress } from './opCoordination.js';

const waiting = new Map(); // opId -> { origin, resolve }
const idless = []; // calls that answered without an id: { op, origin, resolve }
let held = []; // ends that came while a call was unanswered
let unanswered = 0;
let handlers = { own: null, foreign: null };

// An operation id: a positive whole number (a text of digits is taken too).
function idOf(value) {
  const id = typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : value;
  return typeof id === 'number' && Number.isSafeInteger(id) && id > 0 ? id : null;
}
const opIdOf = (record) => idOf(record?.opId);
const opOf = (record) => (record && record.op) || 'copy';

async function settleOwn(record, waiter) {
  try {
    await handlers.own?.(record, waiter.origin);
  } finally {
    waiter.resolve(record);
  }
}

// An answer without an id (a native side that does not give one) is matched to the next end
// of the same kind.
function takeIdless(record) {
  const at = idless.findIndex((w) => w.op === opOf(record));
  return at < 0 ? null : idless.splice(at, 1)[0];
}

function route(record) {
  const id = opIdOf(record);
  const waiter = id != null ? waiting.get(id) : undefined;
  if (waiter) {
    waiting.delete(id);
    settleOwn(record, waiter);
    return;
  }
  if (unanswered > 0) {
    held.push(record);
    return;
  }
  const guess = takeIdless(record);
  if (guess) settleOwn(record, guess);
  else handlers.foreign?.(record);
}

function releaseHeld() {
  if (unanswered > 0) return;
  const list = held;
  held = [];
  list.forEach(route);
}

// The page's handler of "fileOpDone". Records without a payload object are ignored.
export function handleFileOpDone(record) {
  if (record && typeof record === 'object') route(record);
}

// Subscribes the one listener; `own(record, origin)` ends an operation this page started
// (it may return a promise), `foreign(record)` one started elsewhere. Answers the unsubscribe.
export function installFileOps({ own, foreign, on = onNativeEvent }) {
  handlers = { own, foreign };
  const off = on('fileOpDone', handleFileOpDone);
  return () => {
    off();
    handlers = { own: null, foreign: null };
  };
}

// Starts `call` (which answers with the operation id) for `op` over `count` items. Resolves,
// once the call has answered, to { opId, done }: `done` resolves with the operation's done
// record after its end was handled. Rejects when the call itself fails (nothing was started,
// so no end will come). `origin` is handed to the own handler: the pane that asked.
export async function runFileOp(op, count, call, origin = null) {
  startOpProgress(op, count);
  unanswered++;
  let answer;
  try {
    answer = await call();
  } catch (e) {
    unanswered--;
    releaseHeld();
    throw e;
  }
  unanswered--;
  const id = idOf(answer);
  let resolve;
  const done = new Promise((r) => { resolve = r; });
  if (id != null) {
    const early = held.findIndex((r) => opIdOf(r) === id);
    if (early >= 0) settleOwn(held.splice(early, 1)[0], { origin, resolve });
    else waiting.set(id, { origin, resolve });
  } else {
    const early = held.findIndex((r) => opOf(r) === op);
    if (early >= 0) settleOwn(held.splice(early, 1)[0], { origin, resolve });
    else idless.push({ op, origin, resolve });
  }
  releaseHeld();
  return { opId: id, done };
}

// Operations of this page whose end has not come yet.
export const runningFileOps = () => waiting.size + idless.length;

// Drops every waiting operation without settling it (the page is going away, or a test ends).
export function forgetFileOps() {
  waiting.clear();
  idless.length = 0;
  held = [];
  unanswered = 0;
}

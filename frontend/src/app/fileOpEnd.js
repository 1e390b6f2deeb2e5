// The main page's end of a file operation, one per operation. For an operation this page
// started (the summary): open questions are dropped, the progress record is hidden (reset
// when cancelled), the pasted names are marked for selection, each pane of the active tab and
// the pane that asked reload once (the asking pane repeats a remote search), one toast tells
// the result and the operation state is read again (another operation may still run). For an
// operation of another window: its questions close and the panes refresh quietly, no toast.
import { takePastedNames } from './clipboardStore.js';
import { fileOpDoneText } from './fileOpSummary.js';
import { closeConflictQuestion, closeElevateQuestion } from '../ops/opCoordination.js';
import { dropOpQuestions, hideOpProgress, refreshFileOpState, resetOpProgress } from './opsLink.js';

const distinct = (panes, origin) => [...new Set([...panes, origin].filter(Boolean))];

async function reload(panes, origin) {
  await Promise.all(panes.map((pane) => pane.load()));
  if (origin?.isRemoteSearch?.()) await origin.runSearch();
}

function markPastedNames(panes) {
  for (const pane of panes) {
    const names = takePastedNames(pane.currentPath());
    if (names?.length) {
      pane.markSelectMany(names);
      return;
    }
  }
}

export async function endOwnOp(record, { origin = null, panes = [], toast }) {
  const r = record && typeof record === 'object' ? record : {};
  const targets = distinct(panes, origin);
  dropOpQuestions();
  if (r.canceled) {
    resetOpProgress();
    toast('操作已取消');
    await reload(targets, origin);
    refreshFileOpState();
    return;
  }
  hideOpProgress();
  const op = r.op || 'copy';
  const done = Number(r.done) || 0;
  if ((op === 'copy' || op === 'move') && done > 0) markPastedNames(panes);
  toast(fileOpDoneText(r));
  await reload(targets, origin);
  refreshFileOpState();
}

export function endForeignOp(record, { panes = [] }) {
  const id = record?.opId;
  if (id != null) {
    closeConflictQuestion(id);
    closeElevateQuestion(id);
  }
  for (const pane of panes) pane.refreshQuietly();
  refreshFileOpState();
}

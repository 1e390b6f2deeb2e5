// The file-operation stores the frame uses: the progress record with its start and refresh,
// the operation window's listeners, and the ends of an operation.
import {
  closeConflictQuestion, closeElevateQuestion, installOpWindowListeners, opProgress, refreshFileOpState, resetOpBytes,
} from '../ops/opCoordination.js';

export { installOpWindowListeners, refreshFileOpState };

// Open questions are dropped and the elevated mark is cleared.
export function dropOpQuestions() {
  closeConflictQuestion();
  closeElevateQuestion();
  opProgress.elevated = false;
}

export function hideOpProgress() {
  opProgress.visible = false;
}

export function resetOpProgress() {
  resetOpBytes();
  Object.assign(opProgress, { visible: false, current: 0, total: 0, fileName: '' });
}

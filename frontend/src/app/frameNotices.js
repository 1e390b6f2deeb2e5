// What the frame says when a command cannot run or an optional part failed.
import { LogDiag } from '../gen/fileService.js';

// The toast of a command the page cannot carry out.
export function notAvailable(toast, what) {
  toast(`「${what}」暂不可用`);
}

// Logs a failed call of an optional part; the caller carries on.
export function logSkipped(what, error) {
  const message = error && typeof error === 'object' && 'message' in error ? error.message : String(error ?? '');
  Promise.resolve()
    .then(() => LogDiag(`[frame] ${what} 失败：${message}`))
    .catch(() => {});
}

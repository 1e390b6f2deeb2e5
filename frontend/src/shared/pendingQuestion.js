// One yes/no question about opening a file again. A newer question answers the older one with false.
import { reactive } from 'vue';

export const pendingQuestion = reactive({ active: false, fileName: '' });

let resolveCurrent = null;

export function askPendingQuestion(fileName) {
  if (resolveCurrent) resolveCurrent(false);
  pendingQuestion.active = true;
  pendingQuestion.fileName = fileName;
  return new Promise((resolve) => { resolveCurrent = resolve; });
}

export function answerPendingQuestion(answer) {
  const resolve = resolveCurrent;
  resolveCurrent = null;
  pendingQuestion.active = false;
  if (resolve) resolve(!!answer);
}

// The one toast line at the bottom of the page. A new text replaces the old one and
// restarts the timer; after 2,600 ms the line empties.
import { reactive } from 'vue';

export const TOAST_MS = 2600;

export const toastState = reactive({ text: '', seq: 0 });

let timer = null;

export function toast(text) {
  if (timer) clearTimeout(timer);
  toastState.text = String(text ?? '');
  toastState.seq++;
  timer = setTimeout(clearToast, TOAST_MS);
}

export function clearToast() {
  if (timer) clearTimeout(timer);
  timer = null;
  toastState.text = '';
}

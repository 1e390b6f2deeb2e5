// The window operations the frame asks of the window shell. The page runtime offers a window
// object only where the surface can minimise and maximise (an embedded web view); in a plain
// browser window these calls are logged once and do nothing.
import { LogDiag } from '../gen/fileService.js';

const shell = () => globalThis.window?.tarvok?.window ?? null;
const logged = new Set();

function unavailable(what) {
  if (logged.has(what)) return;
  logged.add(what);
  Promise.resolve().then(() => LogDiag(`[frame] ${what}：窗口外壳不支持`)).catch(() => {});
}

function use(name, what, ...args) {
  const w = shell();
  if (w && typeof w[name] === 'function') return w[name](...args);
  unavailable(what);
  return undefined;
}

export const setWindowTitle = (title) => {
  if (typeof document !== 'undefined') document.title = title;
  const w = shell();
  if (w && typeof w.setTitle === 'function') w.setTitle(title);
};
export const minimiseWindow = () => use('minimise', '最小化');
export const toggleMaximiseWindow = (maximised) => use(maximised ? 'restore' : 'maximise', '最大化/还原');
export const isWindowMaximised = async () => !!(await use('isMaximised', '读取最大化状态'));
export const setRuntimeFlag = (name, value) => use('setFlag', `设置 ${name}`, name, value);

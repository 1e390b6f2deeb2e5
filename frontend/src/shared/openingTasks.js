// Files being opened, for the "opening" overlay. A task appears only when it takes
// longer than 350 ms (or at once while the overlay is already up); once everything is
// done the overlay stays at least 500 ms in all, and 350 ms after a list of several.
import { reactive } from 'vue';

export const SHOW_DELAY_MS = 350;
export const MIN_VISIBLE_MS = 500;
export const MULTI_HIDE_MS = 350;

export const openingTasks = reactive({ visible: false, tasks: [], restoreSeq: 0 });

let nextId = 1;
let shownAt = 0;
let hideTimer = null;
const showTimers = new Map();

const normalize = (p) => {
  let k = String(p ?? '').replace(/\//g, '\\');
  while (k.endsWith('\\')) k = k.slice(0, -1);
  return k.toLowerCase();
};

function cancelHide() {
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = null;
}

function show(task) {
  task.shown = true;
  if (!openingTasks.visible) {
    openingTasks.visible = true;
    shownAt = Date.now();
  }
}

function hideNow() {
  hideTimer = null;
  openingTasks.visible = false;
  openingTasks.tasks = [];
}

function findTask(id) {
  return openingTasks.tasks.find((t) => t.id === id);
}

// Returns the task id for endOpeningTask.
export function startOpeningTask(path, fileName) {
  const id = nextId++;
  openingTasks.tasks.push({ id, path, fileName, shown: false, done: false });
  openingTasks.restoreSeq++;
  cancelHide();
  const task = findTask(id); // the reactive copy
  if (openingTasks.visible) {
    show(task);
  } else {
    showTimers.set(id, setTimeout(() => {
      showTimers.delete(id);
      const t = findTask(id);
      if (t && !t.done) show(t);
    }, SHOW_DELAY_MS));
  }
  return id;
}

export function endOpeningTask(id) {
  const task = findTask(id);
  if (!task || task.done) return;
  const timer = showTimers.get(id);
  if (timer) clearTimeout(timer);
  showTimers.delete(id);
  task.done = true;
  if (!task.shown) openingTasks.tasks = openingTasks.tasks.filter((t) => t.id !== id);
  if (!openingTasks.tasks.every((t) => t.done)) return;
  if (!openingTasks.visible) {
    openingTasks.tasks = [];
    return;
  }
  const remaining = Math.max(0, MIN_VISIBLE_MS - (Date.now() - shownAt));
  const delay = Math.max(remaining, openingTasks.tasks.length > 1 ? MULTI_HIDE_MS : 0);
  cancelHide();
  hideTimer = setTimeout(hideNow, delay);
}

export function resetOpeningTasks() {
  cancelHide();
  for (const t of showTimers.values()) clearTimeout(t);
  showTimers.clear();
  openingTasks.visible = false;
  openingTasks.tasks = [];
}

export function isOpeningPath(path) {
  const key = normalize(path);
  return openingTasks.tasks.some((t) => !t.done && normalize(t.path) === key);
}

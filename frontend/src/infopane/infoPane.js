// The information pane's model: its width, the three forms of its details tab, the choice of
// its tab, and the property fetch that keeps only the newest answer.
import { remotePlaceName } from '../app/placeNames.js';
import { formatSize, formatTime } from '../shared/format.js';
import { typeLabel } from '../shared/names.js';
import { readKey, writeKey } from '../shared/storage.js';

export const INFO_WIDTH_KEY = 'tarvok.infopane.w';
export const DEFAULT_WIDTH = 300;
export const MIN_WIDTH = 240;
export const MAX_WIDTH = 1200;
const PANES_ROOM = 320; // what the panes keep beside the column

export function storedWidth(text = readKey(INFO_WIDTH_KEY)) {
  const v = text === null || text === undefined || String(text).trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(v) || v < MIN_WIDTH || v > MAX_WIDTH) return DEFAULT_WIDTH;
  return v;
}

// 1,200, but not more than the window width minus 320, and never below 240.
export function maxWidth(windowWidth) {
  const room = Number.isFinite(windowWidth) ? windowWidth - PANES_ROOM : MAX_WIDTH;
  return Math.max(MIN_WIDTH, Math.min(MAX_WIDTH, room));
}

export function limitWidth(width, windowWidth) {
  return Math.max(MIN_WIDTH, Math.min(Math.round(width), maxWidth(windowWidth)));
}

export function saveWidth(width) {
  writeKey(INFO_WIDTH_KEY, String(Math.round(width)));
}

// A size as the pane shows it: "0 B" where a size of 0 is shown.
export const sizeText = (bytes) => formatSize(bytes) || '0 B';

// The folder's last element. A WebDAV or plug-in root has none of its own: the server's or the
// location's name stands for it (its path holds only an id or an encoded source).
function lastElement(path) {
  const remote = remotePlaceName(path);
  if (remote) return remote;
  const trimmed = String(path ?? '').replace(/[\\/]+$/, '');
  const i = Math.max(trimmed.lastIndexOf('\\'), trimmed.lastIndexOf('/'));
  return i < 0 ? trimmed : trimmed.slice(i + 1);
}

// The details tab: {form: 'folder' | 'many' | 'one', title, tooltip, rows: [[label, value]]}.
// A selected folder's size is the one the list measured (`folderSizeOf`), never the 0 that the
// file system reports for a folder; until it is measured the row is left out.
export function detailsOf({ primary, selCount, selTotal, dirPath, dirEntries, props, folderSizeOf }) {
  if (selCount > 1) {
    return { form: 'many', title: `已选 ${selCount} 项`, tooltip: '', rows: [['合计大小', sizeText(selTotal)]] };
  }
  if (selCount === 1 && primary) {
    const p = props && props.path === primary.path ? props : null;
    const rows = [['类型', typeLabel(primary)]];
    if (!primary.isDir) rows.push(['大小', sizeText(p ? p.size : primary.size)]);
    else {
      const measured = folderSizeOf?.(primary.path);
      if (typeof measured === 'number' && measured >= 0) rows.push(['大小', sizeText(measured)]);
    }
    const created = p ? formatTime(p.created) : '';
    if (created) rows.push(['创建时间', created]);
    rows.push(['修改时间', formatTime(p && p.modified ? p.modified : primary.modified)]);
    rows.push(['路径', primary.path]);
    return { form: 'one', title: primary.name, tooltip: primary.name, rows };
  }
  const list = Array.isArray(dirEntries) ? dirEntries : [];
  let folders = 0;
  let files = 0;
  let total = 0;
  for (const e of list) {
    if (e.isDir) folders++;
    else {
      files++;
      total += Number(e.size) || 0;
    }
  }
  const rows = [['文件夹', `${folders} 个`], ['文件', `${files} 个`]];
  if (total !== 0) rows.push(['合计大小', sizeText(total)]);
  rows.push(['路径', dirPath || '此电脑']);
  return { form: 'folder', title: dirPath ? lastElement(dirPath) : '此电脑', tooltip: dirPath, rows };
}

// The sum of the selected files' sizes (folders not counted) when more than one item is selected.
export function selectionTotal(entries) {
  if (!Array.isArray(entries) || entries.length < 2) return 0;
  return entries.reduce((sum, e) => sum + (e.isDir ? 0 : Number(e.size) || 0), 0);
}

// Fetches the properties of one path at a time; an answer for an older request is dropped.
// onState({props, loading}) gets every change.
export function createPropsFetcher(getProperties, onState) {
  let seq = 0;
  return {
    fetch(path) {
      const n = ++seq;
      onState({ props: undefined, loading: true });
      Promise.resolve()
        .then(() => getProperties(path))
        .then(
          (props) => { if (n === seq) onState({ props: props ?? null, loading: false }); },
          () => { if (n === seq) onState({ props: null, loading: false }); },
        );
    },
    clear() {
      ++seq;
      onState({ props: null, loading: false });
    },
  };
}

// The tab to show: a newly available plug-in preview takes over once per change of the
// selection or of its availability; "plugin-preview" without a provider falls back to "preview".
export function chooseTab(active, { selectionChanged, pluginAvailable }) {
  if (selectionChanged && pluginAvailable && active !== 'plugin-preview') return 'plugin-preview';
  if (active === 'plugin-preview' && !pluginAvailable) return 'preview';
  return active;
}

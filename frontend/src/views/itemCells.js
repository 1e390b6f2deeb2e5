// Parts of one item in the windowed views: the size cell of the details view (a file's size, a
// folder's measured size from the folder-size store), the built-in symbol of an item that no
// icon service draws, and the shown name split where a tile may break its line.
import { folderSizes } from '../panes/hooks.js';
import { BUILTIN_FOLDER_ICON } from '../shared/folderIcon.js';
import { formatSize } from '../shared/format.js';
import { fileCategory } from '../shared/names.js';
import { fileGlyphOf } from './fileGlyph.js';

const NO_TEXT = { text: '', title: '' };

function folderSizeCell(path) {
  const state = folderSizes.stateOf(path);
  if (state === 'failed') return { text: '无法读取', title: '无法读取该文件夹（可能没有访问权限）' };
  if (state === 'pending') return { text: '…', title: '正在统计…' };
  const size = folderSizes.sizeOf(path);
  if (typeof size !== 'number') return NO_TEXT;
  return { text: size === 0 ? '0 B' : formatSize(size), title: '' };
}

// { text, title } of the details view's size cell.
export function sizeCell(entry) {
  return entry.isDir ? folderSizeCell(entry.path) : { text: formatSize(entry.size), title: '' };
}

// Style of an icon box that shows the built-in symbol of the item's category as its background,
// so that such items need no image element of their own. One text per category and size: rows
// of the same category share it, and a row that takes another entry of its category keeps it.
const glyphStyles = new Map();
export function glyphStyle(entry, px) {
  const category = fileCategory(entry);
  const key = `${category}:${px}`;
  let style = glyphStyles.get(key);
  if (!style) {
    const url = category === 'folder' ? BUILTIN_FOLDER_ICON : fileGlyphOf(category);
    style = `width: ${px}px; height: ${px}px; background: url("${url}") center / ${px}px ${px}px no-repeat`;
    glyphStyles.set(key, style);
  }
  return style;
}

// The shown name split before its last dot ("会议纪要" and ".docx"): the views put a line-break
// opportunity between the parts, so that a tile wraps a long name before its extension and
// keeps the extension whole. A name whose only dot is its first character is one part.
export function nameParts(text) {
  const name = String(text ?? '');
  const i = name.lastIndexOf('.');
  return i > 0 ? [name.slice(0, i), name.slice(i)] : [name];
}

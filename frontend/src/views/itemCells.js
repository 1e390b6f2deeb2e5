// Parts of one item in the windowed views: the size cell of the details view (a file's size, a
// folder's measured size from the folder-size store) and the built-in symbol of an item that no
// icon service draws.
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

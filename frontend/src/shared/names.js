// Shown names, the rename split, file categories and type labels.
import { viewPrefs } from './prefs.js';
import { knownExtensionSet } from './knownExtensions.js';

// Text after the last dot of the name (the entry's own field when it has one).
export function extensionOf(entry) {
  if (typeof entry?.extension === 'string') return entry.extension;
  const name = String(entry?.name ?? '');
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i + 1);
}

// With extensions hidden, a file of a known type is shown without its last extension
// (never when the only dot is the first character, as in ".gitignore").
export function displayName(entry, hideExt = viewPrefs.hideExt) {
  const name = String(entry?.name ?? '');
  if (!hideExt || entry?.isDir) return name;
  const i = name.lastIndexOf('.');
  if (i <= 0) return name;
  return knownExtensionSet().has(name.slice(i + 1).toLowerCase()) ? name.slice(0, i) : name;
}

// Name and extension fields of the rename editor.
export function splitNameForRename(entry, hideExt = viewPrefs.hideExt) {
  const name = String(entry?.name ?? '');
  const whole = { base: name, ext: '', hasExt: false };
  if (entry?.isDir || displayName(entry, hideExt) !== name) return whole;
  const i = name.lastIndexOf('.');
  if (i <= 0 || i === name.length - 1) return whole;
  return { base: name.slice(0, i), ext: name.slice(i + 1), hasExt: true };
}

export function joinRenameParts(base, ext) {
  const b = String(base ?? '').trim();
  const e = String(ext ?? '').trim();
  return e ? `${b}.${e}` : b;
}

const CATEGORIES = {
  image: 'png jpg jpeg gif bmp webp svg ico tif tiff heic raw',
  audio: 'mp3 wav flac aac ogg m4a wma opus',
  video: 'mp4 mkv avi mov wmv flv webm m4v',
  doc: 'txt md doc docx xls xlsx ppt pptx pdf csv rtf json xml yaml yml toml ini log',
  archive: 'zip rar 7z tar gz bz2 xz iso',
  code: 'js ts go py rs java c h cpp cs html css vue svelte sh bat ps1 sql swift kt',
};
const CATEGORY_OF = new Map();
for (const [cat, list] of Object.entries(CATEGORIES)) for (const ext of list.split(' ')) CATEGORY_OF.set(ext, cat);

export function fileCategory(entry) {
  if (entry?.isDir) return 'folder';
  return CATEGORY_OF.get(extensionOf(entry).toLowerCase()) ?? 'file';
}

export function typeLabel(entry) {
  if (entry?.isDir) return '文件夹';
  const ext = extensionOf(entry);
  return ext ? `${ext.toUpperCase()} 文件` : '文件';
}

const TEXT_EXTENSIONS = new Set(('txt md log nfo srt csv tsv ini cfg conf config json xml yaml yml toml reg '
  + 'js ts vue svelte jsx tsx go py rs java kt swift c h cpp hpp cs sql html htm css scss bat cmd ps1 psm1 '
  + 'sh bash zsh dockerfile gitignore properties').split(' '));

// Files that the built-in text editor opens.
export function isTextFile(entry) {
  return !entry?.isDir && TEXT_EXTENSIONS.has(extensionOf(entry).toLowerCase());
}

const EXECUTABLE_EXTENSIONS = new Set(['.exe', '.msi', '.bat', '.cmd', '.ps1', '.reg', '.msix', '.appx']);

export function isExecutableFile(entry) {
  if (entry?.isDir) return false;
  const ext = extensionOf(entry);
  return ext !== '' && EXECUTABLE_EXTENSIONS.has(`.${ext.toLowerCase()}`);
}

// The state of the built-in text editor, apart from its view: which files it takes, the size of
// its box, the encodings it offers, the file's line endings, and loading, saving and switching
// the encoding against the native text-file calls.
import { reactive } from 'vue';

export const DEFAULT_TEXT_EXTS = 'txt;md;log;csv;ini;cfg;conf;json;xml;yaml;yml;toml;reg;bat;cmd;ps1;sh;py;js;ts;vue;go;rs;java;c;h;cpp;cs;html;css;sql;srt';

// Used when the "exts" setting is blank.
export const BUILTIN_TEXT_EXTS = new Set([
  'txt', 'md', 'log', 'nfo', 'srt', 'csv', 'tsv', 'ini', 'cfg', 'conf', 'config', 'json', 'xml', 'yaml', 'yml', 'toml', 'reg',
  'js', 'ts', 'vue', 'svelte', 'jsx', 'tsx', 'go', 'py', 'rs', 'java', 'kt', 'swift', 'c', 'h', 'cpp', 'hpp', 'cs', 'sql',
  'html', 'htm', 'css', 'scss', 'bat', 'cmd', 'ps1', 'psm1', 'sh', 'bash', 'zsh', 'dockerfile', 'gitignore', 'properties',
]);

// The extensions of an "exts" setting (split at ";", "；" and white space, one leading dot
// dropped), or null when the setting is blank.
export function parseExtList(setting) {
  const parts = String(setting ?? '').split(/[;；\s]+/)
    .map((p) => p.trim().toLowerCase().replace(/^\./, ''))
    .filter(Boolean);
  return parts.length ? new Set(parts) : null;
}

// The text after the last dot of the name, lower-cased; '' when there is no dot.
export function nameExtension(name) {
  const n = String(name ?? '');
  const dot = n.lastIndexOf('.');
  return dot >= 0 ? n.slice(dot + 1).toLowerCase() : '';
}

export function isTextFile(name, extsSetting) {
  const ext = nameExtension(name);
  if (!ext) return false;
  return (parseExtList(extsSetting) ?? BUILTIN_TEXT_EXTS).has(ext);
}

// The "sizeRatio" setting as the percentage of the window the box takes: rounded, 90 when it is
// not a number, kept within 50..100.
export function sizeRatioOf(value) {
  const n = typeof value === 'number' ? value : Number.parseFloat(value);
  if (!Number.isFinite(n)) return 90;
  return Math.min(100, Math.max(50, Math.round(n)));
}

// The style of a box taking `ratio` percent of the window, centred.
export function boxStyle(ratio) {
  if (ratio >= 100) return { width: '100vw', height: '100vh', borderRadius: '0' };
  return { width: `${ratio}vw`, height: `${ratio}vh` };
}

export const ENCODINGS = Object.freeze([
  { value: 'utf8', label: 'UTF-8（通用，推荐）', short: 'UTF-8' },
  { value: 'gb18030', label: 'ANSI / GBK（中文 Windows 记事本）', short: 'ANSI' },
  { value: 'utf16le', label: 'UTF-16 LE（带 BOM）', short: 'UTF-16' },
  { value: 'utf16be', label: 'UTF-16 BE（带 BOM）', short: 'UTF-16BE' },
]);

export function encodingShort(value) {
  return ENCODINGS.find((e) => e.value === value)?.short ?? String(value ?? '').toUpperCase();
}

export function encodingLabel(value) {
  return ENCODINGS.find((e) => e.value === value)?.label ?? String(value ?? '').toUpperCase();
}

// The last element of a path, "\" or "/" separated.
export function fileNameOf(path) {
  const parts = String(path ?? '').split(/[\\/]/);
  return parts[parts.length - 1] || String(path ?? '');
}

// ---- line endings ------------------------------------------------------------------------
// A text area knows only line feeds: the file's own line ending is noted when it is read and put
// back when it is saved. The ending most lines of the file use is the file's ending.

export function lineEndingOf(content) {
  const s = String(content ?? '');
  let crlf = 0;
  let lf = 0;
  let cr = 0;
  for (let i = s.indexOf('\r'); i >= 0; i = s.indexOf('\r', i + 1)) {
    if (s.charCodeAt(i + 1) === 10) crlf++;
    else cr++;
  }
  for (let i = s.indexOf('\n'); i >= 0; i = s.indexOf('\n', i + 1)) lf++;
  lf -= crlf;
  if (crlf > lf && crlf >= cr) return '\r\n';
  if (cr > lf && cr > crlf) return '\r';
  return '\n';
}

// The text as the text area holds it: every line break a line feed.
export const editorText = (content) => String(content ?? '').replace(/\r\n?/g, '\n');

// The text as the file gets it: every line feed the file's ending.
export const fileText = (text, eol) => (eol === '\n' ? String(text) : String(text).replace(/\n/g, eol));

export function lineCount(text) {
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

// The gutter's numbers for the lines in view, so that a file of a hundred thousand lines lays
// out a screenful of numbers and not all of them: the text area scrolled by `scrollTop` shows
// `viewHeight` pixels of lines `lineHeight` high below its top padding `padTop`. `offset` moves
// the numbers to where their lines stand; `digits` is the width the largest number needs.
export function gutterWindow(lines, scrollTop, viewHeight, lineHeight = 20, padTop = 6) {
  const first = Math.max(0, Math.floor((scrollTop - padTop) / lineHeight));
  const last = Math.min(lines, first + Math.ceil(viewHeight / lineHeight) + 2);
  const numbers = [];
  for (let i = first + 1; i <= last; i++) numbers.push(i);
  return { text: numbers.join('\n'), offset: first * lineHeight - scrollTop, digits: String(lines).length };
}

// ---- menu positions ----------------------------------------------------------------------

// The encoding menu: below the button (4 px), its left edge at the button's, at least 8 px from
// the window's left edge and 300 px from its right edge.
export function encodingMenuPosition(rect, windowWidth) {
  const left = Math.max(8, Math.min(rect.left, windowWidth - 300));
  return { left, top: rect.bottom + 4 };
}

// The context menu at the mouse, kept 8 px inside the window (28 px per item plus 8 high, 210 wide).
export function contextMenuPosition(x, y, items, windowWidth, windowHeight) {
  const height = items * 28 + 8;
  const width = 210;
  return {
    left: Math.max(8, Math.min(x, windowWidth - width - 8)),
    top: Math.max(8, Math.min(y, windowHeight - height - 8)),
  };
}

// ---- the editor's document -----------------------------------------------------------------

const messageOf = (e, fallback) => {
  const m = e instanceof Error ? e.message : (e?.message ?? (typeof e === 'string' ? e : ''));
  return String(m || fallback);
};

// `calls`: {read(path) → {content, encoding}, write(path, text, encoding), saveAs(name) → path}.
// `status(text)` shows a short status text. Returns the reactive document and its operations.
export function createTextDocument(calls, status = () => {}) {
  const doc = reactive({
    path: '', text: '', eol: '\n', dirty: false, loading: false, error: '', saving: false, encoding: 'utf8',
  });
  let loadSeq = 0;

  async function load(path) {
    const seq = ++loadSeq;
    doc.path = path;
    doc.error = '';
    doc.dirty = false;
    doc.loading = true;
    try {
      const got = await calls.read(path);
      if (seq !== loadSeq) return;
      const content = typeof got?.content === 'string' ? got.content : '';
      doc.eol = lineEndingOf(content);
      doc.text = editorText(content);
      doc.encoding = got?.encoding || 'utf8';
    } catch (e) {
      if (seq !== loadSeq) return;
      doc.text = '';
      doc.eol = '\n';
      doc.encoding = 'utf8';
      doc.error = messageOf(e, '读取失败');
    } finally {
      if (seq === loadSeq) doc.loading = false;
    }
  }

  function edit(text) {
    doc.text = text;
    doc.dirty = true;
  }

  function setEncoding(value) {
    if (value === doc.encoding) return;
    doc.encoding = value;
    doc.dirty = true;
    status(`编码已切换为 ${encodingShort(value)}，保存后生效`);
  }

  // Nothing is written while the file is still loading or could not be read: the empty text
  // would replace what is on disk.
  const unreadable = () => doc.loading || !!doc.error;

  async function save() {
    if (doc.saving || !doc.path || unreadable()) return false;
    doc.saving = true;
    try {
      await calls.write(doc.path, fileText(doc.text, doc.eol), doc.encoding);
      doc.dirty = false;
      status(`已保存：${fileNameOf(doc.path)} · ${encodingShort(doc.encoding)}`);
      return true;
    } catch (e) {
      status(messageOf(e, '保存失败'));
      return false;
    } finally {
      doc.saving = false;
    }
  }

  // `reopen(path)` makes the chosen file the editor's (which loads it again from disk).
  async function saveAs(reopen) {
    if (doc.saving || unreadable()) return false;
    doc.saving = true;
    let target = '';
    try {
      target = String((await calls.saveAs(fileNameOf(doc.path))) ?? '');
      if (!target) return false;
      await calls.write(target, fileText(doc.text, doc.eol), doc.encoding);
    } catch (e) {
      status(messageOf(e, '另存为失败'));
      return false;
    } finally {
      doc.saving = false;
    }
    const encoding = doc.encoding;
    doc.dirty = false;
    await reopen(target);
    status(`已保存：${fileNameOf(target)} · ${encodingShort(encoding)}`);
    return true;
  }

  return { doc, load, edit, setEncoding, save, saveAs };
}

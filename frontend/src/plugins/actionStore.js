// The page's plug-in list and what it offers: context-menu items, toolbar buttons, shortcuts, the
// text editor's selection items, the double-click handler and the preview provider of a file. It
// runs an action (ActionRun, or ActionOpenUI for one with a page) and carries out the command
// object an action may print instead of plain text.
import { reactive } from 'vue';
import { ActionList, ActionOpenUI, ActionRun, GetSystemSettings, LogDiag, OpenPath, SetActionDirMode } from '../gen/fileService.js';
import { readKey, removeKey, writeKey } from '../shared/storage.js';
import { writeClipboardText } from '../app/clipboardText.js';

export const actionState = reactive({
  actionPlugins: [],
  pluginRoot: '',
  pluginBuiltinRoot: '',
  pluginDirMode: 'builtin',
  toolbarRevision: 0,
});

const hooks = {
  toast: () => {},
  refresh: () => {},
  afterReload: [],  // the themes and the provider list, reloaded after the plug-ins
  writeClipboard: writeClipboardText,
  showOutput: null,  // (title, text, asHtml): the output dialog
  openLayer: null,   // (title, url, chrome, width, height): the plug-in page overlay
};

export function setActionToast(fn) { hooks.toast = typeof fn === 'function' ? fn : () => {}; }
export function setActionRefresh(fn) { hooks.refresh = typeof fn === 'function' ? fn : () => {}; }
export function setActionOutputView(fn) { hooks.showOutput = fn; }
export function setActionLayerView(fn) { hooks.openLayer = fn; }
export function setActionClipboard(fn) { hooks.writeClipboard = fn; }
export function onPluginsReloaded(fn) { hooks.afterReload.push(fn); }

// ---- local storage ---------------------------------------------------------------------------

export function storedPluginDir() { return readKey('cv-action-dir') ?? ''; }
export function saveStoredPluginDir(dir) {
  const d = String(dir ?? '').trim();
  if (d) writeKey('cv-action-dir', d);
  else removeKey('cv-action-dir');
}
export function pluginEnabled(id) { return readKey(`cv-action-en-${id}`) !== '0'; }
export function setPluginEnabled(id, on) {
  writeKey(`cv-action-en-${id}`, on ? '1' : '0');
  for (const p of actionState.actionPlugins) if (p.id === id) p.enabled = !!on;
}
export function forgetPluginEnabled(id) { removeKey(`cv-action-en-${id}`); }
export function toolbarShown(id, key, def = true) {
  void actionState.toolbarRevision;
  const v = readKey(`cv-action-tb-${id}#${key ?? ''}`);
  return v === null ? def !== false : v !== '0';
}
export function setToolbarShown(id, key, on) {
  writeKey(`cv-action-tb-${id}#${key ?? ''}`, on ? '1' : '0');
  actionState.toolbarRevision++;
}

export async function loadPluginDirMode() {
  try {
    const s = await GetSystemSettings();
    actionState.pluginDirMode = s?.actionDirMode === 'custom' ? 'custom' : 'builtin';
  } catch {
    actionState.pluginDirMode = 'builtin';
  }
}
export async function setPluginDirMode(mode) {
  await SetActionDirMode(mode);
  actionState.pluginDirMode = mode === 'custom' ? 'custom' : 'builtin';
}

export async function reloadPlugins() {
  try {
    const reply = JSON.parse(await ActionList(storedPluginDir()));
    actionState.pluginRoot = typeof reply?.root === 'string' ? reply.root : '';
    actionState.pluginBuiltinRoot = typeof reply?.builtinRoot === 'string' ? reply.builtinRoot : '';
    const list = Array.isArray(reply?.plugins) ? reply.plugins : [];
    actionState.actionPlugins = list.filter((p) => p && typeof p === 'object').map((p) => ({ ...p, enabled: pluginEnabled(p.id) }));
  } catch (e) {
    actionState.actionPlugins = [];
    // The list stays empty until the next reload: the program's log says why.
    const message = e && typeof e === 'object' && 'message' in e ? e.message : String(e ?? '');
    Promise.resolve()
      .then(() => LogDiag(`[plugins] 插件列表读取失败：${message}`))
      .catch(() => {});
  }
  for (const fn of hooks.afterReload) {
    try { await fn(); } catch { /* a later part that can't load leaves its own list empty */ }
  }
}

// ---- targets and menu entries ----------------------------------------------------------------

const KNOWN_TARGETS = ['all', 'dir', 'files', 'blank', 'dirblank', 'selecttext', 'twodir'];
const SPLIT = /[,，;；、\s]+/;

export function actionTargets(target, scene) {
  const out = [];
  for (const t of String(target ?? '').split(SPLIT)) if (KNOWN_TARGETS.includes(t) && !out.includes(t)) out.push(t);
  if (out.length) return out;
  if (scene === 'folder') return ['dir'];
  if (scene === 'blank') return ['blank'];
  return ['files'];
}

export function extList(text) {
  return String(text ?? '').split(SPLIT).map((e) => e.trim().replace(/^\./, '').toLowerCase()).filter(Boolean);
}

export function extOf(name) {
  const n = String(name ?? '');
  const dot = n.lastIndexOf('.');
  return dot > 0 ? n.slice(dot + 1).toLowerCase() : '';
}

export function folderEntry(path) {
  const p = String(path ?? '');
  const parts = p.replace(/[\\/]+$/, '').split(/[\\/]/);
  return { name: parts[parts.length - 1] || p, path: p, isDir: true, size: 0, modified: 0, extension: '', hidden: false };
}

export function isActionPlugin(p) { return (!p.type || p.type === 'action') && p.enabled; }

export function pluginMenus(p) {
  const entry = (m) => ({
    key: m.key ?? '',
    label: m.label || p.label || p.name,
    target: m.target || p.target || '',
    ext: m.ext || p.ext || '',
    icon: m.iconData || p.iconData || '',
    toolbar: m.toolbar !== false,
    hotkey: m.hotkey || p.hotkey || '',
  });
  if (Array.isArray(p.menus) && p.menus.length) return p.menus.map(entry);
  return [{ key: '', label: p.label || p.name, target: p.target || '', ext: p.ext || '', icon: p.iconData || '', toolbar: true, hotkey: p.hotkey || '' }];
}

export function menuMatches(target, ext, scene, kind, entries, other = '') {
  const targets = actionTargets(target, scene).filter((t) => t !== 'selecttext');
  if (!targets.length) return false;
  if (kind === 'blank') {
    if (targets.includes('twodir') && other) return true;
    return targets.some((t) => t === 'all' || t === 'dirblank' || t === 'blank');
  }
  if (!entries?.length) return false;
  if (targets.includes('all')) return true;
  if (targets.includes('dir') && entries.every((e) => e.isDir)) return true;
  if (targets.includes('files') && !entries.some((e) => e.isDir)) {
    const exts = extList(ext);
    return !exts.length || entries.every((e) => exts.includes(extOf(e.name)));
  }
  return false;
}

// Display cells: a UTF-16 unit below U+1100 counts one, every other two.
export function menuLabelFor(label, entries) {
  const l = String(label ?? '');
  if (!l.includes('%name%') || !entries?.length) return l;
  let name = '各自同名目录';
  if (entries.length === 1) {
    const n = String(entries[0].name ?? '');
    const dot = n.lastIndexOf('.');
    name = dot > 0 ? n.slice(0, dot) : (dot === 0 && n.indexOf('.', 1) < 0 ? '' : n);
  }
  let cells = 0;
  for (let i = 0; i < name.length; i++) {
    cells += name.charCodeAt(i) < 0x1100 ? 1 : 2;
    if (cells > 40) { name = `${name.slice(0, i)}…`; break; }
  }
  return l.split('%name%').join(name);
}

function eachEntry(fn) {
  for (const p of actionState.actionPlugins) {
    if (!isActionPlugin(p)) continue;
    for (const m of pluginMenus(p)) fn(p, m);
  }
}

export function actionMenuItems(kind, entries, other = '') {
  const items = [];
  eachEntry((p, m) => {
    if (!menuMatches(m.target, m.ext, p.scene, kind, entries, other)) return;
    items.push({ label: menuLabelFor(m.label, entries), icon: m.icon, run: () => runAction(p, entries, '', other, m.key) });
  });
  return items;
}

function selectionContext(selection, currentFolder) {
  const entries = selection?.length ? selection : (currentFolder ? [folderEntry(currentFolder)] : []);
  let kind = 'blank';
  if (selection?.length) kind = selection.every((e) => e.isDir) ? 'folder' : (selection.length > 1 ? 'multi' : 'file');
  return { entries, kind };
}

export function actionToolbarItems(selection, currentFolder, other = '') {
  void actionState.toolbarRevision;
  const { entries, kind } = selectionContext(selection, currentFolder);
  if (!entries.length) return [];
  const items = [];
  eachEntry((p, m) => {
    const targets = actionTargets(m.target, p.scene);
    const twodir = targets.includes('twodir');
    if (twodir ? !other : !menuMatches(m.target, m.ext, p.scene, kind, entries, other)) return;
    if (!toolbarShown(p.id, m.key, m.toolbar)) return;
    const runOn = twodir ? [folderEntry(currentFolder)] : entries;
    items.push({ label: menuLabelFor(m.label, selection), icon: m.icon, run: () => runAction(p, runOn, '', other, m.key) });
  });
  return items;
}

export function shortcutIdOf(p, key) { return key ? `plugin.${p.id}.${key}` : `plugin.${p.id}`; }

export function actionHotkeys() {
  const defs = [];
  eachEntry((p, m) => {
    const targets = actionTargets(m.target, p.scene);
    defs.push({
      id: shortcutIdOf(p, m.key), name: m.label || p.label || p.name, group: 'plugin', def: String(m.hotkey ?? '').trim(),
      scope: 'window', allowGlobal: true, needsSelection: targets.includes('files') || targets.includes('dir'), source: p.name,
    });
  });
  return defs;
}

export function runActionHotkey(id, selection, currentFolder, other = '') {
  const { entries, kind } = selectionContext(selection, currentFolder);
  let found = null;
  eachEntry((p, m) => { if (!found && shortcutIdOf(p, m.key) === id) found = { p, m }; });
  if (!found) return false;
  const { p, m } = found;
  const targets = actionTargets(m.target, p.scene);
  if (!entries.length && !targets.includes('blank')) return false;
  const twodir = targets.includes('twodir');
  if (twodir && !other) return false;
  if (!twodir && !targets.includes('blank') && !menuMatches(m.target, m.ext, p.scene, kind, entries, other)) return false;
  runAction(p, twodir ? [folderEntry(currentFolder)] : entries, '', other, m.key);
  return true;
}

export function selectedTextItems(text, filePath) {
  const items = [];
  eachEntry((p, m) => {
    if (!actionTargets(m.target, p.scene).includes('selecttext')) return;
    const entries = filePath ? [{ name: String(filePath).split(/[\\/]/).pop(), path: filePath, isDir: false, size: 0, modified: 0, extension: '', hidden: false }] : [];
    items.push({ label: m.label, icon: m.icon, run: () => runAction(p, entries, text, '', m.key) });
  });
  return items;
}

export function runDoubleClickAction(entry) {
  const ext = extOf(entry?.name);
  if (!ext) return false;
  for (const p of actionState.actionPlugins) {
    if (!isActionPlugin(p) || !p.dblclick) continue;
    const targets = actionTargets(p.target, p.scene);
    if (!targets.includes('files') && !targets.includes('all')) continue;
    const exts = extList(p.ext);
    if (exts.length && !exts.includes(ext)) continue;
    runAction(p, [entry], '', '', '');
    return true;
  }
  return false;
}

export function previewProviderFor(fileName) {
  const n = String(fileName ?? '');
  const dot = n.lastIndexOf('.');
  const ext = dot >= 0 && dot < n.length - 1 ? n.slice(dot + 1).toLowerCase() : '';
  for (const p of actionState.actionPlugins) {
    if (!(p.type === 'preview' || p.preview === true) || !p.enabled) continue;
    const list = Array.isArray(p.previewExts) ? p.previewExts
      : String(p.previewExt?.trim() || p.ext || '').split(/[,;\s]+/).map((e) => e.replace(/^\./, '').trim().toLowerCase()).filter(Boolean);
    if (!list.length || (ext && list.includes(ext))) return p;
  }
  return null;
}

// ---- running and output ----------------------------------------------------------------------

export async function runAction(p, entries = [], text = '', other = '', key = '') {
  const paths = JSON.stringify((entries ?? []).map((e) => e.path));
  const cwd = entries?.length === 1 && entries[0].isDir ? entries[0].path : '';
  try {
    if (String(p.ui ?? '').trim()) {
      const reply = await ActionOpenUI(storedPluginDir(), p.id, cwd, other ?? '', paths, key ?? '');
      let r = null;
      try { r = JSON.parse(reply); } catch { return; }
      if (r?.mode === 'layer' && r.url) {
        openActionLayer(r.name || p.label || p.name, r.url, r.chrome !== false, r.width, r.height);
      }
      return;
    }
    const out = await ActionRun(storedPluginDir(), p.id, cwd, other ?? '', paths, text ?? '', key ?? '');
    await applyActionOutput(p, out, hooks.toast);
  } catch (e) {
    hooks.toast(`${p.name}：${e?.message ?? e}`);
  }
}

const textOf = (v) => (typeof v === 'string' ? v : '');

export async function applyActionOutput(p, output, toast = hooks.toast) {
  const all = String(output ?? '');
  const t = all.trim();
  if (t.startsWith('{"cv"')) {
    let cmd;
    try {
      const parsed = JSON.parse(t);
      cmd = parsed && typeof parsed.cv === 'object' && parsed.cv ? parsed.cv : {};
    } catch {
      showActionOutput(p.name, all, false);
      return;
    }
    const action = textOf(cmd.action);
    const title = typeof cmd.title === 'string' ? cmd.title : p.name;
    switch (action) {
      case 'toast': toast(textOf(cmd.text)); return;
      case 'copy':
        try {
          await hooks.writeClipboard(textOf(cmd.clipboard));
          toast('已复制到剪贴板');
        } catch {
          toast('复制失败：剪贴板不可用');
        }
        return;
      case 'open-text': showActionOutput(title, textOf(cmd.text), false); return;
      case 'open-html': showActionOutput(title, textOf(cmd.text), true); return;
      case 'open-file':
        if (textOf(cmd.file)) {
          try { await OpenPath(cmd.file); } catch (e) { toast(`${p.name}：${e?.message ?? e}`); }
        } else toast(`${p.name}：open-file 缺 file 字段`);
        return;
      case 'refresh':
        if (textOf(cmd.dir)) hooks.refresh(cmd.dir);
        if (textOf(cmd.text)) toast(cmd.text);
        return;
      default: showActionOutput(title, all, false); return;
    }
  }
  if (!t) toast(`${p.name}：无输出`);
  else showActionOutput(p.name, all, false);
}

export function showActionOutput(title, text, asHtml) { hooks.showOutput?.(title, text, asHtml); }
export function openActionLayer(title, url, chrome, width, height) { hooks.openLayer?.(title, url, chrome, width, height); }

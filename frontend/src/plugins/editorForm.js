// The plug-in editor form: its record when it opens (a new action, or the selected plug-in), the
// manifest it sends, and its save with the test run's answer as a toast.
import { reactive } from 'vue';
import { ActionCreate, ActionUpdate, PickFile } from '../gen/fileService.js';
import { actionState, reloadPlugins } from './actionStore.js';

export const TARGET_OPTIONS = Object.freeze([
  ['all', '全部'], ['dir', '文件夹'], ['files', '文件'], ['dirblank', '目录空白处'], ['twodir', '双目录（拆分窗格）'],
  ['selecttext', '选中文本（记事本）'], ['blank', '无上下文（旧）'],
]);
const SPLIT = /[,，;；、\s]+/;

export const editorState = reactive({ form: null, page: 'base', saving: false, selected: null });

export function newActionForm() {
  return {
    mode: 'create', kind: 'action', id: '', name: '', exe: '', exePlaceholder: '', desc: '', ui: '', uiMode: 'layer', chrome: true,
    target: 'files', ext: '', label: '', encoding: 'utf-8', timeout: 30, width: 0, height: 0, frameless: false, iconType: 'icon',
    icon: '', iconMapRows: [], listIconTakeover: true, input: 'stdin-json', args: null, previewUi: '', previewExt: '',
  };
}

// The plug-in's extension list with its menu entries' extensions: leading dots gone, repeats
// (ignoring case) dropped with the first form kept.
export function unionExts(p) {
  const seen = new Set();
  const out = [];
  for (const text of [p.ext, ...(p.menus ?? []).map((m) => m.ext)]) {
    for (const part of String(text ?? '').split(SPLIT)) {
      const e = part.replace(/^\.+/, '');
      if (e && !seen.has(e.toLowerCase())) { seen.add(e.toLowerCase()); out.push(e); }
    }
  }
  return out.join(',');
}

export function editForm(p) {
  const isPreview = p.type === 'preview';
  const ext = unionExts(p);
  const extForms = ext.split(',').filter(Boolean);
  const rows = Object.entries(p.iconMap ?? {}).map(([suffix, icon]) => {
    const bare = suffix.replace(/^\.+/, '').toLowerCase();
    return { suffix: extForms.find((e) => e.toLowerCase() === bare) ?? suffix, icon };
  });
  return {
    mode: 'edit', kind: isPreview ? 'preview' : 'action', id: p.id ?? '', name: p.dirName ?? '', exe: '', exePlaceholder: p.cmd ?? '',
    desc: p.desc ?? '', ui: p.ui ?? '', uiMode: p.uiMode === 'window' ? 'window' : 'layer', chrome: p.chrome !== false,
    target: p.target || (p.scene === 'folder' ? 'dir' : p.scene === 'blank' ? 'blank' : 'files'), ext, label: p.label ?? '',
    encoding: p.encoding || 'utf-8', timeout: p.timeout > 0 ? p.timeout : 30, width: p.width ?? 0, height: p.height ?? 0,
    frameless: !!p.frameless, iconType: p.iconType || 'icon', icon: p.icon ?? '', iconMapRows: rows, listIconTakeover: p.listIcon !== false,
    input: p.input || 'stdin-json', args: Array.isArray(p.args) ? p.args : null, previewUi: p.previewUi ?? '', previewExt: p.previewExt ?? '',
  };
}

export function openEditor(plugin = null) {
  editorState.selected = plugin;
  editorState.form = plugin ? editForm(plugin) : newActionForm();
  editorState.page = 'base';
}
export function closeEditor() { editorState.form = null; }

export function targetTicked(form, value) { return String(form.target ?? '').split(SPLIT).includes(value); }
export function setTargetTicked(form, value, on) {
  const ticked = new Set(String(form.target ?? '').split(SPLIT).filter(Boolean));
  if (on) ticked.add(value); else ticked.delete(value);
  form.target = TARGET_OPTIONS.map(([v]) => v).filter((v) => ticked.has(v)).join(',');
}

export function buildManifest(form, selected) {
  const t = (v) => String(v ?? '').trim();
  const iconType = form.iconType || 'icon';
  const icon = iconType === 'icon' ? '' : t(form.icon);
  if (form.kind === 'preview') {
    return { id: form.id, name: selected?.name || form.name, version: selected?.version || '1.0.0', type: 'preview', desc: form.desc,
      ext: t(form.ext), ui: t(form.ui), iconType, icon };
  }
  const creating = form.mode === 'create';
  const hasPage = !!t(form.ui);
  const iconMap = {};
  for (const row of form.iconMapRows ?? []) if (t(row.suffix) && t(row.icon)) iconMap[t(row.suffix)] = t(row.icon);
  const size = (v) => (hasPage ? Math.max(0, Math.round(Number(v) || 0)) : 0);
  return {
    id: creating ? `cv.action.${t(form.name)}` : (selected?.id ?? form.id),
    name: creating ? t(form.name) : (selected?.name ?? form.name),
    version: creating ? '1.0.0' : (selected?.version || '1.0.0'),
    type: 'action', input: form.input || 'stdin-json', args: form.args ?? null, target: form.target, ext: t(form.ext), ui: t(form.ui),
    uiMode: hasPage ? (form.uiMode === 'window' ? 'window' : 'layer') : '',
    chrome: hasPage && form.uiMode !== 'window' ? !!form.chrome : true,
    width: size(form.width), height: size(form.height),
    frameless: hasPage && form.uiMode === 'window' ? !!form.frameless : false,
    desc: t(form.desc), label: t(form.label), encoding: form.encoding, timeout: Number(form.timeout) > 0 ? Number(form.timeout) : 30,
    iconType, icon, iconMap, listIcon: !!form.listIconTakeover, previewUi: t(form.previewUi), previewExt: t(form.previewExt),
  };
}

export async function saveEditor(toast) {
  const form = editorState.form;
  if (!form || editorState.saving) return false;
  const t = (v) => String(v ?? '').trim();
  if (form.kind === 'preview' && !t(form.ui)) return toast('请填写界面文件（如 index.html）'), false;
  if (form.kind === 'action' && !t(form.label)) return toast('请填写右键菜单文案'), false;
  if (form.mode === 'create' && !t(form.name)) return toast('请填写插件名'), false;
  if (form.mode === 'create' && form.kind === 'action' && !t(form.exe)) return toast('请指定 exe 文件'), false;
  const json = JSON.stringify(buildManifest(form, editorState.selected));
  editorState.saving = true;
  try {
    const reply = form.mode === 'create'
      ? await ActionCreate(actionState.pluginRoot, t(form.name), json, t(form.exe))
      : await ActionUpdate(actionState.pluginRoot, editorState.selected?.id ?? form.id, json, t(form.exe));
    let r = {};
    try { r = JSON.parse(reply) ?? {}; } catch { /* an unreadable reply still saved */ }
    let text;
    if (form.kind === 'preview') text = '已保存（重新选中文件即可看到新预览）';
    else {
      text = r.status === 'warn' ? '已安装（警告：exe 10 秒内未退出，按 GUI 程序放行）' : '已保存，exe 测试通过';
      if (r.cmd) text += `（exe：${r.cmd}）`;
      const out = String(r.output ?? '').trim();
      if (out) text += `（输出：${out.slice(0, 120)}）`;
    }
    toast(text);
    closeEditor();
    await reloadPlugins();
    return true;
  } catch (e) {
    toast(String(e?.message ?? e));
    return false;
  } finally {
    editorState.saving = false;
  }
}

const FILTERS = {
  exe: ['选择插件 exe', 'exe 程序 (*.exe)|*.exe|所有文件 (*.*)|*.*'],
  ui: ['选择界面文件', '网页文件 (*.html;*.htm)|*.html;*.htm|所有文件 (*.*)|*.*'],
  previewUi: ['选择预览页文件', '网页文件 (*.html;*.htm)|*.html;*.htm|所有文件 (*.*)|*.*'],
  icon: ['选择插件图标', '图标 (*.png;*.ico)|*.png;*.ico|所有文件 (*.*)|*.*'],
};

// The plug-in's own folder, where a chosen preview page is stored relative to it.
function pluginFolder(form) {
  const sel = editorState.selected;
  const root = sel?.source === 'builtin' ? actionState.pluginBuiltinRoot : actionState.pluginRoot;
  const name = sel?.dirName || String(form.name ?? '').trim();
  return root && name ? `${root.replace(/[\\/]+$/, '')}/${name}` : '';
}

export async function pickInto(form, field, toast) {
  const [title, filter] = FILTERS[field];
  let path;
  try { path = await PickFile(title, filter); } catch (e) { toast(`文件选择失败：${e?.message ?? e}`); return; }
  if (!path) return;
  if (field === 'previewUi') {
    const folder = pluginFolder(form).replace(/\\/g, '/');
    const chosen = String(path).replace(/\\/g, '/');
    if (folder && chosen.toLowerCase().startsWith(`${folder.toLowerCase()}/`)) path = chosen.slice(folder.length + 1);
  }
  form[field] = path;
}

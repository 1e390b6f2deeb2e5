// The logic of the plug-in settings page: the plug-in folder field and its apply, the texts of a
// plug-in row, and deleting a plug-in (its panes that browse the plug-in go home).
import { ActionDelete, PickFolder } from '../gen/fileService.js';
import { allPanes } from '../app/tabs.js';
import { errorText } from '../panes/errors.js';
import { readKey, writeKey } from '../shared/storage.js';
import { loadFsLocations, loadFsProviders } from '../shared/fsLocations.js';
import { recheckUpdatesForFolder, reloadMarketForFolder } from '../plugins/marketStore.js';
import {
  actionState, forgetPluginEnabled, loadPluginDirMode, reloadPlugins, saveStoredPluginDir, setPluginDirMode, storedPluginDir,
} from '../plugins/actionStore.js';

// ---- "右键呈现" ---------------------------------------------------------------------------------

export const extSubmenuOn = () => readKey('cv-ext-submenu') !== '0';
export const setExtSubmenu = (on) => writeKey('cv-ext-submenu', on ? '1' : '0');

// ---- the plug-in folder ----------------------------------------------------------------------

// Comparison form of a folder text: trimmed, without trailing separators, "/" only, lower case.
export const folderKey = (text) => String(text ?? '').trim().replace(/[\\/]+$/, '').replace(/\\/g, '/').toLowerCase();

export function isDefaultFolder(text, builtinRoot = actionState.pluginBuiltinRoot) {
  const key = folderKey(text);
  return key === '' || (!!builtinRoot && key === folderKey(builtinRoot));
}

// The folder that is scanned now: the built-in one, or the custom one in custom mode.
export const activePluginFolder = () => (actionState.pluginDirMode === 'custom' ? actionState.pluginRoot : actionState.pluginBuiltinRoot);

// What the field shows when the page opens.
export const initialFolderText = () => activePluginFolder() || storedPluginDir() || '';

// The providers and saved locations, forced afresh (the refresh button, a folder change).
export const reloadFsLists = () => Promise.all([loadFsProviders(true), loadFsLocations(true)]);
// What follows the plug-in folder: the providers, the locations, a listed market and a made
// update check.
export const reloadAfterFolderSwitch = () => Promise.all([reloadFsLists(), reloadMarketForFolder(), recheckUpdatesForFolder()]);

// Applies the folder field. `show(text)` puts a text into the field, `clearSelection()` drops the
// selected plug-in and `afterSwitch()` reloads what follows the folder (providers, locations,
// market, update check). Answers whether the folder changed.
export async function applyPluginFolder(text, { toast, show = () => {}, clearSelection = () => {}, afterSwitch = reloadAfterFolderSwitch } = {}) {
  const wanted = String(text ?? '').trim();
  const toDefault = isDefaultFolder(wanted);
  const mode = toDefault ? 'builtin' : 'custom';
  if (mode === actionState.pluginDirMode && (toDefault ? !storedPluginDir() : folderKey(wanted) === folderKey(actionState.pluginRoot))) return false;
  try {
    saveStoredPluginDir(toDefault ? '' : wanted);
    if (actionState.pluginDirMode !== mode) await setPluginDirMode(mode);
  } catch {
    toast('保存插件目录设置失败');
    return false;
  }
  clearSelection();
  show(toDefault ? actionState.pluginBuiltinRoot : wanted);
  await reloadPlugins();
  if (activePluginFolder()) show(activePluginFolder());
  try { await afterSwitch(); } catch { /* the lists stay empty */ }
  toast(toDefault ? '已回到默认插件目录' : '已切换插件目录');
  return true;
}

// "浏览": the chosen folder, or null when nothing was chosen (a failure is a toast).
export async function pickPluginFolder(toast) {
  try {
    const dir = await PickFolder('选择插件目录');
    return dir ? String(dir) : null;
  } catch (e) {
    toast(`目录选择失败：${errorText(e, String(e))}`);
    return null;
  }
}

// Opening the page: the mode, then the field, and the providers and locations.
export async function openPluginPane(show) {
  await loadPluginDirMode();
  show(initialFolderText());
  await reloadFsLists();
}

// ---- the texts of a row ----------------------------------------------------------------------

export const TYPE_BADGES = Object.freeze({
  codec: ['编解码', '编解码提供者：列表缩略图 + 内置查看器原图解码'],
  filesystem: ['文件系统', '文件系统提供者：双击压缩包直接浏览内部内容（只读）'],
  preview: ['插件预览', '插件预览提供者：在信息窗格「插件预览」tab 显示自定义内容（只读）'],
});

// The badges of a row as [text, tooltip].
export function rowBadges(p) {
  const out = [];
  if (TYPE_BADGES[p.type]) out.push(TYPE_BADGES[p.type]);
  else if (p.preview) {
    const exts = p.previewExts?.length ? p.previewExts.map((e) => `.${e}`).join(' / ') : '全部文件';
    out.push(['插件预览', `同时提供插件预览：${p.previewUi ?? ''}（信息窗格「插件预览」tab；预览后缀 ${exts}）`]);
  }
  if (p.ui) out.push(['UI', `自带界面：${p.ui}`]);
  return out;
}

const dotted = (list) => (list ?? []).join(' / .');

export function descLine(p) {
  const has = p.exts?.length > 0;
  if (p.type === 'codec') return `${p.desc || p.name}${has ? `（支持 .${dotted(p.exts)}）` : ''}`;
  if (p.type === 'filesystem') return `${p.desc ?? ''}${has ? `（双击 .${dotted(p.exts)} 进入）` : ''}${p.readOnly ? '，只读' : ''}`;
  if (p.type === 'preview') return `${p.desc ?? ''}${has ? `（预览 .${dotted(p.exts)}）` : '（预览所有文件）'}`;
  return p.desc || p.label || p.name;
}

export function editTitle(p) {
  if (p.type === 'codec') return '编解码插件只读：改 plugin.json 后点「刷新」即可';
  if (p.type === 'preview') return '修改插件预览：预览页 / 认领后缀 / 描述 / 图标';
  return `修改该插件：${p.name}`;
}

export const canEdit = (p) => p.type !== 'filesystem';
export const hasSwitch = (p) => p.type !== 'codec' && p.type !== 'filesystem';

// The extensions a plug-in claims for list icons that an earlier one owns, as the tooltip.
export function overriddenTitle(list) {
  if (!list?.length) return '';
  return `以下后缀的列表图标已被列表中更靠前的插件认领：${list.slice(0, 6).map((e) => `.${e}`).join(' / ')}${list.length > 6 ? ' 等' : ''}`;
}

// ---- deleting --------------------------------------------------------------------------------

export function deleteMessage(p) {
  const lines = [`将删除插件目录 ${p.dirName}（含其 exe）。此操作不可恢复，确定删除？`];
  if (p.type === 'filesystem') {
    lines.push('该插件正在浏览的压缩包/连接会先被断开，已保存的连接位置（如 FTP 账号）一并清除。', '正在浏览的标签页会自动退回主目录。');
  }
  return lines;
}

// Every pane whose folder lies in the plug-in's locations goes to the home view.
export function leavePluginLocations(dirName, panes = allPanes()) {
  const prefix = `extfs://${dirName}/`.toLowerCase();
  for (const pane of panes) {
    if (String(pane.currentPath() ?? '').toLowerCase().startsWith(prefix)) pane.navigateTo('');
  }
}

// Deletes the plug-in, named by its folder (a manifest need not give an id); answers whether it
// is gone. The list is reloaded either way.
export async function deletePlugin(p, toast) {
  let ok = false;
  try {
    await ActionDelete(actionState.pluginRoot, p.dirName);
    ok = true;
    toast(`已删除：${p.name}`);
    if (p.id) forgetPluginEnabled(p.id);
    if (p.type === 'filesystem' && p.dirName) leavePluginLocations(p.dirName);
  } catch (e) {
    toast(`删除失败：${errorText(e, String(e))}`);
  }
  await reloadPlugins();
  if (ok && p.type === 'filesystem') await reloadFsLists().catch(() => {});
  return ok;
}

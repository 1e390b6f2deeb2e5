// "鼠标右键": the state and actions of the context-menu settings page. Per scene it holds the
// system's entries (registry verbs and shell-extension handlers); an entry is hidden in this
// program's menus through the disabled-items preference, or, with the registry sync on, switched
// in the registry. Registry verbs have an item editor, known handlers a detailed-edit dialog.
import { reactive } from 'vue';
import {
  GetDetailedEdit, GetMenuSceneItems, GetSystemMenuItems, InvalidateSysMenuCache, SetDetailedEdit,
  SetMenuItemEnabled, UpdateMenuSetting,
} from '../gen/fileService.js';
import { DEFAULT_THIRD_PARTY_LABEL, isMenuItemDisabled, menuPrefs, setMenuItemEnabled } from '../shared/prefs.js';
import { menuRegistries } from '../app/menuRegistries.js';
import { errorText } from '../panes/errors.js';

export const SCENES = Object.freeze([
  Object.freeze({ id: 'global', label: '全局' }),
  Object.freeze({ id: 'file', label: '文件' }),
  Object.freeze({ id: 'folder', label: '文件夹' }),
  Object.freeze({ id: 'directory', label: '目录空白处' }),
]);
export const POSITIONS = Object.freeze([
  Object.freeze({ value: 'default', label: '默认' }),
  Object.freeze({ value: 'top', label: '顶部' }),
  Object.freeze({ value: 'bottom', label: '底部' }),
]);
const FLAGS = Object.freeze(['extended', 'noWorkingDirectory', 'neverDefault', 'hasLUAshield']);
const HANDLER_PREFIX = 'shellex:';

// Which handler CLSIDs have a detailed edit; asked once per CLSID for the life of the page.
export const detailedEditAvailable = reactive({});

export function createPaneState() {
  return reactive({
    scene: 'file',
    tab: 'internal',
    lists: Object.fromEntries(SCENES.map((s) => [s.id, []])),
    editor: null,
    detail: null,
  });
}

export const entryName = (entry) => entry?.label || entry?.keyName || '';
export const isHandlerEntry = (entry) => String(entry?.keyName ?? '').startsWith(HANDLER_PREFIX);

// Shown in this program's menus: on in the registry and not hidden in the scene's list.
export function entryChecked(scene, entry) {
  return !!entry?.enabled && !isMenuItemDisabled(scene, entryName(entry));
}

export function iconSrc(icon) {
  const text = String(icon ?? '');
  if (!text) return '';
  return text.startsWith('data:') ? text : `data:image/png;base64,${text}`;
}

function labelledLines(children, depth, out) {
  for (const c of Array.isArray(children) ? children : []) {
    if (c?.label) out.push(`${'  '.repeat(depth)}▸ ${c.label}`);
    labelledLines(c?.children, depth + 1, out);
  }
  return out;
}

// The handler's own submenu: how many labelled entries it has, and the tooltip listing them.
export const submenuCount = (children) => labelledLines(children, 0, []).length;
export const submenuTooltip = (children) => ['该处理器的原生下级子菜单：', ...labelledLines(children, 0, [])].join('\n');

export function thirdPartyHint(on, label) {
  return on
    ? `非 Windows 原生的第三方菜单项收进「${label} ▸」子菜单，主菜单更清爽（7-Zip 等自带的下级菜单会一并保留）。`
    : '第三方菜单项与系统项平铺在同一层。';
}

export function setThirdPartyLabel(text) {
  const t = String(text ?? '').trim();
  menuPrefs.thirdPartyLabel = t || DEFAULT_THIRD_PARTY_LABEL;
}

async function probeDetailedEdit(list) {
  for (const entry of list) {
    const clsid = entry?.clsid;
    if (!isHandlerEntry(entry) || !clsid || clsid in detailedEditAvailable) continue;
    detailedEditAvailable[clsid] = false;
    try {
      const r = await GetDetailedEdit(clsid);
      detailedEditAvailable[clsid] = r?.available === true;
    } catch {
      detailedEditAvailable[clsid] = false;
    }
  }
}

// Reads one scene's entries; a failure keeps the previous list.
export async function loadScene(state, scene, toast) {
  try {
    const r = await GetMenuSceneItems(scene);
    state.lists[scene] = Array.isArray(r) ? r : [];
  } catch (e) {
    toast(`获取菜单项失败：${errorText(e, '')}`);
    return;
  }
  await probeDetailedEdit(state.lists[scene]);
}

export async function openPane(state, toast) {
  await Promise.all(SCENES.map((s) => loadScene(state, s.id, toast)));
}

// The program's menus forget what they cached and the stored verb labels are read again.
export async function refreshSystemMenus() {
  try {
    await InvalidateSysMenuCache();
    const r = await GetSystemMenuItems();
    menuRegistries.systemVerbs = {
      file: Array.isArray(r?.file) ? r.file : [],
      folder: Array.isArray(r?.folder) ? r.folder : [],
      error: String(r?.lastError ?? ''),
    };
  } catch {
    // the previous labels stay
  }
}

async function afterChange(state, scene, toast) {
  await loadScene(state, scene, toast);
  await refreshSystemMenus();
}

export async function toggleEntry(state, scene, entry, toast) {
  const name = entryName(entry);
  const wanted = !entryChecked(scene, entry);
  if (!menuPrefs.syncSystem) {
    if (wanted && !entry.enabled) {
      toast(`「${name}」在系统注册表中已被禁用，需开启「修改右键同步到系统右键」才能重新启用`);
      return;
    }
    setMenuItemEnabled(scene, name, wanted);
    toast(wanted ? `已显示「${name}」（仅本软件）` : `已隐藏「${name}」（仅本软件，不影响系统）`);
    return;
  }
  try {
    await SetMenuItemEnabled(scene, entry.keyName, wanted);
  } catch (e) {
    toast(errorText(e, '切换失败（可能权限不足）'));
    return;
  }
  if (wanted) setMenuItemEnabled(scene, name, true);
  toast(wanted ? `已启用「${name}」（已同步到系统）` : `已禁用「${name}」（已同步到系统）`);
  await afterChange(state, scene, toast);
}

export function openEditor(state, scene, entry) {
  state.editor = {
    scene,
    keyName: entry.keyName,
    muiVerb: entry.muiVerb ?? '',
    command: entry.command ?? '',
    iconSpec: entry.iconSpec ?? '',
    position: entry.position === 'top' || entry.position === 'bottom' ? entry.position : 'default',
    ...Object.fromEntries(FLAGS.map((f) => [f, !!entry[f]])),
    saving: false,
  };
}

// Every setting is written, one after the other; the first failure keeps the editor open.
export async function saveEditor(state, toast) {
  const ed = state.editor;
  if (!ed || ed.saving) return;
  const writes = [
    ['muiVerb', ed.muiVerb], ['command', ed.command], ['icon', ed.iconSpec],
    ...FLAGS.map((f) => [f, ed[f] ? '1' : '']),
    ['position', ed.position || 'default'],
  ];
  ed.saving = true;
  try {
    for (const [setting, value] of writes) await UpdateMenuSetting(ed.scene, ed.keyName, setting, String(value ?? ''));
  } catch (e) {
    ed.saving = false;
    toast(errorText(e, '保存失败（可能权限不足）'));
    return;
  }
  state.editor = null;
  toast('已保存');
  await afterChange(state, ed.scene, toast);
}

let detailSeq = 0;

export async function openDetailedEdit(state, entry, toast) {
  const clsid = entry?.clsid;
  if (!clsid) {
    toast('无法解析该处理器的 CLSID');
    return;
  }
  const seq = ++detailSeq;
  const detail = { seq, clsid, label: entryName(entry), loading: true, title: entryName(entry), icon: entry.icon ?? '', filePath: '', clsidPath: '', items: [] };
  state.detail = detail;
  let r;
  try {
    r = await GetDetailedEdit(clsid);
  } catch (e) {
    if (state.detail?.seq === seq) state.detail = null;
    toast(errorText(e, '读取详细编辑失败'));
    return;
  }
  if (state.detail?.seq !== seq) return; // closed or replaced meanwhile
  if (!r || r.available !== true) {
    state.detail = null;
    toast('该处理器没有可编辑的子菜单');
    return;
  }
  state.detail = {
    ...detail,
    loading: false,
    title: r.title || detail.label,
    icon: r.icon || '',
    filePath: r.filePath || '',
    clsidPath: r.clsidPath || '',
    items: (Array.isArray(r.items) ? r.items : []).map((i) => ({ ...i })),
  };
}

// The switch flips at once; a failed write flips it back.
export async function flipDetailedItem(state, item, toast) {
  const clsid = state.detail?.clsid;
  if (!clsid) return;
  const on = !item.on;
  item.on = on;
  try {
    await SetDetailedEdit(clsid, item.index, on);
  } catch (e) {
    item.on = !on;
    toast(errorText(e, '修改失败（可能权限不足）'));
    return;
  }
  toast(item.restartExplorer ? '已修改；需重启资源管理器生效' : (on ? '已启用' : '已禁用'));
}

// Turns a chosen context-menu item into its action. Every item carries its kind (where it came
// from). The program's own items are found by their id; the items of other sources by their label,
// looked up only among the actions of that kind: an item of another program that happens to be
// labelled like one of ours ("属性(R)", "彻底删除") runs that program's item, never our own action.
import {
  InvokeSystemMenuItem, InvokeSystemMenuItemByLabel, OpenSystemMenu, SendToCustomDir, SendToFile,
} from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { isMenuItemDisabled, menuPrefs, DEFAULT_THIRD_PARTY_LABEL } from '../shared/prefs.js';
import { BUILTIN_ACTIONS } from './builtinActions.js';
import { menuRegistries } from './menuRegistries.js';
import { activePane, activeTab } from './tabs.js';
import { logSkipped, notAvailable } from './frameNotices.js';

export const MENU_ITEM_KINDS = Object.freeze(['builtin', 'new', 'openwith', 'system', 'plugin', 'sendto', 'sendto-custom']);

const groupLabel = () => (menuPrefs.thirdPartyLabel || '').trim() || DEFAULT_THIRD_PARTY_LABEL;

function labelsOf(items) {
  return (Array.isArray(items) ? items : []).map((i) => (typeof i === 'string' ? i : i?.label ?? ''));
}

async function createNewItem(label, menu, toast) {
  const pane = menu.pane;
  if (!pane || pane.isHome()) return;
  const item = menuRegistries.newItems.find((n) => n.label === label);
  if (!item) return;
  if (!item.fileName) await pane.createFolder();
  else await pane.createFile(item.fileName);
}

async function invokeNested(menu, labelPath, toast) {
  const path = labelPath[0] === groupLabel() ? labelPath.slice(1) : labelPath;
  try {
    await InvokeSystemMenuItemByLabel(menu.menuId, path);
  } catch (e) {
    toast(errorText(e, '执行失败'));
  }
  await activePane()?.load();
}

async function invokeBackground(menu, label, toast) {
  try {
    await InvokeSystemMenuItem(menu.menuId, labelsOf(menu.sysItems).indexOf(label));
  } catch (e) {
    toast(errorText(e, '执行失败'));
  }
  for (const pane of activeTab()?.views ?? []) pane.load();
}

async function invokeSystemVerb(menu, label, toast) {
  let menuId = menu.menuId;
  let labels = labelsOf(menu.sysItems);
  if (menuId == null || !labels.length) {
    let snap;
    try {
      snap = await OpenSystemMenu(menu.entry.path);
    } catch (e) {
      toast(errorText(e, '执行失败'));
      return;
    }
    labels = labelsOf(snap?.items);
    menuId = snap?.menuId ?? snap?.id;
    if (!labels.length) {
      toast('系统菜单不可用');
      return;
    }
  }
  const position = labels.indexOf(label);
  if (position < 0) {
    toast(`未找到系统菜单项：${label}`);
    return;
  }
  try {
    await InvokeSystemMenuItem(menuId, position);
  } catch (e) {
    toast(errorText(e, '执行失败'));
  }
  await menu.pane?.load();
}

async function runSystemItem(item, menu, toast) {
  const { label } = item;
  const labelPath = Array.isArray(item.labelPath) && item.labelPath.length ? item.labelPath : [label];
  const hasSnapshot = menu.menuId != null && labelsOf(menu.sysItems).length > 0;
  if (labelPath.length > 1 && hasSnapshot
      && (labelPath[0] === groupLabel() || labelsOf(menu.sysItems).includes(labelPath[0]))) {
    return invokeNested(menu, labelPath, toast);
  }
  if (!menu.entry) {
    if (hasSnapshot && labelsOf(menu.sysItems).includes(label)) return invokeBackground(menu, label, toast);
    return;
  }
  const verbs = menu.entry.isDir ? menuRegistries.systemVerbs.folder : menuRegistries.systemVerbs.file;
  const known = hasSnapshot ? labelsOf(menu.sysItems) : verbs;
  if (!known.includes(label)) return;
  if (isMenuItemDisabled(menu.entry.isDir ? 'folder' : 'file', label)) return;
  return invokeSystemVerb(menu, label, toast);
}

async function sendToCustom(label, menu, toast) {
  const target = menuRegistries.customSendTo.find((s) => s && s.enabled !== false && String(s.name ?? '').trim() === label && s.dir);
  if (!target || !menu.entry) return;
  try {
    await SendToCustomDir(String(target.dir).trim(), menu.entry.path);
  } catch (e) {
    toast(errorText(e, '发送到失败'));
  }
}

async function sendToSystem(label, menu, toast) {
  if (!menu.entry || !menuRegistries.sendTo.some((s) => (s?.label ?? s?.name ?? s) === label)) return;
  try {
    await SendToFile(label, menu.entry.path);
  } catch (e) {
    toast(errorText(e, '发送到失败'));
    return;
  }
  await (activePane() ?? menu.pane)?.load();
}

function runRegistered(registry, label, toast, what) {
  const run = registry.get(label);
  if (!run) return;
  try {
    return run();
  } catch (e) {
    logSkipped(`${what} ${label}`, e);
    toast(errorText(e, '执行失败'));
  }
}

function runBuiltin(id, menu, toast) {
  if (typeof id !== 'string' || !Object.hasOwn(BUILTIN_ACTIONS, id)) return;
  return BUILTIN_ACTIONS[id](menu, toast);
}

// item: {label, index, labelPath, kind, id (the program's own items)}; menu: {entry, pane, menuId, sysItems}; closeMenu ends the menu.
export async function dispatchMenuAction(item, menu, toast, closeMenu = () => {}) {
  const label = String(item?.label ?? '');
  if (!label) return;
  closeMenu();
  const ctx = { ...menu, pane: menu?.pane ?? activePane() };
  switch (item.kind) {
    case 'new':
      return createNewItem(label, ctx, toast);
    case 'openwith':
      return runRegistered(menuRegistries.openWith, label, toast, '打开方式');
    case 'system':
      return runSystemItem(item, ctx, toast);
    case 'plugin':
      return runRegistered(menuRegistries.plugin, label, toast, '插件');
    case 'sendto-custom':
      return sendToCustom(label, ctx, toast);
    case 'sendto':
      return sendToSystem(label, ctx, toast);
    case 'builtin':
      return runBuiltin(item.id, ctx, toast);
    default:
      logSkipped(`菜单项 ${label}`, new Error(`未知的菜单项类别 ${item.kind}`));
      notAvailable(toast, label);
  }
}


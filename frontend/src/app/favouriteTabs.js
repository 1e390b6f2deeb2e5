// The favourite tab groups: named sets of pane folders kept in "favourite-tabs.json", read at
// start and written whole after every change; opening one appends a tab with its panes.
import { reactive } from 'vue';
import { GetFavouriteTabs, SaveFavouriteTabs } from '../gen/fileService.js';
import { toast } from '../panes/toast.js';
import { logSkipped } from './frameNotices.js';
import { keepExistingPaths } from './session.js';
import { activeTab, openTabWithPanes } from './tabs.js';

export const FAVOURITE_NAME_MAX = 30;

export const favouriteTabs = reactive({ list: [], addDialog: null, manageOpen: false });

const clean = (f) => ({
  name: String(f?.name ?? ''),
  paths: Array.isArray(f?.paths) ? f.paths.map((p) => String(p ?? '')) : [],
  splitDir: String(f?.splitDir ?? ''),
  splitRatio: Number(f?.splitRatio) || 0,
  created: Number(f?.created) || 0,
});

export async function loadFavouriteTabs() {
  try {
    const list = await GetFavouriteTabs();
    favouriteTabs.list = Array.isArray(list) ? list.map(clean) : [];
  } catch (e) {
    favouriteTabs.list = [];
    logSkipped('常用标签读取', e);
  }
}

async function save() {
  try {
    await SaveFavouriteTabs(favouriteTabs.list.map(clean));
  } catch (e) {
    toast(String(e?.message ?? '') || '常用标签保存失败');
  }
}

// The paths of a favourite as the menu and the manage dialog show them.
export const favouritePathsText = (f) => f.paths.map((p) => p || '主页').join(' | ');

export const findFavourite = (name) => favouriteTabs.list.find((f) => f.name === name) ?? null;

// Records the active tab under a name: an existing favourite of that name gets the new panes
// and keeps its name, creation time and place.
export async function addFavourite(name, tab = activeTab()) {
  const trimmed = String(name ?? '').trim().slice(0, FAVOURITE_NAME_MAX);
  if (!trimmed || !tab) return false;
  const panes = {
    paths: tab.views.map((p) => p.currentPath()),
    splitDir: tab.views.length > 1 ? tab.splitDir : '',
    splitRatio: tab.splitRatio,
  };
  const existing = findFavourite(trimmed);
  if (existing) {
    Object.assign(existing, panes);
    toast('已更新常用标签');
  } else {
    favouriteTabs.list.push({ name: trimmed, ...panes, created: Math.floor(Date.now() / 1000) });
    toast('已添加常用标签');
  }
  await save();
  return true;
}

export async function openFavourite(f) {
  const paths = f.paths.length ? [...f.paths] : [''];
  const { kept, lost } = await keepExistingPaths([paths]);
  const tab = openTabWithPanes({ paths: kept[0], activePane: 0, splitDir: f.splitDir, splitRatio: f.splitRatio });
  if (lost) toast('部分路径不存在，已打开主页');
  return tab;
}

export async function renameFavourite(index, name) {
  const trimmed = String(name ?? '').trim().slice(0, FAVOURITE_NAME_MAX);
  const f = favouriteTabs.list[index];
  if (!f || !trimmed || trimmed === f.name) return false;
  if (favouriteTabs.list.some((o, i) => i !== index && o.name === trimmed)) return false;
  f.name = trimmed;
  await save();
  return true;
}

export async function moveFavourite(index, step) {
  const to = index + step;
  const list = favouriteTabs.list;
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return;
  const [f] = list.splice(index, 1);
  list.splice(to, 0, f);
  await save();
}

export async function removeFavourite(index) {
  if (index < 0 || index >= favouriteTabs.list.length) return;
  favouriteTabs.list.splice(index, 1);
  toast('已删除常用标签');
  await save();
}

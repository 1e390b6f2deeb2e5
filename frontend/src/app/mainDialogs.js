// The main page's own dialogs and menus outside the panes: the favourite-tab menu and its two
// dialogs, the drive and network menus of the sidebar and home view, and the drive-label dialog.
import { reactive } from 'vue';
import {
  OpenNetworkAndSharingCenter, OpenPath, RenameDrive, ShowProperties,
} from '../gen/fileService.js';
import { toast } from '../panes/toast.js';
import { mapDriveStore } from '../netdrives/mapDriveStore.js';
import { pinsStore } from '../sidebar/pinsStore.js';
import { driveRoot, reloadLocalDrives, reloadNetworkDrives } from './drives.js';
import { FAVOURITE_NAME_MAX, favouritePathsText, favouriteTabs, findFavourite, openFavourite } from './favouriteTabs.js';
import { openFrameMenu } from './popupMenu.js';
import { tabLabel } from './placeNames.js';
import { driveStore } from './drives.js';
import { activePane, activeTab, openTab } from './tabs.js';

export const mainDialogs = reactive({ driveLabel: null });

const messageOf = (e) => String(e?.message ?? e ?? '');

// ---- favourite tabs ---------------------------------------------------------------------

// Built from the list as it is now, and again when it changes: a menu opened before the list was
// read at start shows the groups once they are there.
export function openFavouritesMenu(x, y) {
  openFrameMenu('favourites', x, y, () => {
    const list = favouriteTabs.list;
    return [
      { label: '将当前标签添加为常用标签', run: openAddFavourite },
      { separator: true },
      ...(list.length
        ? list.map((f) => ({ label: f.name, star: true, hint: favouritePathsText(f), run: () => openFavourite(f) }))
        : [{ label: '暂无常用标签', disabled: true }]),
      { separator: true },
      { label: '管理常用标签…', run: () => { favouriteTabs.manageOpen = true; } },
    ];
  });
}

export function openAddFavourite() {
  const tab = activeTab();
  if (!tab) return;
  favouriteTabs.addDialog = { name: tabLabel(tab, driveStore.list).slice(0, FAVOURITE_NAME_MAX) };
}

export const sameNameExists = () => !!favouriteTabs.addDialog && !!findFavourite(favouriteTabs.addDialog.name.trim());

// ---- drives -------------------------------------------------------------------------------

const sameRoot = (path, root) => String(path ?? '').toLowerCase().startsWith(root.toLowerCase());

async function refreshDrive(root) {
  await Promise.all([reloadLocalDrives(), reloadNetworkDrives()]);
  const pane = activePane();
  if (pane && sameRoot(pane.currentPath(), root)) pane.load();
}

async function showDriveProperties(root) {
  try {
    await ShowProperties(root);
  } catch {
    // The system's dialog can't be shown: the page's own.
    activePane()?.showProperties({ path: root, name: root, isDir: true });
  }
}

const disconnect = (letter) => mapDriveStore.disconnect(letter);

export function openDriveMenu(ev, drive) {
  const root = driveRoot(drive);
  const letter = String(drive?.letter ?? '').replace(/:.*$/, '').toUpperCase();
  const common = [
    { label: '刷新', run: () => refreshDrive(root) },
    { label: '在新标签打开', run: () => openTab(root) },
  ];
  const items = drive?.isDevice
    ? [...common, { label: '在资源管理器中打开', run: () => OpenPath(root).catch((e) => toast(messageOf(e))) }]
    : [
      ...common,
      { label: '重命名(M)', disabled: !!drive?.isNetwork, hint: drive?.isNetwork ? '网络盘无卷标' : '', run: () => { mainDialogs.driveLabel = { letter, label: String(drive?.label ?? ''), busy: false }; } },
      { label: '断开连接', disabled: !drive?.isNetwork, hint: drive?.isNetwork ? '' : '仅网络位置可断开', run: () => disconnect(letter) },
      { label: '属性(R)', run: () => showDriveProperties(root) },
    ];
  openFrameMenu('drive', ev.clientX, ev.clientY, items);
}

export async function confirmDriveLabel() {
  const d = mainDialogs.driveLabel;
  if (!d || d.busy) return;
  d.busy = true;
  const label = d.label.trim();
  try {
    await RenameDrive(d.letter, label);
    mainDialogs.driveLabel = null;
    toast(label ? `已将 ${d.letter}: 的卷标改为「${label}」` : `已清空 ${d.letter}: 的卷标`);
    await Promise.all([reloadLocalDrives(), pinsStore.reload()]);
  } catch (e) {
    d.busy = false;
    const m = messageOf(e);
    toast(m.includes('已取消') ? `已取消重命名 ${d.letter}:` : `重命名失败：${m}`);
  }
}

export function openNetworkMenu(ev) {
  openFrameMenu('network', ev.clientX, ev.clientY, [{
    label: '属性(R)',
    run: () => OpenNetworkAndSharingCenter().catch((e) => toast(`打开"网络和共享中心"失败：${messageOf(e)}`)),
  }]);
}

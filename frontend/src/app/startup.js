// Start of the main page, in a fixed order: the first tab, the window listeners, the window
// state, the stores of other parts, the initial data, the polls and the native events. Calls of
// parts that are not on the page (or not bound natively) are logged and the start goes on.
import { watch } from 'vue';
import {
  GetDrives, GetProperties, GetStartupOpenPath, GetSystemMenuItems, SetWatchedDirs,
} from '../gen/fileService.js';
import { loadCustomOpenWith } from './openWithStore.js';
import { loadCustomSendTo, loadSendToItems } from './sendToStore.js';

import { loadKnownExtensions } from '../shared/knownExtensions.js';
import { loadSystemFolderIcon } from '../shared/folderIcon.js';
import { loadSystemSettings, systemSettings } from './systemSettings.js';
import { loadFonts } from './fontStore.js';
import { activePane, activeTab, allPanes, openTab } from './tabs.js';
import { handleKeyDown, handleMouseButton, isTextField } from './keyboard.js';
import { noteMenuKey, openKeyboardMenu, takeKeyboardMenu } from './keyboardMenu.js';
import { installEdgeResize } from './windowEdges.js';
import { installActivation } from './activation.js';
import { isWindowMaximised, setRuntimeFlag, setWindowTitle } from './windowRuntime.js';
import { windowTitle } from './placeNames.js';
import { driveStore, reloadLocalDrives, reloadNetworkDrives, setDriveLists, startDrivePolling } from './drives.js';
import { frameState } from './frameState.js';
import { registerShortcutActions } from './shortcuts.js';
import { SHORTCUT_ACTIONS } from './commands.js';
import { installMainEvents } from './mainEvents.js';
import { installOpWindowListeners, refreshFileOpState } from './opsLink.js';
import { menuRegistries } from './menuRegistries.js';
import { loadNewItems } from './toolbarActions.js';
import { logSkipped } from './frameNotices.js';
import { deleteQuestion } from '../shared/pageNeeds.js';
import { pinsStore } from '../sidebar/pinsStore.js';
import { openConfirm } from '../ops/confirmDialog.js';
import { closeOtherMenus, registerPopup } from './popups.js';
import { confirmDelete } from './deleteConfirm.js';
import { connectDirIcons } from '../diricons/dirIconDialog.js';
import { mapDriveStore } from '../netdrives/mapDriveStore.js';
import { closeContextMenu, openPageContextMenu } from './contextMenu.js';
import { connectShortcutStore, loadShortcuts } from './shortcutStore.js';
import { restoreSession, sessionSignature, startSessionSaving } from './session.js';
import { startUpdateStore } from '../settings/updateStore.js';
import { loadFavouriteTabs } from './favouriteTabs.js';
import { connectPageIcons, loadSysIconCapable } from '../views/pageIcons.js';
import { connectPlugins } from '../plugins/pluginsLink.js';
import { connectPagePlugins } from '../plugins/connectPagePlugins.js';
import { connectPreview } from '../infopane/connectPreview.js';
import { loadCodecRoutes } from '../plugins/codecRoutes.js';
import { toast } from '../panes/toast.js';
import { loadSurfaceCapabilities } from '../shared/surface.js';
import { startWindowSizeSaving } from './windowSize.js';

// The stores of the frame's dialogs: the delete question (its dialog is the root's), the per-folder
// icons (`iconOverride`: the components' offer of override icons), the map-drive dialog and the
// pins. Answers the function that ends what it offered.
function connectStores({ iconOverride }) {
  const ends = [deleteQuestion.offer(confirmDelete), connectDirIcons({ iconOverride })];
  mapDriveStore.connect({
    closeCtxMenu: closeContextMenu,
    reloadDrives: () => Promise.all([reloadLocalDrives(), reloadNetworkDrives()]),
    // Every pane on the disconnected drive goes to the home view.
    leaveDriveTabs: (letter) => {
      const root = `${String(letter).toLowerCase()}:\\`;
      for (const pane of allPanes()) if (pane.currentPath().toLowerCase().startsWith(root)) pane.navigateTo('');
    },
  });
  registerPopup('pin', () => pinsStore.closeMenus());
  pinsStore.connect({ closeOtherMenus, confirm: (options) => openConfirm({ danger: true, ...options }) });
  return () => { for (const end of ends) end(); };
}

async function attempt(what, run) {
  try {
    return await run();
  } catch (e) {
    logSkipped(what, e);
    return undefined;
  }
}

function onDocumentDrag(ev) {
  ev.preventDefault();
}

// The page is never replaced by a local file: a followed link to a "file:" address (any letter
// case) goes nowhere, in this window or a new one.
export function isFileScheme(uri) {
  return String(uri ?? '').trim().toLowerCase().startsWith('file:');
}
function onDocumentClick(ev) {
  const link = ev.target?.closest?.('a[href]');
  if (link && isFileScheme(link.getAttribute('href'))) ev.preventDefault();
}

// A right-click that no element answered with a menu of its own (each such element cancels the
// event) opens the folder-background menu of the pane under the mouse, else of the active pane;
// inside a dialog it opens nothing.
function openWindowBackgroundMenu(ev) {
  const target = ev.target instanceof Element ? ev.target : null;
  if (target?.closest('[role="dialog"], [aria-modal="true"], .modal-backdrop')) return;
  const id = target?.closest('[data-pane]')?.dataset.pane;
  const pane = (id != null && activeTab()?.views.find((p) => String(p.id) === id)) || activePane();
  if (!pane) return;
  closeOtherMenus('ctx');
  openPageContextMenu(ev, pane, null);
}

// The browser's own menu stays only in text fields; a press outside an open rename editor
// confirms that rename.
function installWindowListeners(setEdgeClass) {
  const onKey = (ev) => handleKeyDown(ev);
  const onMouseUp = (ev) => handleMouseButton(ev);
  const onKeyboardContext = (ev) => {
    if (isTextField(ev.target) || !takeKeyboardMenu(ev)) return;
    if (ev.target instanceof Element && ev.target.closest('[role="dialog"], [aria-modal="true"], .modal-backdrop')) return;
    ev.preventDefault();
    ev.stopPropagation();
    openKeyboardMenu();
  };
  const onContext = (ev) => {
    if (isTextField(ev.target)) return;
    const answered = ev.defaultPrevented;
    ev.preventDefault();
    if (!answered) openWindowBackgroundMenu(ev);
  };
  const onPress = (ev) => {
    if (ev.button !== 0 || ev.target.closest?.('.rename-editor')) return;
    const clicked = ev.target.closest?.('[data-pane]');
    const panes = activeTab()?.views ?? [];
    const first = panes.find((p) => clicked && String(p.id) === clicked.dataset.pane && p.state.renaming);
    const renaming = first ?? allPanes().find((p) => p.state.renaming);
    if (renaming) renaming.confirmRename();
  };
  window.addEventListener('keydown', onKey);
  window.addEventListener('keydown', noteMenuKey, true);
  window.addEventListener('mousedown', noteMenuKey, true);
  window.addEventListener('mouseup', onMouseUp);
  window.addEventListener('contextmenu', onKeyboardContext, true);
  window.addEventListener('contextmenu', onContext);
  window.addEventListener('mousedown', onPress, true);
  document.addEventListener('dragover', onDocumentDrag);
  document.addEventListener('drop', onDocumentDrag);
  document.addEventListener('click', onDocumentClick, true);
  document.addEventListener('auxclick', onDocumentClick, true);
  const offEdges = installEdgeResize(setEdgeClass, () => frameState.maximised);
  const offActivation = installActivation();
  return () => {
    window.removeEventListener('keydown', onKey);
    window.removeEventListener('keydown', noteMenuKey, true);
    window.removeEventListener('mousedown', noteMenuKey, true);
    window.removeEventListener('mouseup', onMouseUp);
    window.removeEventListener('contextmenu', onKeyboardContext, true);
    window.removeEventListener('contextmenu', onContext);
    window.removeEventListener('mousedown', onPress, true);
    document.removeEventListener('dragover', onDocumentDrag);
    document.removeEventListener('drop', onDocumentDrag);
    document.removeEventListener('click', onDocumentClick, true);
    document.removeEventListener('auxclick', onDocumentClick, true);
    offEdges();
    offActivation();
  };
}

// SetWatchedDirs with the distinct folders of the active tab whenever that list changes.
function watchFolders() {
  let last = null;
  return watch(
    () => [...new Set((activeTab()?.views ?? []).map((p) => p.currentPath()).filter(Boolean))],
    (dirs) => {
      const key = dirs.join('\0');
      if (key === last) return;
      last = key;
      attempt('SetWatchedDirs', () => SetWatchedDirs(dirs));
    },
    { immediate: true },
  );
}

async function loadInitialData() {
  try {
    const [home, , drives] = await Promise.all([GetProperties(''), pinsStore.reload(), GetDrives()]);
    frameState.homePath = typeof home?.path === 'string' ? home.path : '';
    setDriveLists({ local: drives });
  } catch (e) {
    logSkipped('主页数据', e);
  }
  await reloadNetworkDrives();
}

async function loadMenuData() {
  await Promise.all([
    attempt('GetSystemMenuItems', async () => {
      const r = await GetSystemMenuItems();
      menuRegistries.systemVerbs = {
        file: Array.isArray(r?.file) ? r.file : [],
        folder: Array.isArray(r?.folder) ? r.folder : [],
        error: String(r?.error ?? ''),
      };
    }),
    attempt('GetSendToItemsWithIcons', () => loadSendToItems()),
    attempt('GetCustomSendToDirs', () => loadCustomSendTo()),
    attempt('GetCustomOpenWith', () => loadCustomOpenWith()),
    attempt('GetNewItems', loadNewItems),
  ]);
}

async function openStartupFolder(startUpdates) {
  const untouched = sessionSignature();
  await attempt('系统设置', loadSystemSettings);
  await attempt('恢复会话', () => restoreSession(untouched));
  await attempt('更新信息', () => startUpdates().ready);
  const path = await attempt('GetStartupOpenPath', GetStartupOpenPath);
  if (typeof path === 'string' && path.trim()) openTab(path.trim());
  await attempt('快捷键', loadShortcuts);
}

// `offers` are the needs of the page's components (shared/pageNeeds.js, createComponentOffers) that
// the start fills. Answers the function that releases everything the start installed.
export function startMainPage({ setEdgeClass = () => {}, overlayRoot = null, offers } = {}) {
  const stops = [];
  openTab();
  stops.push(installWindowListeners(setEdgeClass));

  attempt('关闭窗口外壳的边缘调整', () => {
    setRuntimeFlag('system.resizeHandleWidth', 0.01);
    setRuntimeFlag('system.resizeHandleHeight', 0.01);
  });
  attempt('读取最大化状态', async () => { frameState.maximised = await isWindowMaximised(); });
  stops.push(watch(() => [activePane()?.currentPath(), driveStore.key], () => {
    setWindowTitle(windowTitle(activePane()?.currentPath() ?? '', driveStore.list));
  }, { immediate: true }));

  loadSurfaceCapabilities();
  stops.push(startWindowSizeSaving());
  loadSysIconCapable();
  stops.push(connectPageIcons({ shellIcon: offers.shellIcon }));
  stops.push(connectStores({ iconOverride: offers.iconOverride }));
  stops.push(connectPlugins({ iconOverride: offers.iconOverride }));
  stops.push(connectPreview(offers));
  attempt('页面插件', () => connectPagePlugins({ overlayRoot, toast }));
  stops.push(registerShortcutActions(SHORTCUT_ACTIONS));
  stops.push(connectShortcutStore());
  attempt('已知扩展名', loadKnownExtensions);
  attempt('常用标签', loadFavouriteTabs);
  attempt('字体', () => loadFonts());
  attempt('编解码路由', loadCodecRoutes);
  attempt('系统文件夹图标', loadSystemFolderIcon);

  loadInitialData();
  loadMenuData();
  let updates = null;
  const startupDone = openStartupFolder(() => {
    updates = startUpdateStore({ autoCheck: () => systemSettings.autoCheckUpdate });
    return updates;
  });
  stops.push(() => updates?.stop());

  stops.push(startDrivePolling());
  stops.push(installMainEvents({
    reloadActiveIfNetwork: () => {
      const pane = activePane();
      if (pane && pane.currentPath().startsWith('::{')) pane.load();
    },
  }));
  stops.push(installOpWindowListeners());
  attempt('GetFileOpState', refreshFileOpState);
  stops.push(watchFolders());
  stops.push(startSessionSaving());

  const stop = () => { for (const s of stops.splice(0).reverse()) s(); };
  stop.ready = startupDone;
  return stop;
}


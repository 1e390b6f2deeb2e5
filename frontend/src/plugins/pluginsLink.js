// Connects the plug-in stores to the page at start: the context menu, the toolbar, shortcuts,
// double-clicks, the file list's icons (offered in `iconOverride`), the output dialog, the reload
// of panes that an action asks for and the names of plug-in locations; then loads the plug-in,
// theme and location lists.
import { watch } from 'vue';
import { registerPluginShortcuts } from '../app/shortcutStore.js';
import { activePane, allPanes, otherPane } from '../app/tabs.js';
import { dirIconStore } from '../shared/dirIcons.js';
import { toast } from '../panes/toast.js';
import { actionPluginMenuItems, doubleClickActions, locationNames } from '../shared/pageNeeds.js';
import { mountActionLayer, mountActionOutput } from './actionViews.js';
import {
  actionHotkeys, actionMenuItems, onPluginsReloaded, reloadPlugins, runActionHotkey, runDoubleClickAction, setActionLayerView, setActionOutputView,
  setActionRefresh, setActionToast,
} from './actionStore.js';
import { setMarketToast } from './marketStore.js';
import { loadThemePrefs, reloadThemes, setCustomFolderIconSource, themedIcon } from './themeStore.js';
import { loadFsLocations, loadFsProviders, locationDisplayName } from '../shared/fsLocations.js';

const samePlace = (a, b) => String(a ?? '').replace(/[\\/]+$/, '').toLowerCase() === String(b ?? '').replace(/[\\/]+$/, '').toLowerCase();

export function otherFolder() {
  const other = otherPane();
  return other && !other.isHome() ? other.currentPath() : '';
}

export function connectPlugins({ iconOverride }) {
  setActionToast(toast);
  setMarketToast(toast);
  setActionRefresh((dir) => {
    for (const pane of allPanes()) if (!pane.isHome() && samePlace(pane.currentPath(), dir)) pane.load();
  });
  setActionOutputView((title, text, asHtml) => mountActionOutput(title, text, asHtml));
  setActionLayerView((title, url, chrome, width, height) => mountActionLayer(title, url, chrome, width, height));
  const unbind = [
    actionPluginMenuItems.offer((kind, entries, other = '') => actionMenuItems(kind, entries, other)),
    doubleClickActions.offer(async (entry) => runDoubleClickAction(entry)),
  ];
  setCustomFolderIconSource((path) => dirIconStore.customFolderIcon(path));
  // The themes' icons cover the per-folder icons alone (they ask the folder icons themselves).
  unbind.push(iconOverride.offer((path, name, isDir) => themedIcon(name, isDir, path) || ''));
  onPluginsReloaded(reloadThemes);
  // The file-system plug-ins follow the plug-in list; crumbs and titles name a location by its
  // saved name.
  onPluginsReloaded(() => loadFsProviders(true));
  unbind.push(locationNames.offer((_dirName, source) => locationDisplayName(source)));
  loadFsLocations();
  loadThemePrefs();

  let unregister = () => {};
  const stopShortcuts = watch(() => JSON.stringify(actionHotkeys().map((d) => [d.id, d.def])), () => {
    unregister();
    unregister = registerPluginShortcuts(actionHotkeys(), (id) => {
      const pane = activePane();
      const selection = pane?.selectedEntries?.() ?? [];
      runActionHotkey(id, selection, pane && !pane.isHome() ? pane.currentPath() : '', otherFolder());
    });
  });
  reloadPlugins();
  return () => {
    stopShortcuts();
    unregister();
    for (const end of unbind) end();
  };
}

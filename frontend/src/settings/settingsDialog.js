// The settings dialog's state: open or closed and the page shown. Opening on a page also does
// that page's loading (the WebDAV servers, the open-with lists, the version information) and
// re-reads the plug-in folder mode for the market page.
import { reactive } from 'vue';
import { GetSystemSettings } from '../gen/fileService.js';
import { SETTINGS_PAGES, settingsPageOf } from './settingsPages.js';

export const settingsDialog = reactive({ open: false, page: 'system', pluginDirMode: 'builtin' });

function enter(id) {
  const page = settingsPageOf(id);
  settingsDialog.page = page.id;
  if (page.onEnter) Promise.resolve().then(page.onEnter).catch(() => {});
}

export function openSettings(id = 'system') {
  settingsDialog.open = true;
  enter(id || 'system');
  GetSystemSettings().then((s) => {
    settingsDialog.pluginDirMode = s?.actionDirMode === 'custom' ? 'custom' : 'builtin';
  }, () => {});
}

export function chooseSettingsPage(id) {
  if (SETTINGS_PAGES.some((p) => p.id === id)) enter(id);
}

export function closeSettings() {
  settingsDialog.open = false;
}

// Frame-wide state of the main page that several frame parts show or change.
import { reactive, watch } from 'vue';
import { readKey, writeKey } from '../shared/storage.js';

export const KEY_SIDEBAR_COLLAPSED = 'tarvok.sidebar.collapsed';
export const KEY_INFO_PANE = 'tarvok.infopane';
export const KEY_DBLCLICK_BACK = 'tarvok.dblclick.bgback';
export const KEY_SIDEBAR_HIDDEN = 'cv-sidebar-hidden';

export const frameState = reactive({
  sidebarCollapsed: readKey(KEY_SIDEBAR_COLLAPSED) === '1',
  infoPane: readKey(KEY_INFO_PANE) === '1',
  maximised: false,
  homePath: '',
  networkBusy: false,
  // Counts changes of the hidden standard folders, so views of that list follow them.
  sidebarHiddenRev: 0,
});

watch(() => frameState.sidebarCollapsed, (v) => writeKey(KEY_SIDEBAR_COLLAPSED, v ? '1' : '0'));
watch(() => frameState.infoPane, (v) => writeKey(KEY_INFO_PANE, v ? '1' : '0'));

// Names of standard folders the user hid from the sidebar.
export function hiddenSidebarNames() {
  void frameState.sidebarHiddenRev;
  try {
    const list = JSON.parse(readKey(KEY_SIDEBAR_HIDDEN) ?? '[]');
    return Array.isArray(list) ? list.map(String) : [];
  } catch {
    return [];
  }
}

export function setHiddenSidebarNames(names) {
  writeKey(KEY_SIDEBAR_HIDDEN, JSON.stringify([...new Set(names.map(String))]));
  frameState.sidebarHiddenRev++;
}

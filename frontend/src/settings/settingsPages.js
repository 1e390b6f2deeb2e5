// The settings dialog's pages in the order of its list: id, label, the component that draws the
// page and what choosing it loads. A new page is one component and one row here.
import { markRaw } from 'vue';
import UnavailablePage from './UnavailablePage.vue';
import SystemPage from './SystemPage.vue';
import ShortcutsPage from './ShortcutsPage.vue';
import LayoutPage from './LayoutPage.vue';
import NewMenuPage from './NewMenuPage.vue';
import SidebarPage from './SidebarPage.vue';
import AboutPage from './AboutPage.vue';
import OpenWithPane from './OpenWithPane.vue';
import SendToPane from './SendToPane.vue';
import CtxMenuPane from './CtxMenuPane.vue';
import WebDavPane from './WebDavPane.vue';
import ExtMarketPane from './ExtMarketPane.vue';
import PluginsPage from './PluginsPage.vue';
import { loadUpdateInfo } from './updateStore.js';
import { loadOpenWithApps } from '../app/openWithStore.js';
import { loadSendToItems } from '../app/sendToStore.js';
import { refreshWebDavServers } from '../sidebar/webDavServers.js';
import { pinsStore } from '../sidebar/pinsStore.js';

// `props` gives what the page needs of the rest of the page beside its record.
const page = (id, label, component, onEnter, props = null) => Object.freeze({ id, label, component: markRaw(component), onEnter, props });

const pinProps = Object.freeze({
  isPinnedPath: (path) => pinsStore.isInSidebar(path),
  refreshPins: () => pinsStore.reload(),
});

export const SETTINGS_PAGES = Object.freeze([
  page('system', '系统设置', SystemPage),
  page('hotkeys', '快捷键', ShortcutsPage),
  page('layout', '布局设置', LayoutPage),
  page('ctxmenu', '鼠标右键', CtxMenuPane),
  page('newmenu', '新建菜单', NewMenuPage),
  page('sendto', '发送到', SendToPane, () => loadSendToItems()),
  page('openwith', '打开方式', OpenWithPane, () => loadOpenWithApps()),
  page('sidebar', '侧边栏', SidebarPage),
  page('plugins', '小工具', PluginsPage),
  page('market', '插件市场', ExtMarketPane, null, pinProps),
  page('webdav', 'WebDAV', WebDavPane, () => refreshWebDavServers(true)),
  page('about', '关于', AboutPage, loadUpdateInfo),
]);

export function settingsPageOf(id) {
  return SETTINGS_PAGES.find((p) => p.id === id) ?? SETTINGS_PAGES[0];
}

// Joins the page plug-in host to the page: the overlay container and toast of the root
// component, the file views' open chain, the item context menu; then the built-ins register.
import { setPaneHook } from '../panes/hooks.js';
import { contextMenuHooks } from '../app/contextMenuItems.js';
import {
  dispatchPluginOpen, pluginMenuItems, setOverlayRoot, setPluginErrorSink, setToastSink,
} from './pluginHost.js';
import { registerBuiltinPlugins } from './builtinPlugins.js';

export function connectPagePlugins({ overlayRoot, toast }) {
  setOverlayRoot(overlayRoot);
  setToastSink(toast);
  setPluginErrorSink(toast);
  setPaneHook('runOpenHandlers', (entry, shown, source) => dispatchPluginOpen({ entry, paths: shown ?? [], source }));
  contextMenuHooks.pluginItems = (scene, targets, entry) => pluginMenuItems(scene, targets, entry)
    .map((item) => ({ label: item.label, icon: item.icon, run: item.onClick }));
  return registerBuiltinPlugins();
}

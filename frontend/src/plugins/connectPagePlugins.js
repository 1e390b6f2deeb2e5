// Joins the page plug-in host to the page: the overlay container and toast of the root
// component, the file views' open chain, the item context menu; then the built-ins register.
import { bindLate } from '../shared/lateBound.js';
import {
  dispatchPluginOpen, pluginMenuItems, setOverlayRoot, setPluginErrorSink, setToastSink,
} from './pluginHost.js';
import { registerBuiltinPlugins } from './builtinPlugins.js';

export function connectPagePlugins({ overlayRoot, toast }) {
  setOverlayRoot(overlayRoot);
  setToastSink(toast);
  setPluginErrorSink(toast);
  // Bound for as long as the page's scope that connects them lives.
  bindLate('runOpenHandlers', (entry, shown, source) => dispatchPluginOpen({ entry, paths: shown ?? [], source }));
  bindLate('pluginMenuItems', (scene, targets, entry) => pluginMenuItems(scene, targets, entry)
    .map((item) => ({ label: item.label, icon: item.icon, run: item.onClick })));
  return registerBuiltinPlugins();
}

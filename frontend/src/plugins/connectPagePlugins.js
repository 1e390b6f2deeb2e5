// Joins the page plug-in host to the page: the overlay container and toast of the root
// component, the file views' open chain, the item context menu; then the built-ins register.
import { openHandlers, pagePluginMenuItems } from '../shared/pageNeeds.js';
import {
  dispatchPluginOpen, pluginMenuItems, setOverlayRoot, setPluginErrorSink, setToastSink,
} from './pluginHost.js';
import { registerBuiltinPlugins } from './builtinPlugins.js';

export function connectPagePlugins({ overlayRoot, toast }) {
  setOverlayRoot(overlayRoot);
  setToastSink(toast);
  setPluginErrorSink(toast);
  // Offered for as long as the page's scope that connects them lives.
  openHandlers.offer((entry, shown, source) => dispatchPluginOpen({ entry, paths: shown ?? [], source }));
  pagePluginMenuItems.offer((scene, targets, entry) => pluginMenuItems(scene, targets, entry)
    .map((item) => ({ label: item.label, icon: item.icon, run: item.onClick })));
  return registerBuiltinPlugins();
}

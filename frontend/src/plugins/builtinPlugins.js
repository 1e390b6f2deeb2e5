// The start-up registration of the page's built-in plug-ins, once per page life: the older
// setting keys are carried over first, then the built-ins are registered in their fixed order,
// the folder plug-in list starts loading, and the enabled plug-ins are activated.
import { readKey, writeKey } from '../shared/storage.js';
import { CONFIG_KEY_PREFIX, activateEnabledPlugins, registerPagePlugin } from './pluginHost.js';
import { hashPlugin } from './hashPlugin.js';
import { imageViewerPlugin } from './imageViewerPlugin.js';
import { textEditorPlugin } from './textEditorPlugin.js';
import { markdownPlugin } from './markdownPlugin.js';

export const IMAGE_VIEWER_ID = 'cv.plugin.image-viewer';
export const TEXT_EDITOR_ID = 'cv.plugin.text-editor';
export const MARKDOWN_PREVIEW_ID = 'cv.plugin.markdown-preview';

// The built-ins in registration order: the image viewer, the text editor and the Markdown preview
// come before the hash tool.
export const builtinPlugins = [imageViewerPlugin, textEditorPlugin, markdownPlugin, hashPlugin];

// Hooks of other page parts: `reloadFolderPlugins` loads the folder plug-in list.
export const builtinHooks = { reloadFolderPlugins: null };

// The settings of the text editor and the image viewer from the keys older versions kept, where
// the plug-ins have none stored yet. The old keys stay.
export function migrateOldPluginKeys() {
  if (readKey(CONFIG_KEY_PREFIX + TEXT_EDITOR_ID) == null) {
    const exts = readKey('cv-text-exts');
    const editor = readKey('cv-text-editor');
    if (exts != null || editor != null) {
      const cfg = {};
      if (exts != null) cfg.exts = exts;
      if (editor != null) cfg.doubleClick = editor !== '0';
      writeKey(CONFIG_KEY_PREFIX + TEXT_EDITOR_ID, JSON.stringify(cfg));
    }
  }
  if (readKey(CONFIG_KEY_PREFIX + IMAGE_VIEWER_ID) == null) {
    const viewer = readKey('cv-builtin-viewer');
    if (viewer != null) writeKey(CONFIG_KEY_PREFIX + IMAGE_VIEWER_ID, JSON.stringify({ doubleClick: viewer !== '0' }));
  }
}

let registered = null;

export function registerBuiltinPlugins() {
  if (registered) return registered;
  migrateOldPluginKeys();
  for (const plugin of builtinPlugins) registerPagePlugin(plugin);
  // Not waited for; a failure leaves the folder plug-ins to their own later loads.
  Promise.resolve().then(() => builtinHooks.reloadFolderPlugins?.()).catch(() => {});
  registered = activateEnabledPlugins();
  return registered;
}

// For tests.
export function resetBuiltinRegistration() {
  registered = null;
}

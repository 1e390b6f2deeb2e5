// The built-in plug-in "cv.plugin.text-editor" (简易记事本): text files open in TextEditor, an
// overlay over the main window, on a double-click or from the context menu's "打开(简易记事本)".
// At most one editor is open.
import { createApp, reactive, watch } from 'vue';
import TextEditor from './TextEditor.vue';
import { DEFAULT_TEXT_EXTS, isTextFile, sizeRatioOf } from './textEditor.js';

export const TEXT_EDITOR_PLUGIN_ID = 'cv.plugin.text-editor';
export const TEXT_EDITOR_MENU_LABEL = '打开(简易记事本)';

const ICON = `data:image/svg+xml,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3 1.5h7l3 3v10H3z" fill="#5a9e6f"/>'
  + '<path d="M10 1.5v3h3" fill="#3f7a52"/><path d="M5 7h6M5 9.5h6M5 12h4" stroke="#fff" stroke-width="1.1" stroke-linecap="round"/></svg>',
)}`;

// Shared with the component: the open flag and the file.
export const textEditorState = reactive({ open: false, path: '' });

let api = null;
let shown = null; // {app, overlay, stop}

function unmount() {
  if (!shown) return;
  const s = shown;
  shown = null;
  s.stop();
  s.app.unmount();
  s.overlay.close();
}

export function closeTextEditor() {
  textEditorState.open = false;
  unmount();
}

const doubleClickOn = () => api?.getConfig('doubleClick', true) !== false;
const takes = (name) => isTextFile(name, api?.getConfig('exts', DEFAULT_TEXT_EXTS));

export function openTextEditor(path) {
  if (!api) return false;
  closeTextEditor();
  textEditorState.path = path;
  textEditorState.open = true;
  const container = document.createElement('div');
  const overlay = api.ui.openOverlay(container);
  const app = createApp(TextEditor, { state: textEditorState, sizeRatio: sizeRatioOf(api.getConfig('sizeRatio', 90)) });
  app.mount(container);
  const stop = watch(() => textEditorState.open, (open) => { if (!open) unmount(); });
  shown = { app, overlay, stop };
  return true;
}

export const textEditorPlugin = {
  manifest: { id: TEXT_EDITOR_PLUGIN_ID, name: '简易记事本', version: '1.0.0', icon: ICON },
  configSchema: [
    { key: 'doubleClick', label: '双击文本文件用简易记事本（关=交给系统默认程序）', type: 'switch', default: true },
    { key: 'exts', label: '支持的文件类型（分号分隔，如 txt;bat;md；留空=内置默认集合）', type: 'text', default: DEFAULT_TEXT_EXTS, placeholder: 'txt;bat;md' },
    { key: 'sizeRatio', label: '窗口占比（占文件管理器窗口的百分比，50-100）', type: 'number', default: 90, min: 50, max: 100 },
  ],
  activate(pluginApi) {
    api = pluginApi;
    api.registerOpenHandler('*', (request) => {
      const entry = request?.entry;
      if (!entry || entry.isDir || !takes(entry.name)) return false;
      if (request.source === 'context-menu' || (request.source === 'double-click' && doubleClickOn())) {
        return openTextEditor(entry.path);
      }
      return false;
    }, 5);
    api.registerContextMenuItem('file', {
      label: TEXT_EDITOR_MENU_LABEL,
      icon: ICON,
      when: (entries) => Array.isArray(entries) && entries.length === 1 && !!entries[0] && !entries[0].isDir
        && doubleClickOn() && takes(entries[0].name),
      onClick: (entries) => { openTextEditor(entries[0].path); },
    });
  },
  deactivate() {
    closeTextEditor();
    api = null;
  },
};

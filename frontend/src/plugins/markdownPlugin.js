// The built-in plug-in "cv.plugin.markdown-preview": a double-clicked Markdown file shows as a
// rendered page in MarkdownViewer, an overlay over the main window. One preview at a time.
import { createApp } from 'vue';
import MarkdownViewer from './MarkdownViewer.vue';
import { sizeRatioOf } from './textEditor.js';

export const MARKDOWN_PLUGIN_ID = 'cv.plugin.markdown-preview';

const ICON = `data:image/svg+xml,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="2.5" width="14" height="11" rx="2.5" fill="#5b6ee1"/>'
  + '<path d="M3.5 11V5.5l2 2.5 2-2.5V11" fill="none" stroke="#fff" stroke-width="1.3" stroke-linejoin="round"/>'
  + '<path d="M11.5 5.5v5M9.8 8.8l1.7 1.9 1.7-1.9" fill="none" stroke="#fff" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round"/></svg>',
)}`;

let api = null;
let shown = null; // {app, overlay}

export function closeMarkdownPreview() {
  if (!shown) return;
  const s = shown;
  shown = null;
  s.app.unmount();
  s.overlay.close();
}

export function openMarkdownPreview(path) {
  if (!api) return false;
  closeMarkdownPreview();
  const container = document.createElement('div');
  const overlay = api.ui.openOverlay(container);
  const app = createApp(MarkdownViewer, {
    path, sizeRatio: sizeRatioOf(api.getConfig('sizeRatio', 90)), onClose: closeMarkdownPreview,
  });
  app.mount(container);
  shown = { app, overlay };
  return true;
}

export const markdownPlugin = {
  manifest: { id: MARKDOWN_PLUGIN_ID, name: 'Markdown 预览', version: '1.0.0', icon: ICON },
  configSchema: [
    { key: 'doubleClick', label: '双击 Markdown 文件用预览层（关=交给简易记事本/系统默认程序）', type: 'switch', default: true },
    { key: 'sizeRatio', label: '窗口占比（占文件管理器窗口的百分比，50-100）', type: 'number', default: 90, min: 50, max: 100 },
  ],
  activate(pluginApi) {
    api = pluginApi;
    api.registerOpenHandler(['md', 'markdown'], (request) => {
      if (request?.source !== 'double-click' || api.getConfig('doubleClick', true) === false) return false;
      if (!request.entry || request.entry.isDir) return false;
      return openMarkdownPreview(request.entry.path);
    }, 8);
  },
  deactivate() {
    closeMarkdownPreview();
    api = null;
  },
};

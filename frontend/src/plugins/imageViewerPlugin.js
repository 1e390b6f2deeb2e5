// The built-in plug-in "cv.plugin.image-viewer" (图片浏览器): a double-clicked image opens in
// ImageViewer, an overlay over the main window, with the other images of its pane one at a time.
// At most one viewer is open.
import { createApp, nextTick, reactive } from 'vue';
import ImageViewer from './ImageViewer.vue';
import { hasCodecViewer } from './codecRoutes.js';
import { clampIndex, isViewerImage, viewerListOf } from './imageViewer.js';
import { createViewerPictureSource } from './imageViewerSource.js';
import { sizeRatioOf } from './textEditor.js';

export const IMAGE_VIEWER_PLUGIN_ID = 'cv.plugin.image-viewer';

const ICON = `data:image/svg+xml,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1" y="2" width="14" height="12" rx="2.5" fill="#4a90d9"/>'
  + '<circle cx="10.8" cy="5.6" r="1.6" fill="#fff"/><path d="M2.8 12.2l3.6-4.6 2.6 3.1 1.6-1.8 2.6 3.3z" fill="#fff"/></svg>',
)}`;

// Shared with the open viewer.
export const viewerList = reactive({ paths: [], index: 0 });

let api = null;
let source = null; // the pictures' source, kept from one opening to the next
let shown = null; // {app, overlay}

export function closeImageViewer() {
  if (shown) {
    const s = shown;
    shown = null;
    s.app.unmount();
    s.overlay.close();
  }
  viewerList.paths = [];
  viewerList.index = 0;
}

export function openImageViewer(paths, index) {
  if (!api) return false;
  closeImageViewer();
  viewerList.paths = [...paths];
  viewerList.index = clampIndex(index, paths.length);
  const container = document.createElement('div');
  const overlay = api.ui.openOverlay(container);
  const app = createApp(ImageViewer, {
    paths: viewerList.paths,
    index: viewerList.index,
    sizeRatio: sizeRatioOf(api.getConfig('sizeRatio', 90)),
    source,
    'onUpdate:index': (i) => { viewerList.index = i; },
    onClose: closeImageViewer,
  });
  app.mount(container);
  shown = { app, overlay };
  return true;
}

const isImage = (entry) => isViewerImage(entry, hasCodecViewer);

// A picture of one pixel, and a source that gives only it.
const WARM_PICTURE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
const warmSource = { prepare() {}, load: async () => WARM_PICTURE };

// Shows a picture in a viewer that is never in the page, and takes it down again in the same turn
// of the page's event loop (nothing but promises runs in between, so no key or click can reach
// it). The browser compiles a script's functions when they first run: the viewer's first opening
// would otherwise pay for compiling its code and the framework's paths it takes, tens of
// milliseconds on a busy machine, between the double-click and the request for the picture.
async function warmViewer() {
  const container = document.createElement('div');
  const app = createApp(ImageViewer, { paths: ['warm.gif'], index: 0, sizeRatio: 90, source: warmSource });
  try {
    app.mount(container);
    for (let i = 0; i < 20 && !container.querySelector('[data-iv-img]'); i++) await nextTick();
  } catch {
    // nothing is lost but the head start
  } finally {
    app.unmount();
  }
}

export const imageViewerPlugin = {
  manifest: { id: IMAGE_VIEWER_PLUGIN_ID, name: '图片浏览器', version: '1.0.0', icon: ICON },
  configSchema: [
    { key: 'doubleClick', label: '双击图片用图片浏览器（关=交给系统默认程序）', type: 'switch', default: true },
    { key: 'sizeRatio', label: '窗口占比（占文件管理器窗口的百分比，50-100）', type: 'number', default: 90, min: 50, max: 100 },
  ],
  activate(pluginApi) {
    api = pluginApi;
    // The picture key is asked for once the page is idle (within half a second even on a page
    // that stays busy longer after its start), so the first double-clicked picture needs no call
    // before its file. The viewer's code is made ready in an idle time of the page.
    source = createViewerPictureSource();
    const ahead = source;
    const idle = globalThis.requestIdleCallback;
    if (idle) {
      idle(() => { if (source === ahead) ahead.prepare(); }, { timeout: 500 });
      idle(() => { if (source === ahead) warmViewer(); });
    } else {
      setTimeout(() => { if (source === ahead) ahead.prepare(); });
    }
    api.registerOpenHandler('*', (request) => {
      if (api.getConfig('doubleClick', true) === false || request?.source === 'context-menu') return false;
      if (!isImage(request?.entry)) return false;
      const { paths, index } = viewerListOf(request, isImage);
      return openImageViewer(paths, index);
    }, 10);
  },
  deactivate() {
    closeImageViewer();
    api = null;
    source = null;
  },
};

// The output dialog of an action, mounted as an application of its own on an element of the
// document body and removed again when it closes.
import { createApp, h } from 'vue';
import ActionOutput from './ActionOutput.vue';
import ActionPluginLayer from './ActionPluginLayer.vue';

export function mountActionOutput(title, text, asHtml, writeClipboard) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  let app = null;
  const close = () => {
    if (!app) return;
    app.unmount();
    app = null;
    host.remove();
  };
  app = createApp({ render: () => h(ActionOutput, { title, text, asHtml: !!asHtml, onClose: close, ...(writeClipboard ? { writeClipboard } : {}) }) });
  app.mount(host);
  return close;
}

// A plug-in page's overlay; each opening makes a new one, stacked in the order of opening.
export function mountActionLayer(title, url, chrome, width, height) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  let app = null;
  const close = () => {
    if (!app) return;
    app.unmount();
    app = null;
    host.remove();
  };
  const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  app = createApp({
    render: () => h(ActionPluginLayer, { title: String(title ?? ''), url, chrome: chrome !== false, width: num(width), height: num(height), onClose: close }),
  });
  app.mount(host);
  return close;
}

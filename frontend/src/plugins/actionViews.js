// The output dialog of an action, mounted as an application of its own on an element of the
// document body and removed again when it closes.
import { createApp, h } from 'vue';
import ActionOutput from './ActionOutput.vue';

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

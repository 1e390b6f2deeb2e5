// Page entry: "?win=op" is the file-operation window's page, "?win=plugin" the page of a plug-in's
// window of its own, anything else the main page.
import { createApp } from 'vue';
import './style.css';

const kinds = { op: () => import('./OpWindow.vue'), plugin: () => import('./PluginWindow.vue') };

export function pageKind(search) {
  const win = new URLSearchParams(search).get('win');
  return win === 'op' || win === 'plugin' ? win : 'main';
}

async function mount() {
  const kind = pageKind(window.location.search);
  const root = (await (kinds[kind] ?? (() => import('./App.vue')))()).default;
  createApp(root).mount('#app');
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') mount();

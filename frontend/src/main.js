// Page entry: "?win=op" is the file-operation window's page, anything else the main page.
import { createApp } from 'vue';
import './style.css';

export function pageKind(search) {
  return new URLSearchParams(search).get('win') === 'op' ? 'op' : 'main';
}

async function mount() {
  const root = pageKind(window.location.search) === 'op'
    ? (await import('./OpWindow.vue')).default
    : (await import('./App.vue')).default;
  createApp(root).mount('#app');
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') mount();

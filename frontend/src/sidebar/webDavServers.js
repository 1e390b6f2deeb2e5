// The configured WebDAV servers ({id, name, url, remote?}), read once with the page method
// of the same name. Any failure leaves the list empty: nothing is shown for them then.
import { reactive } from 'vue';
import { WebDavServers } from '../gen/fileService.js';

export const webDavServers = reactive({ list: [], loaded: false });

let inFlight = null;

function serverRecords(answer) {
  let value = answer;
  if (typeof value === 'string') value = JSON.parse(value);
  if (!Array.isArray(value)) return [];
  return value.filter((s) => s && typeof s.id === 'string' && s.id !== '').map((s) => ({
    id: s.id,
    name: typeof s.name === 'string' && s.name ? s.name : s.id,
    url: typeof s.url === 'string' ? s.url : '',
    remote: typeof s.remote === 'string' ? s.remote : '',
  }));
}

export function loadWebDavServers(fetch = WebDavServers) {
  if (webDavServers.loaded) return Promise.resolve(webDavServers.list);
  if (inFlight) return inFlight;
  inFlight = (async () => {
    try {
      webDavServers.list = serverRecords(await fetch());
    } catch {
      webDavServers.list = [];
    } finally {
      webDavServers.loaded = true;
      inFlight = null;
    }
    return webDavServers.list;
  })();
  return inFlight;
}

export const webDavRoot = (server) => `webdav://${server.id}/`;

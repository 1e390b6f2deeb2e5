// The configured WebDAV servers ({id, name, url, username, remote, allowHttpBasic}), read with
// the page method of the same name: once at start and by whoever shows them, again when forced
// (after a change in the settings). A failed read leaves the list as it was.
import { reactive } from 'vue';
import { WebDavServers } from '../gen/fileService.js';

export const webDavServers = reactive({ list: [], loaded: false });

let inFlight = null;

function serverRecords(answer) {
  let value = answer;
  if (typeof value === 'string') value = JSON.parse(value);
  if (!Array.isArray(value)) return [];
  const text = (v) => (typeof v === 'string' ? v : '');
  return value.filter((s) => s && typeof s.id === 'string' && s.id !== '').map((s) => ({
    id: s.id,
    name: text(s.name) || s.id,
    url: text(s.url),
    username: text(s.username),
    remote: text(s.remote),
    allowHttpBasic: s.allowHttpBasic === true,
  }));
}

export function refreshWebDavServers(force = false, fetch = WebDavServers) {
  if (webDavServers.loaded && !force) return Promise.resolve(webDavServers.list);
  if (inFlight && !force) return inFlight;
  const run = (async () => {
    try {
      webDavServers.list = serverRecords(await fetch());
      webDavServers.loaded = true;
    } catch {
      // kept as it was
    } finally {
      if (inFlight === run) inFlight = null;
    }
    return webDavServers.list;
  })();
  inFlight = run;
  return run;
}

export const loadWebDavServers = (fetch = WebDavServers) => refreshWebDavServers(false, fetch);

export const webDavRoot = (server) => `webdav://${server.id}/`;
export const webdavRootPath = (id) => `webdav://${id}/`;
export const isWebDavPagePath = (text) => String(text ?? '').startsWith('webdav://');

export function webdavServerIdOf(path) {
  const p = String(path ?? '');
  if (!p.startsWith('webdav://')) return '';
  const rest = p.slice('webdav://'.length);
  const slash = rest.indexOf('/');
  return slash < 0 ? rest : rest.slice(0, slash);
}

export function webdavServerLabel(id) {
  return webDavServers.list.find((s) => s.id === id)?.name || id;
}

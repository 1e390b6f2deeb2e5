// The plug-in page that a plug-in window's host page shows, from the host page's query: the
// page's address (only a plug-in page: "/extplugin/" on another loopback origin than the host
// page's), its token and the window's title. An address that is not one gives an empty url.
export function pluginWindowPage(search, ownOrigin) {
  const q = new URLSearchParams(search);
  const title = q.get('title') ?? '';
  let url;
  try {
    url = new URL(q.get('page') ?? '');
  } catch {
    return { url: '', origin: '', token: '', title };
  }
  const plugin = url.protocol === 'http:' && url.hostname === '127.0.0.1' && url.origin !== ownOrigin
    && url.pathname.startsWith('/extplugin/') && /^[0-9a-f]{32}$/.test(url.searchParams.get('token') ?? '');
  if (!plugin) return { url: '', origin: '', token: '', title };
  return { url: url.href, origin: url.origin, token: url.searchParams.get('token'), title };
}

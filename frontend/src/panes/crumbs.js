// Breadcrumbs of a location, each {label, path}. The elements of "webdav://" and "extfs://" paths
// are names as their server or plug-in gives them (nothing in them is encoded), so they are shown
// as they stand; only device paths carry encoded elements.
import { locationNames } from '../shared/pageNeeds.js';
import { webdavServerLabel } from '../sidebar/webDavServers.js';
import { deviceLabelOf } from '../shared/devices.js';
import {
  NETWORK_FOLDER, baseNameOf, decodeExtFsSource, driveBreadcrumb, isDrivePath,
  isMtpPath, mtpElementsOf, mtpRootOf, parentPathOf,
} from '../shared/paths.js';

function webDavCrumbs(path) {
  const rest = path.slice('webdav://'.length);
  const [server, ...elements] = rest.split('/');
  const root = `webdav://${server}/`;
  const label = webdavServerLabel(server);
  const out = [{ label, path: root }];
  let acc = root.slice(0, -1);
  for (const el of elements.filter(Boolean)) {
    acc += `/${el}`;
    out.push({ label: el, path: acc });
  }
  return out;
}

function extFsCrumbs(path) {
  const parts = path.slice('extfs://'.length).split('/');
  if (parts.length < 2 || !parts[0] || !parts[1]) return [{ label: '压缩包', path }];
  const [type, encoded, ...elements] = parts;
  const root = `extfs://${type}/${encoded}/`;
  const source = decodeExtFsSource(encoded) ?? '';
  let out;
  if (source.includes('://')) {
    const name = locationNames.current()?.(type, source) || source;
    out = [{ label: name, path: root }];
  } else {
    const holder = parentPathOf(source);
    out = [...(holder ? crumbsOf(holder) : []), { label: baseNameOf(source) || '压缩包', path: root }];
  }
  let acc = root.slice(0, -1);
  for (const el of elements.filter(Boolean)) {
    acc += `/${el}`;
    out.push({ label: el, path: acc });
  }
  return out;
}

function uncCrumbs(path) {
  const parts = path.slice(2).split(/[\\/]+/).filter(Boolean);
  if (parts.length === 0) return [{ label: '网络', path: NETWORK_FOLDER }];
  let acc = `\\\\${parts[0]}`;
  const out = [{ label: acc, path: acc }];
  for (const el of parts.slice(1)) {
    acc += `\\${el}`;
    out.push({ label: el, path: acc });
  }
  return out;
}

export function crumbsOf(path) {
  const p = String(path ?? '');
  if (p === '') return [{ label: '主页', path: '' }];
  const lower = p.toLowerCase();
  if (isMtpPath(p)) {
    const root = mtpRootOf(p);
    const out = [{ label: deviceLabelOf(p), path: root }];
    let acc = root;
    const raw = p.slice(root.length).split('/').filter(Boolean);
    mtpElementsOf(p).forEach((label, i) => {
      acc += `${raw[i]}/`;
      out.push({ label, path: acc });
    });
    return out;
  }
  if (p.startsWith('::{')) return [{ label: '网络', path: p }];
  if (lower.startsWith('webdav://')) return webDavCrumbs(p);
  if (lower.startsWith('extfs://')) return extFsCrumbs(p);
  if (isDrivePath(p)) return driveBreadcrumb(p);
  if (/^[\\/]{2}/.test(p)) return uncCrumbs(p);
  const elements = p.split('/').filter(Boolean);
  if (elements.length === 0) return [{ label: '/', path: '/' }];
  const absolute = p.startsWith('/');
  return elements.map((label, i) => ({ label, path: (absolute ? '/' : '') + elements.slice(0, i + 1).join('/') }));
}

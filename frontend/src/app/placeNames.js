// Names of places as the frame shows them: tab labels, crumbs of drives and the window title.
import { locationNames } from '../shared/pageNeeds.js';
import { webdavServerLabel } from '../sidebar/webDavServers.js';
import { deviceLabelOf } from '../shared/devices.js';
import {
  baseNameOf, decodeExtFsSource, isMtpPath, mtpElementsOf, mtpRootOf, pathKey,
} from '../shared/paths.js';

const BARE_DRIVE = /^([a-z]):[\\/]?$/i;

function driveOf(letter, drives) {
  return (Array.isArray(drives) ? drives : []).find((d) => !d?.isDevice && String(d?.letter ?? '').toUpperCase() === letter) ?? null;
}

// A bare drive: its label and " (C:)"; the letter and a colon alone for a drive not in the list.
export function driveName(path, drives, missingLabel = () => '本地磁盘') {
  const letter = BARE_DRIVE.exec(path)[1].toUpperCase();
  const drive = driveOf(letter, drives);
  if (!drive) return `${letter}:`;
  const label = String(drive.label ?? '').trim() || missingLabel(drive);
  return `${label} (${letter}:)`;
}

// The elements of "webdav://" and "extfs://" paths are names as their server or plug-in gives them,
// shown as they stand (never decoded a second time).
function webDavName(path) {
  const rest = path.slice('webdav://'.length);
  const [server, ...elements] = rest.split('/');
  const inner = elements.filter(Boolean);
  if (!inner.length) return webdavServerLabel(server);
  return inner[inner.length - 1];
}

function extFsName(path) {
  const parts = path.slice('extfs://'.length).split('/');
  const inner = parts.slice(2).filter(Boolean);
  if (inner.length) return inner[inner.length - 1];
  const source = decodeExtFsSource(parts[1] ?? '') ?? '';
  if (source.includes('://')) return locationNames.current()?.(parts[0], source) || '压缩包';
  return baseNameOf(source) || '压缩包';
}

// The name of a WebDAV or plug-in place: its last element, or at a root the server's name, the
// location's name or the archive's file name; null for any other path.
export function remotePlaceName(path) {
  const p = String(path ?? '');
  if (/^webdav:\/\//i.test(p)) return webDavName(p);
  if (/^extfs:\/\//i.test(p)) return extFsName(p);
  return null;
}

function deviceName(path) {
  const elements = mtpElementsOf(path);
  return elements.length ? elements[elements.length - 1] : deviceLabelOf(path);
}

// The place name of a tab label.
export function placeName(path, drives) {
  const p = String(path ?? '');
  if (p === '') return '主页';
  if (p.startsWith('::{')) return '网络';
  if (isMtpPath(p)) return deviceName(p);
  const remote = remotePlaceName(p);
  if (remote !== null) return remote || 'WebDAV';
  if (BARE_DRIVE.test(p)) return driveName(p, drives);
  return baseNameOf(p) || '此电脑';
}

export function tabLabel(tab, drives) {
  return tab.views.map((pane) => placeName(pane.currentPath(), drives)).join(' | ');
}

// The crumb label: network paths "网络", bare drives as in the tab labels, others their own label.
export function crumbLabel(crumb, drives) {
  if (String(crumb.path).startsWith('::{')) return '网络';
  if (BARE_DRIVE.test(crumb.path) && pathKey(crumb.path).length <= 2) return driveName(crumb.path, drives);
  return crumb.label;
}

export function windowTitle(path, drives) {
  const p = String(path ?? '');
  let name;
  if (p === '') name = '主页';
  else if (p.startsWith('::{')) name = '网络';
  else if (isMtpPath(p)) name = p === mtpRootOf(p) ? deviceLabelOf(p) : deviceName(p);
  else if (remotePlaceName(p) !== null) name = remotePlaceName(p);
  else if (BARE_DRIVE.test(p)) name = driveName(p, drives, (d) => (d.isNetwork ? '网络位置' : '本地磁盘'));
  else name = baseNameOf(p);
  return name ? `${name} - Tarvok` : 'Tarvok';
}

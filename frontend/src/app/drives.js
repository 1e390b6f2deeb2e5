// The drive list of the main page: local drives and portable devices of GetDrives merged with
// the network drives of GetNetworkDrives, with one 96-pixel icon per drive. The list is
// replaced only when its key changes, so an unchanged poll neither re-renders nor fetches.
import { reactive } from 'vue';
import { GetDrives, GetIcon, GetNetworkDrives } from '../gen/fileService.js';
import { iconLoader } from '../shared/iconLoader.js';
import { rebuildDeviceLabels } from '../shared/devices.js';
import { compareText } from '../shared/sort.js';
import { logSkipped } from './frameNotices.js';

export const driveStore = reactive({ list: [], icons: {}, key: '' });

let localDrives = [];
let networkDrives = [];
const listeners = new Set();
const iconsInFlight = new Set();

const letterOf = (d) => String(d?.letter ?? '').toUpperCase();
export const driveKeyOf = (d) => (d?.isDevice ? String(d.path ?? '') : letterOf(d));
export const driveRoot = (d) => (d?.isDevice ? String(d.path ?? '') : `${letterOf(d)}:\\`);

export function driveListKey(list) {
  return list.map((d) => `${d.isDevice ? `dev:${d.path}` : letterOf(d)}|${d.label ?? ''}|${d.isNetwork ? `n${d.unc ?? ''}` : ''}`).join(';');
}

const rank = (d) => (d.isNetwork ? 2 : d.isDevice ? 1 : 0);

export function mergeDrives(local, network) {
  const net = (Array.isArray(network) ? network : []).map((d) => ({ ...d, isNetwork: true }));
  const netLetters = new Set(net.map(letterOf));
  const kept = (Array.isArray(local) ? local : []).filter((d) => d && (d.isDevice || !netLetters.has(letterOf(d))));
  return [...kept, ...net].sort((a, b) => {
    const r = rank(a) - rank(b);
    if (r) return r;
    if (a.isDevice) return compareText(String(a.label ?? ''), String(b.label ?? ''));
    return letterOf(a) < letterOf(b) ? -1 : letterOf(a) > letterOf(b) ? 1 : 0;
  });
}

// (list) => void, called after each change of the list (device labels for other parts, ...).
export function onDrivesChanged(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

async function fetchMissingIcons(list) {
  const order = [...list.filter((d) => !d.isNetwork && !d.isDevice), ...list.filter((d) => d.isNetwork), ...list.filter((d) => d.isDevice)];
  for (const d of order) {
    const key = driveKeyOf(d);
    if (key in driveStore.icons || iconsInFlight.has(key)) continue;
    iconsInFlight.add(key);
    let icon = '';
    try {
      icon = (await GetIcon(driveRoot(d), 96, true)) || '';
    } catch {
      icon = '';
    } finally {
      iconsInFlight.delete(key);
    }
    if (driveStore.list.some((x) => driveKeyOf(x) === key)) driveStore.icons = { ...driveStore.icons, [key]: icon };
  }
}

function apply() {
  const list = mergeDrives(localDrives, networkDrives);
  const key = driveListKey(list);
  if (key === driveStore.key) return false;
  driveStore.key = key;
  driveStore.list = list;
  const present = new Set(list.map(driveKeyOf));
  driveStore.icons = Object.fromEntries(Object.entries(driveStore.icons).filter(([k]) => present.has(k)));
  rebuildDeviceLabels(list);
  for (const fn of listeners) fn(list);
  fetchMissingIcons(list);
  return true;
}

export function setDriveLists({ local, network } = {}) {
  if (local !== undefined) localDrives = Array.isArray(local) ? local : [];
  if (network !== undefined) {
    networkDrives = Array.isArray(network) ? network : [];
    iconLoader.setNetworkDriveLetters(networkLetters());
  }
  return apply();
}

// A poll that keeps failing is logged once, until it succeeds again.
const failing = new Set();
async function poll(name, call, field) {
  try {
    setDriveLists({ [field]: await call() });
    failing.delete(name);
  } catch (e) {
    if (!failing.has(name)) logSkipped(name, e);
    failing.add(name);
  }
}

export const reloadLocalDrives = () => poll('GetDrives', GetDrives, 'local');
export const reloadNetworkDrives = () => poll('GetNetworkDrives', GetNetworkDrives, 'network');

export const networkLetters = () => networkDrives.map(letterOf).filter(Boolean);

// Starts the polls: local drives every 2 s, network drives every 10 s; answers the stop function.
export function startDrivePolling() {
  const a = setInterval(reloadLocalDrives, 2000);
  const b = setInterval(reloadNetworkDrives, 10000);
  return () => { clearInterval(a); clearInterval(b); };
}

export function resetDrives() {
  localDrives = [];
  networkDrives = [];
  Object.assign(driveStore, { list: [], icons: {}, key: '' });
}


// The send-to store: the system's Send To entries, the user's own target folders, and the
// "发送到(N)" submenu built from both groups.
import { GetCustomSendToDirs, GetSendToItemsWithIcons, SaveCustomSendToDirs } from '../gen/fileService.js';
import { readKey } from '../shared/storage.js';
import { sendToFolderIcon } from '../shared/folderIcon.js';
import { menuRegistries } from './menuRegistries.js';

export const KEY_SENDTO_CUSTOM_FIRST = 'cv-sendto-custom-first';

let pending = null;

// The menu shows a user's folder with the folder icon (the record itself stays as stored).
const withIcon = (r) => ({ ...r, icon: sendToFolderIcon(r.dir.trim()) });
let systemLoaded = false;

// The system entries; the store counts as loaded only once the list was not empty, and a failed
// load leaves the list as it was.
export function loadSendToItems(force = false) {
  if (pending) return pending;
  if (systemLoaded && !force) return Promise.resolve(menuRegistries.sendTo);
  pending = (async () => {
    try {
      const list = await GetSendToItemsWithIcons();
      // The menu builder names an entry by `name`: the entry's label.
      menuRegistries.sendTo = (Array.isArray(list) ? list : []).map((s) => ({ ...s, name: s?.label ?? s?.name ?? '' }));
      systemLoaded = menuRegistries.sendTo.length > 0;
    } catch {
      // kept as it was
    } finally {
      pending = null;
    }
    return menuRegistries.sendTo;
  })();
  return pending;
}

export async function loadCustomSendTo() {
  try {
    const list = await GetCustomSendToDirs();
    menuRegistries.customSendTo = (Array.isArray(list) ? list : []).map((r) => withIcon({
      name: String(r?.name ?? ''), dir: String(r?.dir ?? ''), enabled: r?.enabled === true,
    }));
  } catch {
    menuRegistries.customSendTo = [];
  }
  return menuRegistries.customSendTo;
}

// The name proposed for a folder: its last element once trailing separators are gone.
export function proposedName(dir) {
  const text = String(dir ?? '').trim().replace(/[\\/]+$/, '');
  const parts = text.split(/[\\/]/);
  return parts[parts.length - 1] || text;
}

export async function saveCustomSendTo(list) {
  const records = list.map((r) => {
    const dir = String(r.dir ?? '').trim();
    let name = String(r.name ?? '').trim();
    if (dir && !name) name = proposedName(dir);
    return { name, dir, enabled: r.enabled !== false };
  });
  await SaveCustomSendToDirs(records);
  menuRegistries.customSendTo = records.map(withIcon);
}

export function sendToCustomFirst() {
  return readKey(KEY_SENDTO_CUSTOM_FIRST) !== '0';
}

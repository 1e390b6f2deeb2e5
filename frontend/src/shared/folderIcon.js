// The system folder icon, fetched once and shared; a failed or empty answer is asked again next time.
import { ref } from 'vue';
import { GetSystemFolderIcon } from '../gen/fileService.js';

export const systemFolderIcon = ref('');

// Built-in folder symbol for when no system icon is available.
export const BUILTIN_FOLDER_ICON = 'data:image/svg+xml;utf8,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M1.5 3.5h4.2l1.5 1.6h7.3v8.4h-13z" '
  + 'fill="#f6c453" stroke="#d49b1f" stroke-width="1" stroke-linejoin="round"/></svg>',
);

let inFlight = null;

export function loadSystemFolderIcon() {
  if (systemFolderIcon.value) return Promise.resolve(systemFolderIcon.value);
  if (inFlight) return inFlight;
  inFlight = (async () => {
    try {
      const icon = await GetSystemFolderIcon();
      if (typeof icon === 'string' && icon) systemFolderIcon.value = icon;
    } catch {
      // asked again on the next request
    } finally {
      inFlight = null;
    }
    return systemFolderIcon.value;
  })();
  return inFlight;
}

// Icon of a folder on the user's send-to list: its cached icon (looked up by the caller's
// icon cache), else the system folder icon, else the built-in symbol.
export function sendToFolderIcon(path, cachedIconOf) {
  const cached = cachedIconOf ? cachedIconOf(path) : '';
  if (cached) return cached;
  if (!systemFolderIcon.value) loadSystemFolderIcon();
  return systemFolderIcon.value || BUILTIN_FOLDER_ICON;
}

// Built-in symbols of the sidebar and the home view, for when no system icon is there.
import { BUILTIN_FOLDER_ICON } from '../shared/folderIcon.js';

const svg = (body) => `data:image/svg+xml;utf8,${encodeURIComponent(
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">${body}</svg>`,
)}`;

export const GLYPHS = {
  folder: BUILTIN_FOLDER_ICON,
  home: svg('<path d="M2 7.5 8 2.5l6 5M3.5 6.5v7h3.5v-4h2v4h3.5v-7" fill="none" stroke="#0d9488" stroke-width="1.3" stroke-linejoin="round"/>'),
  drive: svg('<rect x="1.5" y="4.5" width="13" height="7" rx="1.5" fill="#e5e7eb" stroke="#6b7280"/><circle cx="12" cy="8" r="1" fill="#0d9488"/>'),
  device: svg('<rect x="4.5" y="1.5" width="7" height="13" rx="1.5" fill="#e5e7eb" stroke="#6b7280"/><circle cx="8" cy="12.2" r=".8" fill="#6b7280"/>'),
  network: svg('<circle cx="8" cy="8" r="6.2" fill="none" stroke="#3b6fd1" stroke-width="1.2"/><path d="M1.8 8h12.4M8 1.8c-3 3.5-3 8.9 0 12.4M8 1.8c3 3.5 3 8.9 0 12.4" fill="none" stroke="#3b6fd1" stroke-width="1"/>'),
  webdav: svg('<path d="M4.5 12.5h7.5a3 3 0 0 0 .3-6 4 4 0 0 0-7.7-1A3.5 3.5 0 0 0 4.5 12.5z" fill="#dbeafe" stroke="#3b6fd1"/>'),
  settings: svg('<circle cx="8" cy="8" r="2.2" fill="none" stroke="#4b5563" stroke-width="1.3"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" stroke="#4b5563" stroke-width="1.3"/>'),
  pin: svg('<path d="M6 1.5h4l-.5 4 2 2v1.5h-7V7.5l2-2z" fill="#0d9488"/><path d="M8 9v5.5" stroke="#0d9488" stroke-width="1.3"/>'),
};

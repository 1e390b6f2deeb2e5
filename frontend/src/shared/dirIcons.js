// Per-folder custom icons on the page: the resolved icons of the folders that panes have listed
// (kept under the listed folder's key, at most 64 folders, oldest first out), the writability of
// the active pane's folder, and the reading and saving of one folder's icon for the dialog.
//
// The icons come from documents anyone can write (a share, a downloaded folder): only
// "data:image/" URLs are ever handed to an image element.
import { ref, shallowRef } from 'vue';
import * as fileService from '../gen/fileService.js';

export const FOLDER_ICON_FOLDERS = 64;
export const PICTURE_LIMIT = 524288; // bytes of a picture file chosen in the dialog

export function isImageDataURL(value) {
  return typeof value === 'string' && /^data:image\//i.test(value);
}

// The key of a folder: "/" as "\", lower case, a bare drive with its "\", trailing "\" dropped
// while longer than three characters.
export function folderIconKey(path) {
  let p = String(path ?? '').replace(/\//g, '\\').toLowerCase();
  if (/^[a-z]:$/.test(p)) p += '\\';
  while (p.length > 3 && p.endsWith('\\')) p = p.slice(0, -1);
  return p;
}

const MIME_BY_EXTENSION = {
  png: 'image/png', svg: 'image/svg+xml', ico: 'image/x-icon', jpg: 'image/jpeg', jpeg: 'image/jpeg',
  webp: 'image/webp', gif: 'image/gif', bmp: 'image/bmp',
};

// Base64 of a text's UTF-8 bytes.
function base64OfText(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// The byte count of a Base64 text (its padding not counted).
export function decodedLength(base64) {
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return Math.floor((base64.length * 3) / 4) - padding;
}

export function svgDataURL(source) {
  return `data:image/svg+xml;base64,${base64OfText(source)}`;
}

export function createDirIconStore({ service = fileService } = {}) {
  const folders = new Map(); // folder key -> Map(lower-cased child name -> data URL), oldest first
  const revision = ref(0); // grows with every change of `folders`, so that shown icons follow
  const currentFolderWritable = shallowRef({ writable: true, reason: '' });
  // The writability answers of the checked folders by key (at most 64, oldest first out), so a
  // folder's menu in either pane reads its own folder's answer; `writableRevision` grows with each.
  const writableByFolder = new Map();
  const writableRevision = ref(0);
  const pendingWritable = new Set();

  async function loadFolderIcons(folder) {
    let icons;
    try {
      icons = await service.GetDirIcons(folder);
    } catch {
      return;
    }
    const byName = new Map();
    if (icons && typeof icons === 'object') {
      for (const [name, value] of Object.entries(icons)) {
        if (name && isImageDataURL(value)) byName.set(name.toLowerCase(), value);
      }
    }
    const key = folderIconKey(folder);
    folders.delete(key);
    folders.set(key, byName);
    while (folders.size > FOLDER_ICON_FOLDERS) folders.delete(folders.keys().next().value);
    revision.value++;
  }

  async function checkFolderIconWritable(folder) {
    const key = folderIconKey(folder);
    pendingWritable.add(key);
    try {
      const r = await service.CheckDirIconWritable(folder);
      currentFolderWritable.value = { writable: !!r?.writable, reason: String(r?.reason ?? '') };
    } catch (e) {
      currentFolderWritable.value = { writable: false, reason: String(e?.message ?? e ?? '') };
    }
    pendingWritable.delete(key);
    writableByFolder.delete(key);
    writableByFolder.set(key, currentFolderWritable.value);
    while (writableByFolder.size > FOLDER_ICON_FOLDERS) writableByFolder.delete(writableByFolder.keys().next().value);
    writableRevision.value++;
  }

  // Whether a folder was checked or its check is under way.
  function writableKnown(folder) {
    const key = folderIconKey(folder);
    return writableByFolder.has(key) || pendingWritable.has(key);
  }

  // Why a folder's icon cannot be changed: the reason its parent (which holds the icon document)
  // was found not writable, "当前目录不可写" when none was given; '' while writable or not checked
  // (reactive: reads the answers' revision).
  function iconBlockedReason(path) {
    void writableRevision.value;
    const p = String(path ?? '').replace(/\//g, '\\').replace(/\\+$/, '');
    const cut = p.lastIndexOf('\\');
    if (cut < 0) return '';
    const known = writableByFolder.get(folderIconKey(p.slice(0, cut) || '\\'));
    if (!known || known.writable) return '';
    return known.reason || '当前目录不可写';
  }

  // The custom icon of an item path, or '' (reactive: reads the store's revision).
  function customFolderIcon(path) {
    void revision.value;
    const p = String(path ?? '').replace(/\//g, '\\');
    const cut = p.lastIndexOf('\\');
    if (cut < 0) return '';
    const name = p.slice(cut + 1);
    if (!name) return '';
    const parent = p.slice(0, cut) || '\\';
    return folders.get(folderIconKey(parent))?.get(name.toLowerCase()) ?? '';
  }

  function readFolderIconTarget(path) {
    return service.GetDirIconTarget(path);
  }

  async function saveFolderIcon(path, value) {
    await service.SetDirIcon(path, value);
    const p = String(path ?? '').replace(/\//g, '\\').replace(/\\+$/, '');
    const cut = p.lastIndexOf('\\');
    if (cut >= 0) await loadFolderIcons(p.slice(0, cut) || '\\');
  }

  // A value chosen in the dialog as a data URL: data URLs as they are, SVG source encoded, a file
  // path read (at most PICTURE_LIMIT bytes) and typed by its extension; '' when unusable.
  async function iconValueToDataURL(value) {
    const v = String(value ?? '').trim();
    if (!v) return '';
    if (v.startsWith('data:')) return v;
    if (v.startsWith('<')) return svgDataURL(v);
    let content;
    try {
      content = await service.ReadFileBase64(v, PICTURE_LIMIT + 1);
    } catch {
      return '';
    }
    content = typeof content === 'string' ? content.replace(/^data:[^,]*,/, '') : '';
    if (!content || decodedLength(content) > PICTURE_LIMIT) return '';
    const dot = v.lastIndexOf('.');
    const ext = dot >= 0 ? v.slice(dot + 1).toLowerCase() : '';
    return `data:${MIME_BY_EXTENSION[ext] ?? 'image/png'};base64,${content}`;
  }

  return {
    revision, currentFolderWritable, loadFolderIcons, checkFolderIconWritable, writableKnown, iconBlockedReason,
    customFolderIcon,
    readFolderIconTarget, saveFolderIcon, iconValueToDataURL,
    folderCount: () => folders.size,
  };
}

export const dirIconStore = createDirIconStore();

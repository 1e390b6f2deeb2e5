// Files and folders dropped from other programs on a folder of the page. The browser gives the
// page their contents, not their paths: the entries are walked here and handed to the native side
// piece by piece into a staging folder; the native side then sends "extFilesDropped" with the
// staged items, which are copied into the folder as any dropped files are (conflict questions,
// progress, cancel), and the staging folder is released afterwards.
import { DropUploadBegin, DropUploadDir, DropUploadFinish, DropUploadRelease, DropUploadWrite } from '../gen/fileService.js';

const CHUNK = 512 * 1024; // raw bytes per call

// Whether a drag carries files from outside the page.
export function carriesOutsideFiles(ev) {
  const types = ev?.dataTransfer?.types;
  return !!types && Array.from(types).includes('Files');
}

// The dropped entries, taken while the drop event lasts (the browser empties the list afterwards).
export function takeDropped(dataTransfer) {
  const out = [];
  const items = Array.from(dataTransfer?.items ?? []);
  for (const item of items) {
    if (item.kind !== 'file') continue;
    // Folders only come as entries; a file is taken as it is (its entry may not be readable
    // once the event is over).
    const entry = typeof item.webkitGetAsEntry === 'function' ? item.webkitGetAsEntry() : null;
    if (entry?.isDirectory) {
      out.push({ entry });
      continue;
    }
    const file = item.getAsFile();
    if (file) out.push({ file });
  }
  if (!out.length) for (const file of Array.from(dataTransfer?.files ?? [])) out.push({ file });
  return out;
}

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}
function fileOf(entry) {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

// Every folder and file below the dropped items, as {rel, dir} and {rel, file}.
async function walk(dropped) {
  const list = [];
  async function visit(entry, rel) {
    if (entry.isDirectory) {
      list.push({ rel, dir: true });
      const reader = entry.createReader();
      for (;;) {
        const batch = await readEntries(reader);
        if (!batch.length) break;
        for (const child of batch) await visit(child, `${rel}/${child.name}`);
      }
    } else if (entry.isFile) {
      list.push({ rel, file: await fileOf(entry) });
    }
  }
  for (const d of dropped) {
    if (d.entry) await visit(d.entry, d.entry.name);
    else list.push({ rel: d.file.name, file: d.file });
  }
  return list;
}

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// Hands the dropped items to the native side for the folder `dir`. Resolves when they are staged
// (the copy itself follows through "extFilesDropped"); rejects with the native error.
export async function uploadDropped(dir, dropped) {
  if (!dir || !dropped.length) return;
  const items = await walk(dropped);
  if (!items.length) return;
  const token = await DropUploadBegin(dir);
  try {
    const times = [];
    for (const it of items) {
      if (it.dir) {
        await DropUploadDir(token, it.rel);
        continue;
      }
      const size = it.file.size;
      let offset = 0;
      do {
        const part = it.file.slice(offset, offset + CHUNK);
        await DropUploadWrite(token, it.rel, offset, base64Of(await part.arrayBuffer()));
        offset += CHUNK;
      } while (offset < size);
      if (it.file.lastModified) times.push({ path: it.rel, modified: it.file.lastModified });
    }
    await DropUploadFinish(token, JSON.stringify(times));
  } catch (e) {
    DropUploadRelease(token).catch(() => {});
    throw e;
  }
}

export function releaseStaging(token) {
  if (token) DropUploadRelease(token).catch(() => {});
}

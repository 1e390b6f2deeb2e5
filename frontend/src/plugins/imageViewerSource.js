// Where the image viewer's picture comes from. A picture the browser decodes by itself, on a
// drive of this machine, comes straight from its file: the loopback media server serves it by its
// path under a picture key, so its bytes never cross the bridge as Base64 (for a large photo that
// costs more than the decode). The page forms that address itself from the key's address base, which it
// asks for ahead: the first picture then costs one request to the server, not an address call and
// then the file. The key slides for 30 minutes of disuse on the server; one unused for 20 minutes,
// or one the server refused, is asked for anew. Files the server does not open (on shares, whose
// opening would send the user's credentials out, inside archives, on devices) come through the
// program's own read as a data URL, and other formats through the codec plug-ins.
//
// A picture is decoded before the stage shows it. Shown at once, a large photo is decoded twice,
// scaled for the fitted drawing and at full size for whoever asks the element for its decode,
// one after the other (the second waits for the first), and drawn well after it counts as
// decoded; decoded first, the fitted drawing is scaled down from that one decode.
import { GetCodecImage, GetImageThumb, GetPictureAddressBase } from '../gen/fileService.js';
import { PICTURE_EXTS, extensionOf } from '../infopane/preview.js';
import { isDrivePath } from '../shared/paths.js';
import { storedPluginDir } from './actionStore.js';

const PICTURE_KEY_FRESH_MS = 20 * 60 * 1000;

// `calls`: {pictureBase(), decode(url) -> whether it decoded, imageThumb(path), codecImage(path)};
// `now` is the clock of the key's freshness.
export function createPictureSource(calls, now = () => Date.now()) {
  let base = '';
  let usedAt = 0;
  let asking = null;
  let loads = 0;

  function keyBase() {
    if (base && now() - usedAt < PICTURE_KEY_FRESH_MS) return base;
    asking ||= Promise.resolve()
      .then(() => calls.pictureBase())
      .then((b) => { base = String(b ?? ''); usedAt = now(); return base; }, () => '')
      .finally(() => { asking = null; });
    return asking;
  }

  const direct = (path) => PICTURE_EXTS.has(extensionOf(path)) && isDrivePath(path);

  return {
    // Asks for the key ahead of the first picture.
    prepare() {
      void keyBase();
    },
    // The decoded address of the picture at `path`, or '' when nothing can show it (or the viewer
    // moved on: `current()` answers false). A failure of the program's read is thrown.
    async load(path, current) {
      if (direct(path)) {
        const b = await keyBase();
        if (b && current()) {
          usedAt = now();
          // Each load's address is new ("n"), as the file may have changed since (written back
          // turned, say): the same address would give the document's picture from before.
          const url = `${b}${encodeURIComponent(path)}&n=${++loads}`;
          if (await calls.decode(url)) return url;
          if (base === b) base = '';
        }
      }
      if (!current()) return '';
      let data = await calls.imageThumb(path);
      if (!data) {
        try { data = await calls.codecImage(path); } catch { data = ''; }
      }
      if (typeof data !== 'string' || !data) return '';
      // A data URL that does not decode is left to the stage's element to show as it can.
      await calls.decode(data);
      return data;
    },
  };
}

// Whether the browser decoded the picture at `url` (off the page's main thread). The element the
// stage then shows for the same address and cross-origin mode takes the loaded and decoded
// picture from the document's images, without a second request.
export async function decodePicture(url) {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = url;
  try {
    await img.decode();
    return true;
  } catch {
    return false;
  }
}

// The viewer's source on the program's own calls.
export function createViewerPictureSource() {
  return createPictureSource({
    pictureBase: () => GetPictureAddressBase(),
    decode: decodePicture,
    imageThumb: (p) => GetImageThumb(p),
    codecImage: (p) => GetCodecImage(p, storedPluginDir()),
  });
}

// Where the image viewer's picture comes from. A picture the browser decodes by itself comes
// straight from its file: the loopback media server serves it behind a media file address, so
// its bytes never cross the bridge as Base64 (for a large photo that costs more than the decode).
// The address is given back as soon as the viewer moves on or closes, and the server refuses it
// from then on. Files the server cannot reach (inside archives, on devices) come through the
// program's own read as a data URL, and other formats through the codec plug-ins.
//
// A picture is decoded before the stage shows it. Shown at once, a large photo is decoded twice,
// scaled for the fitted drawing and at full size for whoever asks the element for its decode,
// one after the other (the second waits for the first), and drawn well after it counts as
// decoded; decoded first, the fitted drawing is scaled down from that one decode.
import { PICTURE_EXTS, extensionOf } from '../infopane/preview.js';

// `calls`: {streamUrl(path), releaseStreamUrl(url), imageThumb(path), codecImage(path)}.
export function createPictureSource(calls) {
  let held = '';

  const giveBack = (url) => {
    if (url) Promise.resolve().then(() => calls.releaseStreamUrl(url)).catch(() => {});
  };

  async function direct(path) {
    if (!PICTURE_EXTS.has(extensionOf(path))) return '';
    try {
      return String((await calls.streamUrl(path)) ?? '');
    } catch {
      return '';
    }
  }

  return {
    // Gives back the address of the picture shown now.
    release() {
      const url = held;
      held = '';
      giveBack(url);
    },
    // The address of the picture at `path`, or '' when nothing can show it. `current()` answers
    // false once the viewer moved on: an address issued meanwhile is given back at once. A
    // failure of the program's read is thrown.
    async load(path, current) {
      this.release();
      const url = await direct(path);
      if (url) {
        if (!current()) {
          giveBack(url);
          return '';
        }
        held = url;
        return url;
      }
      let data = await calls.imageThumb(path);
      if (!data) {
        try { data = await calls.codecImage(path); } catch { data = ''; }
      }
      return typeof data === 'string' ? data : '';
    },
  };
}

// Resolves once the browser decoded the picture at `url` (off the page's main thread), or could
// not: a picture that fails to decode is left to the stage's element to show as it can. The
// element the stage then shows for the same address and cross-origin mode takes the loaded and
// decoded picture from the document's images, without a second request.
export async function decodePicture(url) {
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.src = url;
  try {
    await img.decode();
  } catch {
    // shown undecoded
  }
}

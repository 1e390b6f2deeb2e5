// What the window around the page can do, as the window shell reports it. A browser window beside
// the program draws its own frame (its own close button never reaches the page) and never brings
// the system's drags and drops to the page; an embedded web view does both. Asked once per page;
// until the answer is there, and when the call fails, the page works within a browser window's
// limits, which hold everywhere.
import { reactive } from 'vue';
import { SurfaceCapabilities } from '../gen/fileService.js';

const caps = reactive({ frameless: false, alwaysOnTop: false, hide: false, minimise: false, nativeDrops: false });
let asked = null;

export function loadSurfaceCapabilities() {
  if (!asked) {
    asked = (async () => {
      try {
        const r = await SurfaceCapabilities();
        if (r && typeof r === 'object') for (const k of Object.keys(caps)) caps[k] = r[k] === true;
      } catch {
        // the limits of a browser window stay
      }
      return caps;
    })();
  }
  return asked;
}

export const surfaceCapabilities = () => caps;

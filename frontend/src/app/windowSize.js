// The main window's size as the switch "关闭软件时保存窗口大小" keeps it. In a frameless window the
// page is the whole window, so its inner size is the window's size. A browser window adds its own
// frame and is opened at the stored size as its outer size, so there the outer size is the one to
// keep (the inner one would shrink the window by its frame at every start). The browser window's own
// close button never reaches the page: there the size is also kept each time it settles after a
// change, not only when the page's own close button is used.
import { SaveWindowSize } from '../gen/fileService.js';
import { systemSettings } from './systemSettings.js';
import { surfaceCapabilities } from '../shared/surface.js';

export const SETTLE_MS = 800;

export function windowSize(win = window) {
  if (surfaceCapabilities().frameless) return { width: Math.round(win.innerWidth), height: Math.round(win.innerHeight) };
  return { width: Math.round(win.outerWidth || win.innerWidth), height: Math.round(win.outerHeight || win.innerHeight) };
}

// Answers the function that stops it.
export function startWindowSizeSaving({ win = window, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let timer = null;
  let kept = '';
  const keep = async () => {
    timer = null;
    if (surfaceCapabilities().frameless || !systemSettings.saveWindowSize) return;
    const { width, height } = windowSize(win);
    const key = `${width}x${height}`;
    if (key === kept || !width || !height) return;
    try {
      await SaveWindowSize(width, height);
      kept = key;
    } catch {
      // kept at the next change, or by the page's close button
    }
  };
  const onResize = () => {
    if (timer != null) clearTimer(timer);
    timer = setTimer(keep, SETTLE_MS);
  };
  win.addEventListener('resize', onResize);
  return () => {
    win.removeEventListener('resize', onResize);
    if (timer != null) clearTimer(timer);
  };
}

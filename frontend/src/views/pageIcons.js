// Puts the system icons into the page: the icon component of the panes, the page icon cache
// behind the rebuild command, the better-icon event of the native side, and whether system icons
// are used at all.
import { markRaw } from 'vue';
import { SysIconCapable } from '../gen/fileService.js';
import { onNativeEvent } from '../panes/nativeEvents.js';
import { iconLoader } from '../shared/iconLoader.js';
import SysIcon from './SysIcon.vue';

export function connectPageIcons({ setPaneHook, frameHooks, loader = iconLoader }) {
  setPaneHook('shellIconComponent', markRaw(SysIcon));
  frameHooks.clearPageIconCaches = () => loader.clearPageIconCache();
  return onNativeEvent('netIconReady', (payload) => loader.onNetIconReady(payload));
}

// SysIconCapable at start-up; a failed call turns system icons off.
export async function loadSysIconCapable(loader = iconLoader) {
  try {
    loader.setSysIconsEnabled(await SysIconCapable());
  } catch {
    loader.setSysIconsEnabled(false);
  }
}

// Puts the system icons into the page: the icon component of the panes (offered in `shellIcon`),
// the better-icon event of the native side, and whether system icons are used at all.
import { markRaw } from 'vue';
import { SysIconCapable } from '../gen/fileService.js';
import { onNativeEvent } from '../panes/nativeEvents.js';
import { iconLoader } from '../shared/iconLoader.js';
import SysIcon from './SysIcon.vue';

// Answers the function that takes them out again.
export function connectPageIcons({ shellIcon, loader = iconLoader }) {
  const unbind = shellIcon.offer(markRaw(SysIcon));
  const off = onNativeEvent('netIconReady', (payload) => loader.onNetIconReady(payload));
  return () => {
    unbind();
    off();
  };
}

// SysIconCapable at start-up; a failed call turns system icons off.
export async function loadSysIconCapable(loader = iconLoader) {
  try {
    loader.setSysIconsEnabled(await SysIconCapable());
  } catch {
    loader.setSysIconsEnabled(false);
  }
}

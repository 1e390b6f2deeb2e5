// The version information the About page shows, read afresh whenever the page is chosen.
import { reactive } from 'vue';
import { GetVersionInfo } from '../gen/fileService.js';

export const aboutState = reactive({ info: null, error: '' });

export async function loadVersionInfo() {
  try {
    aboutState.info = (await GetVersionInfo()) ?? null;
    aboutState.error = '';
  } catch (e) {
    aboutState.info = null;
    aboutState.error = String(e?.message ?? e ?? '');
  }
}

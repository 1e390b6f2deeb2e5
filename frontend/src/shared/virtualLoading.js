// Listings of virtual shell folders (the Network folder and the like) can hang on a
// network enumeration; a new load first asks the native side to cancel it.
import { reactive } from 'vue';
import { CancelNetworkEnumerate } from '../gen/fileService.js';

export const virtualLoading = reactive({ loading: 0 });

export function beginVirtualLoad() {
  virtualLoading.loading++;
}

export function endVirtualLoad() {
  if (virtualLoading.loading > 0) virtualLoading.loading--;
}

// Called when any load starts; a failure of the cancel call changes nothing.
export async function cancelEnumerationIfBusy() {
  if (virtualLoading.loading <= 0) return false;
  try {
    await CancelNetworkEnumerate();
  } catch {
    // the load goes on regardless
  }
  return true;
}

// The pinned items the sidebar and the home view show: the pins store's items minus the
// standard folders the user hid (pinned ones always stay).
import { computed } from 'vue';
import { pinsStore } from '../sidebar/pinsStore.js';
import { hiddenSidebarNames } from './frameState.js';

export const shownPins = computed(() => {
  const hidden = new Set(hiddenSidebarNames());
  return pinsStore.state.items.filter((p) => p?.pinned || !hidden.has(p?.name));
});

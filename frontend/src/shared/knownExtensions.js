// The extensions Windows knows as registered file types (lower case, no dot),
// fetched once; a failed fetch is forgotten so that the next use asks again.
import { shallowRef } from 'vue';
import { GetKnownExtensions } from '../gen/fileService.js';

export const knownExtensions = shallowRef(new Set());

let state = 'idle'; // idle | loading | loaded
let inFlight = null;

export function loadKnownExtensions() {
  if (state === 'loaded') return Promise.resolve(knownExtensions.value);
  if (inFlight) return inFlight;
  state = 'loading';
  inFlight = (async () => {
    try {
      const list = await GetKnownExtensions();
      knownExtensions.value = new Set((Array.isArray(list) ? list : []).map((e) => String(e).toLowerCase()));
      state = 'loaded';
    } catch {
      state = 'idle';
    } finally {
      inFlight = null;
    }
    return knownExtensions.value;
  })();
  return inFlight;
}

// Starts the fetch when none has succeeded yet; the set fills in reactively.
export function knownExtensionSet() {
  if (state === 'idle') loadKnownExtensions();
  return knownExtensions.value;
}

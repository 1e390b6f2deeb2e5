// What one part of the page offers to others only while that part is there: a component while it
// is mounted, the plug-in links while the main page runs. `createOffer()` makes the place of one
// such need. The offering part puts its function (or component) there with `offer(value)`; the
// offer ends with the scope that made it (the component's or any effect scope's end) or when the
// function `offer` answered is called. A newer offer covers an older one until it ends. `current()`
// answers the newest value, or null while nothing is offered, and the reader does without.
//
// A reader sees the offer of the moment it reads: offers are not reactive, so a computed value or a
// drawn component keeps what it found until it is evaluated again for another reason (the
// sidebar's first icons, drawn before the page's start offers the icon component, keep their
// built-in symbols).
import { getCurrentScope, onScopeDispose } from 'vue';

/**
 * @template T
 * @typedef {{ offer(value: T): () => void, current(): T | null }} Offer
 */

/**
 * @template T
 * @returns {Offer<T>}
 */
export function createOffer() {
  let offers = []; // { value }, newest last
  return Object.freeze({
    offer(value) {
      const held = { value };
      offers = [...offers, held];
      let ended = false;
      const end = () => {
        if (ended) return;
        ended = true;
        offers = offers.filter((o) => o !== held);
      };
      if (getCurrentScope()) onScopeDispose(end);
      return end;
    },
    current() {
      return offers.length ? offers[offers.length - 1].value : null;
    },
  });
}

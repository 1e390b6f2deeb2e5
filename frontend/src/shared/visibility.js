// One shared intersection observer (root margin 200 px) for the lazy icons: a component hands
// over its element and a callback that runs once when the element comes near the visible area.
const callbacks = new WeakMap();
let observer = null;

function sharedObserver() {
  if (observer) return observer;
  observer = new IntersectionObserver((records) => {
    for (const r of records) {
      if (!r.isIntersecting) continue;
      const fn = callbacks.get(r.target);
      observer.unobserve(r.target);
      callbacks.delete(r.target);
      if (fn) fn();
    }
  }, { rootMargin: '200px' });
  return observer;
}

export const canObserveVisibility = () => typeof IntersectionObserver === 'function';

// Returns the function that stops watching.
export function whenNearlyVisible(el, fn) {
  const o = sharedObserver();
  callbacks.set(el, fn);
  o.observe(el);
  return () => {
    callbacks.delete(el);
    o.unobserve(el);
  };
}

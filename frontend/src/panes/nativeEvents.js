// Subscription to the native side's named events through the page runtime. Without a
// runtime (tests, a page opened outside the program) the subscription does nothing.

// The callback gets the event's payload: the object's data field, or the object itself.
export function onNativeEvent(name, callback) {
  const runtime = globalThis.window?.tarvok;
  if (!runtime || typeof runtime.on !== 'function') return () => {};
  const off = runtime.on(name, (event) => {
    callback(event && typeof event === 'object' && 'data' in event ? event.data : event);
  });
  return typeof off === 'function' ? off : () => {};
}

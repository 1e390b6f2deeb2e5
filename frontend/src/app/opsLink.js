// The progress overlay of file operations, when the operation stores are on the page.
// The stores are looked up by file so that the frame works (without overlay) before they land.
const found = import.meta.glob('../ops/opCoordination.js', { eager: true });
const coordination = Object.values(found)[0] ?? null;

export function startOpProgress(op, total) {
  if (coordination?.startOpProgress) coordination.startOpProgress(op, total);
}

export function refreshFileOpState() {
  return coordination?.refreshFileOpState ? coordination.refreshFileOpState() : Promise.resolve();
}

export function installOpWindowListeners() {
  return coordination?.installOpWindowListeners ? coordination.installOpWindowListeners() : () => {};
}

export const opCoordination = coordination;

// Plain text to the system clipboard through the browser.
export async function writeClipboardText(text) {
  const clip = globalThis.navigator?.clipboard;
  if (!clip || typeof clip.writeText !== 'function') throw new Error('剪贴板不可用');
  await clip.writeText(text);
}

// The browser-command guard of every page of the window shell: the main origin's pages get it with
// the page runtime, and the plug-in origin's pages (plug-in windows and frames) get it as
// "/__tarvok/keys.js", which the page server puts at the start of each plug-in page.
(function () {
  'use strict';
  if (window.__tarvokKeys) return;
  Object.defineProperty(window, '__tarvokKeys', { value: true });

  // ---- the browser's own commands ------------------------------------------------------
  // The page is the whole window, with no browser around it: a key that the browser would take
  // for a command of its own (a new, private or history window, downloads, print, the page
  // source, developer tools, zoom, reload, find, save, full screen ...) must not act on it. The
  // key still reaches every handler of the page, which runs its own shortcuts as before (this one
  // listens first and only cancels the browser's default action); the editing keys of text
  // fields keep theirs. A zoom by Ctrl and the wheel (or a pinch of a touch pad) is cancelled
  // the same way.
  var EDIT_KEYS = 'acvxyz'; // select all, copy, paste, cut, redo, undo
  var EDIT_KEYS_SHIFTED = 'vz'; // paste as plain text, redo

  function browserCommandKey(ev) {
    if (ev.metaKey || ev.isComposing) return false;
    var key = String(ev.key || '');
    if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) {
      if (key === 'F4' && ev.altKey && !ev.ctrlKey) return false; // the system's close of the window
      if (key === 'F10' && ev.shiftKey && !ev.ctrlKey && !ev.altKey) return false; // the menu key
      return true;
    }
    if (key === 'Escape') return ev.shiftKey && !ev.ctrlKey && !ev.altKey; // the task manager
    if (ev.ctrlKey && ev.altKey) return false; // AltGr on many keyboards: characters
    if (ev.ctrlKey) {
      if (key.length !== 1) return key === 'Tab' || key === 'PageUp' || key === 'PageDown' || (key === 'Delete' && ev.shiftKey);
      // The browser takes the key at its place on the keyboard, whatever the layout writes there.
      var letter = /^Key[A-Z]$/.test(ev.code || '') ? ev.code.charAt(3).toLowerCase() : key.toLowerCase();
      return (ev.shiftKey ? EDIT_KEYS_SHIFTED : EDIT_KEYS).indexOf(letter) < 0;
    }
    if (ev.altKey) return (key.length === 1 && key !== ' ') || key === 'Home' || key === 'ArrowLeft' || key === 'ArrowRight';
    return false;
  }
  window.addEventListener('keydown', function (ev) {
    if (browserCommandKey(ev)) ev.preventDefault();
  }, true);
  window.addEventListener('wheel', function (ev) {
    if (ev.ctrlKey) ev.preventDefault();
  }, { capture: true, passive: false });
})();

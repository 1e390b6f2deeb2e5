// Width of the sidebar: stored under "tarvok.sidebar.w", limited by the window's width.
import { readKey, writeKey } from '../shared/storage.js';

export const SIDEBAR_WIDTH_KEY = 'tarvok.sidebar.w';
export const DEFAULT_WIDTH = 250;
export const MIN_WIDTH = 180;
export const MAX_WIDTH = 480;
export const COLLAPSED_WIDTH = 56;
// Room the panes keep beside the sidebar.
const PANES_ROOM = 320;

// The stored width as a number: anything unreadable or outside 180..480 gives 250.
export function storedWidth(text = readKey(SIDEBAR_WIDTH_KEY)) {
  const v = text === null || text === undefined || String(text).trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(v) || v < MIN_WIDTH || v > MAX_WIDTH) return DEFAULT_WIDTH;
  return v;
}

// The largest width the window allows: 480, but not more than the window width minus 320.
export function maxWidth(windowWidth) {
  const room = Number.isFinite(windowWidth) ? windowWidth - PANES_ROOM : MAX_WIDTH;
  return Math.min(MAX_WIDTH, room);
}

// A width limited to 180 and the window's maximum (never below 180).
export function limitWidth(width, windowWidth) {
  return Math.max(MIN_WIDTH, Math.min(Math.round(width), maxWidth(windowWidth)));
}

export function initialWidth(windowWidth, text = readKey(SIDEBAR_WIDTH_KEY)) {
  return limitWidth(storedWidth(text), windowWidth);
}

// Writing failures are ignored: the width then lasts only while the page lives.
export function saveWidth(width) {
  writeKey(SIDEBAR_WIDTH_KEY, String(Math.round(width)));
}

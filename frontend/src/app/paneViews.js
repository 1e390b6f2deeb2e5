// The file view component of each shown pane, for the keyboard's arrow keys and type-ahead.
import { frameEnv } from './frameEnv.js';

const views = new Map();

export function registerPaneView(pane, getView) {
  views.set(pane, getView);
  return () => { if (views.get(pane) === getView) views.delete(pane); };
}

frameEnv.viewOf = (pane) => views.get(pane)?.() ?? null;

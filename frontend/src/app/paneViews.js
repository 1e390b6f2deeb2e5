// The file view component of each shown pane, for the keyboard's arrow keys and type-ahead.

const views = new Map();

export function registerPaneView(pane, getView) {
  views.set(pane, getView);
  return () => { if (views.get(pane) === getView) views.delete(pane); };
}

// The pane's file view component (navStep, scrollToIndex, focus), or null.
export function viewOf(pane) {
  return views.get(pane)?.() ?? null;
}

// What the frame's components tell the keyboard and the commands: the search box, the views
// of the panes, and which overlays are open. Filled by the components while they are mounted.
export const frameEnv = {
  // () => void: focuses and selects the search box.
  focusSearch: null,
  // (pane) => the pane's file view component (navStep, scrollToIndex, focus), or null.
  viewOf: null,
  // () => true while a modal, panel, dialog or the context menu covers the panes.
  overlayOpen: () => false,
  // Closes the context menu and the display panel.
  closeOverlays: () => {},
};

// The main window's key handler. The checks run in a fixed order and the first that acts ends
// the handling, so a shortcut is only reached in the step of its modifier class.
import { typeAheadFinder } from '../views/typeAhead.js';
import { eventCombo, matches, pluginActionFor } from './shortcuts.js';
import { SHORTCUT_ACTIONS } from './commands.js';
import { activePane, activeTab } from './tabs.js';
import { overlayOpen } from '../shared/pageNeeds.js';
import { viewOf } from './paneViews.js';
import { answerConfirm, isConfirmOpen } from './deleteConfirm.js';

const typeAhead = typeAheadFinder();

export function isTextField(el) {
  if (!el || typeof el.closest !== 'function') return false;
  return !!el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

const ARROWS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };

function firstMatch(ids, combo) {
  return ids.find((id) => matches(id, combo)) ?? null;
}

function run(ev, id) {
  ev.preventDefault();
  SHORTCUT_ACTIONS[id]();
  return id;
}

// Answers the id (or a word for the step) that acted, null when nothing did.
export function handleKeyDown(ev) {
  const combo = eventCombo(ev);
  if (!combo) return null;
  const inText = isTextField(ev.target);
  const pane = activePane();
  const tab = activeTab();
  let id;

  if (ev.ctrlKey && !ev.altKey) {
    id = firstMatch(['tab.new', 'tab.close', 'tab.prev', 'tab.next', 'view.search'], combo);
    if (id) return run(ev, id);
    if (!inText) {
      id = firstMatch(['file.cut', 'file.copy', 'file.paste', 'file.selectAll', 'file.undo'], combo);
      if (id) return run(ev, id);
    }
  }
  if (!inText) {
    const action = pluginActionFor(combo);
    if (action) {
      ev.preventDefault();
      action();
      return 'plugin';
    }
  }
  if (tab && tab.views.length > 1 && !inText) {
    id = firstMatch(['pane.moveTo', 'pane.copyTo', 'pane.newFolder', 'pane.copyPath'], combo);
    if (id) return run(ev, id);
  }
  if (ev.altKey && !ev.ctrlKey && pane) {
    if (matches('view.back', combo) && pane.canBack()) return run(ev, 'view.back');
    if (matches('view.forward', combo) && pane.canForward()) return run(ev, 'view.forward');
  }
  if (isConfirmOpen()) {
    ev.preventDefault();
    if (ev.key === 'Enter') answerConfirm(true);
    else if (ev.key === 'Escape') answerConfirm(false);
    return 'confirm';
  }
  if (pane && pane.state.deleteTargets.length) {
    ev.preventDefault();
    if (ev.key === 'Enter') pane.confirmDelete();
    else if (ev.key === 'Escape') pane.cancelDelete();
    return 'confirm';
  }
  if (ev.ctrlKey || ev.metaKey || inText || !pane) return null;

  const arrow = ARROWS[ev.key];
  if (arrow && !ev.altKey) {
    if (overlayOpen.current()?.() || pane.state.renaming || pane.state.viewMode === 'columns') return null;
    ev.preventDefault();
    viewOf(pane)?.navStep(arrow, ev.shiftKey);
    return 'arrow';
  }
  id = firstMatch(['view.refresh', 'view.up', 'view.cancel', 'file.open', 'file.purge', 'file.delete', 'file.rename'], combo);
  if (id === 'file.open' && ev.target?.closest?.('button')) id = null;
  if (id) return run(ev, id);

  if (!ev.altKey && /^[\p{L}\p{N}]$/u.test(ev.key) && !pane.isHome()) {
    typeAhead.press(ev.key, pane, (i) => viewOf(pane)?.scrollToIndex(i));
    return 'typeahead';
  }
  return null;
}

// Mouse buttons 4 and 5 go back and forward in the active pane.
export function handleMouseButton(ev) {
  const pane = activePane();
  if (!pane) return false;
  if (ev.button === 3 && pane.canBack()) { ev.preventDefault(); pane.goBack(); return true; }
  if (ev.button === 4 && pane.canForward()) { ev.preventDefault(); pane.goForward(); return true; }
  return false;
}

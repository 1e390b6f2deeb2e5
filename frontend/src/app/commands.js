// The page actions of the keyboard shortcuts, by id: the window's key handler and the
// "shortcut" event of system-wide hotkeys run the same functions.
import { toast } from '../panes/toast.js';
import { activePane, activeTab, activeTabIndex, closeTab, cycleTab, openTab } from './tabs.js';
import { deleteQuestion, searchFocus } from '../shared/pageNeeds.js';
import { undoStore } from '../undo/undoStore.js';
import { pageClipboard } from './clipboardStore.js';
import { paneAction } from './paneActions.js';
import { closeOtherMenus } from './popups.js';

const withPane = (fn) => () => {
  const pane = activePane();
  if (pane) return fn(pane);
};


function cancel(pane) {
  closeOtherMenus('');
  pane.cancelDelete();
  pane.state.propsDialog = null;
  pane.clearSelection();
  pane.state.query = '';
}

function requestDelete(pane, mode) {
  const targets = pane.selectedEntries();
  if (!targets.length) return;
  const confirmDelete = deleteQuestion.current();
  if (confirmDelete) confirmDelete(targets, mode, pane);
  else pane.requestDelete(null, mode);
}

export const SHORTCUT_ACTIONS = {
  'tab.new': () => openTab(),
  'tab.close': () => closeTab(activeTabIndex.value),
  'tab.next': () => cycleTab(1),
  'tab.prev': () => cycleTab(-1),
  'view.refresh': withPane((pane) => paneAction('refresh', pane, toast)),
  'view.search': () => searchFocus.current()?.(),
  'view.back': withPane((pane) => pane.canBack() && pane.goBack()),
  'view.forward': withPane((pane) => pane.canForward() && pane.goForward()),
  'view.up': withPane((pane) => pane.goUp()),
  'view.cancel': withPane(cancel),
  'pane.moveTo': withPane((pane) => paneAction('moveto', pane, toast)),
  'pane.copyTo': withPane((pane) => paneAction('copyto', pane, toast)),
  'pane.newFolder': withPane((pane) => paneAction('newfolder', pane, toast)),
  'pane.copyPath': withPane((pane) => paneAction('copypath', pane, toast)),
  'file.copy': withPane((pane) => {
    const paths = pane.selectedEntries().map((e) => e.path);
    if (paths.length) pageClipboard.copy(paths);
  }),
  'file.cut': withPane((pane) => {
    const paths = pane.selectedEntries().map((e) => e.path);
    if (paths.length) pageClipboard.cut(paths);
  }),
  'file.paste': withPane((pane) => !pane.isHome() && pageClipboard.paste(pane)),
  'file.selectAll': withPane((pane) => pane.selectAll()),
  'file.open': withPane((pane) => {
    const entry = pane.primarySelected();
    if (entry) return pane.openEntry(entry);
  }),
  'file.rename': withPane((pane) => pane.startRename(pane.primarySelected())),
  'file.delete': withPane((pane) => requestDelete(pane, 'recycle')),
  'file.purge': withPane((pane) => requestDelete(pane, 'purge')),
  'file.undo': () => undoStore.undoLast(),
};

// Ids the "shortcut" event of system-wide hotkeys may run.
export const GLOBAL_SHORTCUT_IDS = Object.freeze([
  'tab.new', 'tab.close', 'tab.next', 'tab.prev', 'view.refresh', 'view.search', 'view.back', 'view.forward',
  'view.up', 'view.cancel', 'pane.copyPath', 'file.copy', 'file.cut', 'file.paste', 'file.selectAll',
  'file.open', 'file.rename', 'file.delete', 'file.purge', 'file.undo',
]);


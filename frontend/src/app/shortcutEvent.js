// The "shortcut" event of system-wide hotkeys: the page action of that id, the plug-in action,
// or a toast that the id has no action yet.
import { toast } from '../panes/toast.js';
import { SHORTCUT_ACTIONS, GLOBAL_SHORTCUT_IDS } from './commands.js';
import { currentCombo, pluginShortcutAction, shortcutAction } from './shortcuts.js';
import { activePane } from './tabs.js';

export function runShortcutEvent(payload) {
  const id = typeof payload === 'string' ? payload : String(payload?.id ?? '');
  if (!id) return false;
  const registered = pluginShortcutAction(id) ?? shortcutAction(id);
  if (registered) {
    registered();
    return true;
  }
  if (GLOBAL_SHORTCUT_IDS.includes(id)) {
    const pane = activePane();
    if (id === 'view.back' && !pane?.canBack()) return true;
    if (id === 'view.forward' && !pane?.canForward()) return true;
    SHORTCUT_ACTIONS[id]();
    return true;
  }
  toast(`快捷键 ${currentCombo(id) || id} 尚未接入动作`);
  return false;
}

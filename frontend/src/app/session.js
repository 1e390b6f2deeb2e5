// The page's tabs across restarts: "session.json" is written half a second after the tabs last
// changed, and at start-up the stored tabs come back when "restoreSession" is on. Stored
// folders are checked together, with a time limit on the native side, so one unreachable share
// can't hold up the start; a folder that is gone opens as the home view.
import { nextTick, watch } from 'vue';
import { LoadSession, PathsExist, SaveSession } from '../gen/fileService.js';
import { toast } from '../panes/toast.js';
import { systemSettings } from './systemSettings.js';
import { activeTabIndex, replaceTabs, tabFromPanes, tabList } from './tabs.js';

export const SESSION_SAVE_DELAY_MS = 500;

let restoring = false;

// The signature of the tab state: any change of it is a change worth saving.
export function sessionSignature(tabs = tabList, active = activeTabIndex.value) {
  const one = (t) => `${t.views.map((p) => p.currentPath()).join('¦')}#${t.activePane}@${t.splitDir}${t.splitRatio}${t.color ? `~${t.color}` : ''}`;
  return `${tabs.map(one).join('|')}!${active}`;
}

export function sessionState(tabs = tabList, active = activeTabIndex.value) {
  return {
    tabs: tabs.map((t) => ({
      paths: t.views.map((p) => p.currentPath()),
      activePane: t.activePane,
      splitDir: t.views.length > 1 ? t.splitDir : '',
      splitRatio: t.splitRatio,
      color: t.color || '',
    })),
    active,
  };
}

// Existence of each path, as one native check; a failed check counts every path as existing.
export async function pathsExist(paths) {
  try {
    const answer = await PathsExist(paths);
    if (Array.isArray(answer) && answer.length === paths.length) return answer.map((v) => v !== false);
  } catch {
    // counted as existing
  }
  return paths.map(() => true);
}

// Each stored pane list with its missing folders replaced by the home view; `lost` tells
// whether anything was replaced.
export async function keepExistingPaths(lists) {
  const all = lists.flatMap((paths) => paths);
  const exists = await pathsExist(all);
  let at = 0;
  let lost = false;
  const kept = lists.map((paths) => paths.map((p) => {
    const ok = exists[at++];
    if (!ok) lost = true;
    return ok ? p : '';
  }));
  return { kept, lost };
}

// `untouched`: the signature of the tabs as the start made them. Tabs that differ from it by the
// time the stored ones are read and checked were changed by the user meanwhile (a folder opened
// during a slow start): they stay, and the stored ones are not brought back over them. (The
// stored state may then even be that folder, saved by this very start half a second after it.)
export async function restoreSession(untouched = null) {
  if (!systemSettings.restoreSession) return false;
  try {
    const state = await LoadSession();
    const stored = Array.isArray(state?.tabs) ? state.tabs : [];
    if (!stored.length) return false;
    const lists = stored.map((t) => (Array.isArray(t?.paths) && t.paths.length ? t.paths.map((p) => String(p ?? '')) : ['']));
    const { kept, lost } = await keepExistingPaths(lists);
    if (untouched !== null && sessionSignature() !== untouched) return false;
    const tabs = stored.map((t, i) => tabFromPanes({ ...t, paths: kept[i] }));
    restoring = true;
    replaceTabs(tabs, Number(state.active) || 0);
    await nextTick();
    restoring = false;
    if (lost) toast('部分上次打开的目录已不存在，已打开主页');
    return true;
  } catch {
    restoring = false;
    return false;
  }
}

// Saves the tabs 500 ms after their last change; answers the stop function.
export function startSessionSaving() {
  let timer = null;
  const stop = watch(() => sessionSignature(), () => {
    if (restoring) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      SaveSession(sessionState()).catch(() => {});
    }, SESSION_SAVE_DELAY_MS);
  });
  return () => {
    stop();
    if (timer) clearTimeout(timer);
  };
}

// Mapping a network drive from the page and disconnecting one: the map-drive dialog's record and
// the offered letters, and the busy flags that keep a second request from starting while one runs
// (cleared by timers at the latest, 40 s for a mapping and 35 s for a disconnection, should the
// native call never answer).
import { reactive } from 'vue';
import {
  AvailableDriveLetters, DisconnectNetworkDrive, MapNetworkDrive, PickFolder,
} from '../gen/fileService.js';
import { errorText } from '../panes/errors.js';
import { toast as pageToast } from '../panes/toast.js';
import { shareRootOf } from '../shared/paths.js';

export { shareRootOf };

const MAP_BUSY_MS = 40000;
const DISCONNECT_BUSY_MS = 35000;

// hooks: closeCtxMenu(), reloadDrives(), leaveDriveTabs(letter): the page frame's, given at start-up.
export function createMapDriveStore({
  api = { AvailableDriveLetters, DisconnectNetworkDrive, MapNetworkDrive, PickFolder },
  toast = pageToast,
  // Called as plain functions: the browser's own refuse to run with another `this`.
  timers = { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id) },
} = {}) {
  const state = reactive({ dialog: null, letters: [], mapping: false, disconnecting: false });
  const hooks = { closeCtxMenu: () => {}, reloadDrives: async () => {}, leaveDriveTabs: () => {} };

  function connect(frameLinks) {
    Object.assign(hooks, frameLinks);
  }

  async function open(root) {
    hooks.closeCtxMenu();
    state.dialog = { folder: root, letter: '', persistent: true, useCred: false, user: '', pass: '' };
    const dialog = state.dialog;
    try {
      const letters = await api.AvailableDriveLetters();
      state.letters = Array.isArray(letters) ? letters : [];
    } catch {
      state.letters = [];
    }
    if (state.dialog === dialog && !dialog.letter && state.letters.length) dialog.letter = state.letters[0];
  }

  function close() {
    if (state.mapping) return;
    state.dialog = null;
  }

  async function browse() {
    const dialog = state.dialog;
    if (!dialog) return;
    try {
      const path = await api.PickFolder('选择要映射的网络文件夹');
      if (path && state.dialog === dialog) dialog.folder = path;
    } catch (e) {
      toast(errorText(e, '目录选择对话框不可用'));
    }
  }

  async function submit() {
    const d = state.dialog;
    if (!d || state.mapping) return;
    if (!d.letter) {
      toast('请选择驱动器号');
      return;
    }
    const folder = String(d.folder ?? '').trim();
    if (!shareRootOf(folder)) {
      toast('网络文件夹必须是 \\\\服务器\\共享 形式');
      return;
    }
    state.mapping = true;
    const timer = timers.setTimeout(() => { state.mapping = false; }, MAP_BUSY_MS);
    try {
      // Sent as typed: the native side checks the folder's own form (forward slashes included).
      await api.MapNetworkDrive(d.letter, folder, d.useCred ? d.user : '', d.useCred ? d.pass : '', !!d.persistent);
      if (state.dialog === d) state.dialog = null;
      toast(`已将 ${folder} 映射为 ${d.letter}:`);
      await hooks.reloadDrives();
    } catch (e) {
      toast(`映射失败：${errorText(e, '')}`);
    } finally {
      timers.clearTimeout(timer);
      state.mapping = false;
    }
  }

  async function disconnect(letter) {
    if (state.disconnecting) return;
    state.disconnecting = true;
    const timer = timers.setTimeout(() => { state.disconnecting = false; }, DISCONNECT_BUSY_MS);
    toast(`正在断开 ${letter}: …`);
    try {
      await api.DisconnectNetworkDrive(letter);
      hooks.leaveDriveTabs(letter);
      toast(`已断开 ${letter}: 的网络连接`);
      await hooks.reloadDrives();
    } catch (e) {
      toast(`断开连接失败：${errorText(e, '')}`);
    } finally {
      timers.clearTimeout(timer);
      state.disconnecting = false;
    }
  }

  return { state, connect, open, close, browse, submit, disconnect };
}

export const mapDriveStore = createMapDriveStore();

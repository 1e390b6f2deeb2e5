// The page's store of the system settings ("settings.json" on the native side), one reactive
// record shared by the settings pages. A change is stored here only after the native call
// succeeded, so the store never shows a setting that the document doesn't hold.
import { reactive } from 'vue';
import {
  GetDefaultFileManagerScopes,
  GetSystemSettings,
  HideMainWindow,
  QuitApp,
  SaveWindowSize,
  SetAutoCheckUpdate,
  SetAutoStart,
  SetCloseToTray,
  SetDefaultFileManagerScopes,
  SetRestoreSession,
  SetSaveWindowSize,
  SetShowWindowHotkey,
} from '../gen/fileService.js';

const initialValues = () => ({
  autoStart: false,
  saveWindowSize: true,
  closeToTray: false,
  autoCheckUpdate: true,
  restoreSession: true,
  defaultCorvane: false,
  defaultFmScopes: [],
  showWindowHotkey: '',
});

export const systemSettings = reactive(initialValues());

// Puts the store back to its values before loading (for a fresh page and for tests).
export function resetSystemSettings() {
  Object.assign(systemSettings, initialValues());
}

const flagKeys = ['autoStart', 'saveWindowSize', 'closeToTray', 'autoCheckUpdate', 'restoreSession'];

function applyDefaultFmState(state) {
  systemSettings.defaultCorvane = !!state?.enabled;
  systemSettings.defaultFmScopes = Array.isArray(state?.scopes) ? [...state.scopes] : [];
}

// Fills the store from the native side. Each of the two reads that fails leaves the values it
// would have filled as they were.
export async function loadSystemSettings() {
  try {
    const s = await GetSystemSettings();
    for (const key of flagKeys) {
      if (typeof s?.[key] === 'boolean') systemSettings[key] = s[key];
    }
    systemSettings.showWindowHotkey = typeof s?.showWindowHotkey === 'string' ? s.showWindowHotkey : '';
  } catch {
    // keep the values the store has
  }
  try {
    applyDefaultFmState(await GetDefaultFileManagerScopes());
  } catch {
    // keep the values the store has
  }
}

function toggle(call, key) {
  return async (on) => {
    const value = !!on;
    await call(value);
    systemSettings[key] = value;
  };
}

// Each toggle rejects with the native error (the caller shows it) and then leaves the store alone.
export const setAutoStart = toggle(SetAutoStart, 'autoStart');
export const setSaveWindowSize = toggle(SetSaveWindowSize, 'saveWindowSize');
export const setCloseToTray = toggle(SetCloseToTray, 'closeToTray');
export const setAutoCheckUpdate = toggle(SetAutoCheckUpdate, 'autoCheckUpdate');
export const setRestoreSession = toggle(SetRestoreSession, 'restoreSession');

// Registers or removes the program as default opener for the chosen scopes, then reads the
// state back; when that read fails, the store keeps what was asked for.
export async function setDefaultOpener(enabled, scopes) {
  const wanted = Array.isArray(scopes) ? [...scopes] : [];
  await SetDefaultFileManagerScopes(!!enabled, wanted);
  try {
    applyDefaultFmState(await GetDefaultFileManagerScopes());
  } catch {
    applyDefaultFmState({ enabled: !!enabled, scopes: wanted });
  }
}

// Sets the show-window hotkey: on exactly when a combination is given. The combination is kept
// in the store whatever the answer; the answer (false: the system refused the combination) is
// handed back for the hotkey page to explain.
export async function setShowWindowHotkey(combo) {
  const text = String(combo ?? '').trim();
  try {
    return await SetShowWindowHotkey(text !== '', text);
  } finally {
    systemSettings.showWindowHotkey = text;
  }
}

// Closing the main window from the page's title bar: remember the size (app/windowSize.js) when
// asked to, then hide in the notification area when closing to the tray, and quit otherwise (or
// when hiding failed).
export async function closeMainWindowFromPage(width, height) {
  if (systemSettings.saveWindowSize) {
    try {
      await SaveWindowSize(Math.round(width), Math.round(height));
    } catch {
      // a size that wasn't saved doesn't stop the close
    }
  }
  if (systemSettings.closeToTray) {
    try {
      await HideMainWindow();
      return;
    } catch {
      // fall through to quitting
    }
  }
  await QuitApp();
}

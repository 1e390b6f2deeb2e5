import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const store = await import('./systemSettings.js');
const { systemSettings } = store;

const initial = {
  autoStart: false,
  saveWindowSize: true,
  closeToTray: false,
  autoCheckUpdate: true,
  restoreSession: true,
  defaultCorvane: false,
  defaultFmScopes: [],
  showWindowHotkey: '',
};
const snapshot = () => JSON.parse(JSON.stringify(systemSettings));

beforeEach(() => {
  vi.clearAllMocks();
  for (const fn of Object.values(svc)) if (vi.isMockFunction(fn)) fn.mockImplementation(async () => null);
  store.resetSystemSettings();
});

describe('loading', () => {
  it('starts from the values before loading', () => {
    expect(snapshot()).toEqual(initial);
  });

  it('fills the fields from both reads', async () => {
    svc.GetSystemSettings.mockResolvedValue({
      autoStart: true, saveWindowSize: false, closeToTray: true, autoCheckUpdate: false, restoreSession: false,
      defaultFmScopes: null, winW: 900, winH: 600, showWindowHotkey: 'Ctrl+Alt+E',
    });
    svc.GetDefaultFileManagerScopes.mockResolvedValue({ enabled: true, scopes: ['dirs', 'pc'] });
    await store.loadSystemSettings();
    expect(snapshot()).toEqual({
      autoStart: true, saveWindowSize: false, closeToTray: true, autoCheckUpdate: false, restoreSession: false,
      defaultCorvane: true, defaultFmScopes: ['dirs', 'pc'], showWindowHotkey: 'Ctrl+Alt+E',
    });
  });

  it('keeps the values a failing read would have filled', async () => {
    systemSettings.showWindowHotkey = 'Ctrl+Q';
    svc.GetSystemSettings.mockRejectedValue(new Error('读取失败'));
    svc.GetDefaultFileManagerScopes.mockResolvedValue({ enabled: true, scopes: ['drives'] });
    await store.loadSystemSettings();
    expect(snapshot()).toEqual({ ...initial, showWindowHotkey: 'Ctrl+Q', defaultCorvane: true, defaultFmScopes: ['drives'] });

    svc.GetSystemSettings.mockResolvedValue({ closeToTray: true });  // no hotkey key: empty
    svc.GetDefaultFileManagerScopes.mockRejectedValue(new Error('x'));
    await store.loadSystemSettings();
    expect(systemSettings.closeToTray).toBe(true);
    expect(systemSettings.showWindowHotkey).toBe('');
    expect(systemSettings.defaultFmScopes).toEqual(['drives']);
  });
});

describe('toggles', () => {
  const toggles = [
    ['setAutoStart', 'SetAutoStart', 'autoStart'],
    ['setSaveWindowSize', 'SetSaveWindowSize', 'saveWindowSize'],
    ['setCloseToTray', 'SetCloseToTray', 'closeToTray'],
    ['setAutoCheckUpdate', 'SetAutoCheckUpdate', 'autoCheckUpdate'],
    ['setRestoreSession', 'SetRestoreSession', 'restoreSession'],
  ];

  it.each(toggles)('%s stores the value after the call succeeded', async (fn, method, key) => {
    const next = !systemSettings[key];
    await store[fn](next);
    expect(svc[method]).toHaveBeenCalledWith(next);
    expect(systemSettings[key]).toBe(next);
  });

  it.each(toggles)('%s leaves the store unchanged and rethrows on failure', async (fn, method, key) => {
    const before = snapshot();
    const err = new Error('写入设置失败');
    svc[method].mockRejectedValue(err);
    await expect(store[fn](!systemSettings[key])).rejects.toBe(err);
    expect(snapshot()).toEqual(before);
  });
});

describe('default opener', () => {
  it('stores what the native side reports after the change', async () => {
    svc.GetDefaultFileManagerScopes.mockResolvedValue({ enabled: true, scopes: ['dirs'] });
    await store.setDefaultOpener(true, ['dirs', 'bogus']);
    expect(svc.SetDefaultFileManagerScopes).toHaveBeenCalledWith(true, ['dirs', 'bogus']);
    expect(systemSettings.defaultCorvane).toBe(true);
    expect(systemSettings.defaultFmScopes).toEqual(['dirs']);
  });

  it('stores the requested values when the re-read fails', async () => {
    svc.GetDefaultFileManagerScopes.mockRejectedValue(new Error('x'));
    await store.setDefaultOpener(true, ['drives']);
    expect(systemSettings.defaultCorvane).toBe(true);
    expect(systemSettings.defaultFmScopes).toEqual(['drives']);
  });

  it('rethrows a failed change without touching the store', async () => {
    svc.SetDefaultFileManagerScopes.mockRejectedValue(new Error('注册失败'));
    await expect(store.setDefaultOpener(true, ['pc'])).rejects.toThrow('注册失败');
    expect(svc.GetDefaultFileManagerScopes).not.toHaveBeenCalled();
    expect(snapshot()).toEqual(initial);
  });
});

describe('show-window hotkey', () => {
  it.each([
    ['Ctrl+Alt+E', true, 'Ctrl+Alt+E', true],
    [' Ctrl+Alt+E ', true, 'Ctrl+Alt+E', false],
    ['', false, '', true],
  ])('"%s" is sent with enabled %s and kept whatever the answer', async (combo, enabled, stored, answer) => {
    systemSettings.showWindowHotkey = 'Old';
    svc.SetShowWindowHotkey.mockResolvedValue(answer);
    await expect(store.setShowWindowHotkey(combo)).resolves.toBe(answer);
    expect(svc.SetShowWindowHotkey).toHaveBeenCalledWith(enabled, stored);
    expect(systemSettings.showWindowHotkey).toBe(stored);
  });
});

describe('closing the main window from the page', () => {
  // [saveWindowSize, closeToTray, hiding fails, saving fails] -> calls in order
  it.each([
    [true, false, false, false, ['SaveWindowSize', 'QuitApp']],
    [false, false, false, false, ['QuitApp']],
    [true, true, false, false, ['SaveWindowSize', 'HideMainWindow']],
    [false, true, false, false, ['HideMainWindow']],
    [true, true, true, false, ['SaveWindowSize', 'HideMainWindow', 'QuitApp']],
    [true, false, false, true, ['SaveWindowSize', 'QuitApp']],
    [true, true, false, true, ['SaveWindowSize', 'HideMainWindow']],
  ])('save %s, tray %s, hide fails %s, save fails %s', async (save, tray, hideFails, saveFails, expected) => {
    systemSettings.saveWindowSize = save;
    systemSettings.closeToTray = tray;
    const order = [];
    for (const name of ['SaveWindowSize', 'HideMainWindow', 'QuitApp']) {
      svc[name].mockImplementation(async () => {
        order.push(name);
        if ((name === 'HideMainWindow' && hideFails) || (name === 'SaveWindowSize' && saveFails)) throw new Error('x');
        return null;
      });
    }
    await store.closeMainWindowFromPage(1024, 700);
    expect(order).toEqual(expected);
    if (save) expect(svc.SaveWindowSize).toHaveBeenCalledWith(1024, 700);
  });
});

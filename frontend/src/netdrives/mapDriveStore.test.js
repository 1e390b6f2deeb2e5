import { describe, expect, it } from 'vitest';

const { createMapDriveStore, shareRootOf } = await import('./mapDriveStore.js');

function setup(api = {}) {
  const calls = [];
  const toasts = [];
  const timers = [];
  const fakeTimers = {
    setTimeout: (fn, ms) => { timers.push({ fn, ms, cleared: false }); return timers.length - 1; },
    clearTimeout: (id) => { timers[id].cleared = true; },
  };
  const store = createMapDriveStore({
    api: {
      AvailableDriveLetters: async () => ['Z', 'Y', 'X'],
      MapNetworkDrive: async (...args) => { calls.push(['map', ...args]); },
      DisconnectNetworkDrive: async (letter) => { calls.push(['disconnect', letter]); },
      PickFolder: async () => '\\\\picked\\share',
      ...api,
    },
    toast: (t) => toasts.push(t),
    timers: fakeTimers,
  });
  const hooks = { closed: 0, reloaded: 0, left: [] };
  store.connect({
    closeCtxMenu: () => { hooks.closed++; },
    reloadDrives: async () => { hooks.reloaded++; },
    leaveDriveTabs: (l) => hooks.left.push(l),
  });
  return { store, calls, toasts, timers, hooks };
}

describe('shareRootOf', () => {
  it.each([
    ['\\\\srv\\share', '\\\\srv\\share'],
    ['  \\\\srv\\share\\deep\\x  ', '\\\\srv\\share'],
    ['//srv/share/x', '\\\\srv\\share'],
    ['\\\\srv\\\\share', '\\\\srv\\share'],
    ['\\\\srv', ''],
    ['\\\\?\\UNC\\srv\\share', ''],
    ['\\\\.\\pipe\\x', ''],
    ['C:\\x\\y', ''],
    [null, ''],
  ])('%j → %j', (path, root) => expect(shareRootOf(path)).toBe(root));
});

describe('map-drive dialog', () => {
  it('opens with the share root, closes the context menu and preselects the first free letter', async () => {
    const { store, hooks } = setup();
    await store.open('\\\\srv\\docs');
    expect(hooks.closed).toBe(1);
    expect(store.state.dialog).toEqual({ folder: '\\\\srv\\docs', letter: 'Z', persistent: true, useCred: false, user: '', pass: '' });
    expect(store.state.letters).toEqual(['Z', 'Y', 'X']);
  });

  it('opens without letters when they cannot be read', async () => {
    const { store } = setup({ AvailableDriveLetters: async () => { throw new Error('x'); } });
    await store.open('\\\\srv\\docs');
    expect(store.state.dialog.letter).toBe('');
    expect(store.state.letters).toEqual([]);
  });

  it.each([
    ['no letter', { letter: '' }, '请选择驱动器号'],
    ['a folder without a share', { folder: '\\\\srv' }, '网络文件夹必须是 \\\\服务器\\共享 形式'],
  ])('refuses %s before calling the native side', async (what, change, text) => {
    const { store, calls, toasts } = setup();
    await store.open('\\\\srv\\docs');
    Object.assign(store.state.dialog, change);
    await store.submit();
    expect(calls).toEqual([]);
    expect(toasts).toEqual([text]);
    expect(store.state.dialog).not.toBeNull();
  });

  it('maps: credentials only when asked for, the folder as typed; then closes, tells and reloads', async () => {
    const { store, calls, toasts, hooks, timers } = setup();
    await store.open('\\\\srv\\docs');
    Object.assign(store.state.dialog, { folder: ' //srv/docs ', user: 'bob', pass: 'pw' });
    await store.submit();
    expect(calls).toEqual([['map', 'Z', '//srv/docs', '', '', true]]);
    expect(toasts).toEqual(['已将 //srv/docs 映射为 Z:']);
    expect(store.state.dialog).toBeNull();
    expect(hooks.reloaded).toBe(1);
    expect(timers[0]).toMatchObject({ ms: 40000, cleared: true });
    expect(store.state.mapping).toBe(false);

    await store.open('\\\\srv\\docs');
    Object.assign(store.state.dialog, { useCred: true, user: 'bob', pass: '', persistent: false });
    await store.submit();
    expect(calls[1]).toEqual(['map', 'Z', '\\\\srv\\docs', 'bob', '', false]);
  });

  it('shows a refused mapping and keeps the dialog; a second submit while mapping does nothing', async () => {
    let finish;
    const { store, calls, toasts } = setup({
      MapNetworkDrive: (...args) => { calls.push(args); return new Promise((_, reject) => { finish = reject; }); },
    });
    await store.open('\\\\srv\\docs');
    const first = store.submit();
    expect(store.state.mapping).toBe(true);
    store.close(); // the dialog stays while mapping
    await store.submit();
    expect(calls.length).toBe(1);
    finish(new Error('映射 Z: 失败：密码不正确'));
    await first;
    expect(toasts).toEqual(['映射失败：映射 Z: 失败：密码不正确']);
    expect(store.state.dialog).not.toBeNull();
    expect(store.state.mapping).toBe(false);
    store.close();
    expect(store.state.dialog).toBeNull();
  });

  it('a stuck mapping is released by its timer', async () => {
    const { store, timers } = setup({ MapNetworkDrive: () => new Promise(() => {}) });
    await store.open('\\\\srv\\docs');
    store.submit();
    expect(store.state.mapping).toBe(true);
    timers[0].fn();
    expect(store.state.mapping).toBe(false);
  });

  it('browse puts the picked folder into the field', async () => {
    const { store } = setup();
    await store.open('\\\\srv\\docs');
    await store.browse();
    expect(store.state.dialog.folder).toBe('\\\\picked\\share');
  });
});

describe('disconnect', () => {
  it('moves the panes of the drive home, tells and reloads', async () => {
    const { store, calls, toasts, hooks, timers } = setup();
    await store.disconnect('K');
    expect(calls).toEqual([['disconnect', 'K']]);
    expect(hooks.left).toEqual(['K']);
    expect(toasts).toEqual(['正在断开 K: …', '已断开 K: 的网络连接']);
    expect(hooks.reloaded).toBe(1);
    expect(timers[0]).toMatchObject({ ms: 35000, cleared: true });
  });

  it('shows a failure and leaves the panes; one disconnection at a time', async () => {
    let finish;
    const { store, calls, toasts, hooks } = setup({
      DisconnectNetworkDrive: (l) => { calls.push(l); return new Promise((_, reject) => { finish = reject; }); },
    });
    const first = store.disconnect('K');
    await store.disconnect('L');
    expect(calls).toEqual(['K']);
    finish(new Error('断开 K: 失败：x'));
    await first;
    expect(toasts).toEqual(['正在断开 K: …', '断开连接失败：断开 K: 失败：x']);
    expect(hooks.left).toEqual([]);
    expect(store.state.disconnecting).toBe(false);
  });
});

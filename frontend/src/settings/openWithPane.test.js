import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const { useStorage } = await import('../shared/storage.js');
const { menuPrefs } = await import('../shared/prefs.js');
const { disabledPrograms, openWithStore } = await import('../app/openWithStore.js');
const { menuRegistries } = await import('../app/menuRegistries.js');
const pane = await import('./openWithPane.js');
const sendTo = await import('./sendToPane.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

let toasts;
const toast = (t) => toasts.push(t);

beforeEach(() => {
  vi.clearAllMocks();
  toasts = [];
  menuPrefs.syncSystem = false;
  useStorage(memoryStorage());
  openWithStore.custom = [];
  menuRegistries.customSendTo = [];
});

describe('open-with settings page', () => {
  it('words the scope of a program', () => {
    const cases = [
      [[], true, '无文件关联，右键不出现'],
      [null, false, ''],
      [['.txt', '.md', '.log'], false, '仅 .txt / .md / .log'],
      [['.a', '.b', '.c', '.d'], true, '仅 .a / .b 等 4 种格式'],
    ];
    for (const [exts, system, text] of cases) expect(pane.scopeText(exts, system)).toBe(text);
  });

  it('switches a system program in its own list while the registry sync is off', async () => {
    const reg = { exe: 'C:\\P\\Viewer.exe', name: 'V', app: true, hidden: false };
    const assoc = { exe: 'C:\\Q\\assoc.exe', name: 'A', app: false, hidden: false };
    await pane.setSystemAppShown(reg, false, toast);
    await pane.setSystemAppShown(assoc, false, toast);
    expect(disabledPrograms()).toEqual(['c:\\p\\viewer.exe', 'c:\\q\\assoc.exe']);
    expect(pane.hiddenMark(reg)).toBe('已隐藏');
    await pane.setSystemAppShown(reg, true, toast);
    expect(disabledPrograms()).toEqual(['c:\\q\\assoc.exe']);
    expect(toasts).toEqual(['已隐藏「V」（仅本软件）', '已隐藏「A」（仅本软件：它是文件关联注册的程序，系统那份隐藏不了）', '已显示「V」（仅本软件）']);
    // A program the registry hides cannot be shown without the sync.
    const sysHidden = { ...reg, hidden: true };
    await pane.setSystemAppShown(sysHidden, true, toast);
    expect(toasts.at(-1)).toBe('「V」在系统注册表中已被隐藏，需开启「修改右键同步到系统右键」才能恢复');
    expect(svc.SetOpenWithHidden).not.toHaveBeenCalled();
  });

  it('writes the registry for a registered program while the sync is on', async () => {
    menuPrefs.syncSystem = true;
    useStorage(memoryStorage({ 'cv-openwith-disabled': JSON.stringify(['c:\\p\\viewer.exe']) }));
    const app = { exe: 'C:\\P\\Viewer.exe', name: 'V', app: true, hidden: true };
    await pane.setSystemAppShown(app, true, toast);
    expect(svc.SetOpenWithHidden).toHaveBeenLastCalledWith('C:\\P\\Viewer.exe', false);
    expect(app.hidden).toBe(false);
    expect(disabledPrograms()).toEqual([]);
    await pane.setSystemAppShown(app, false, toast);
    expect(svc.SetOpenWithHidden).toHaveBeenLastCalledWith('C:\\P\\Viewer.exe', true);
    expect(app.hidden).toBe(true);
    svc.SetOpenWithHidden.mockRejectedValueOnce(new Error('写入注册表失败（可能权限不足）: 5'));
    await pane.setSystemAppShown(app, true, toast);
    expect(app.hidden).toBe(true);
    expect(toasts).toEqual(['已恢复显示「V」（已同步到系统）', '已隐藏「V」（已同步到系统）', '写入注册表失败（可能权限不足）: 5']);
  });

  it('saves the editor: path required, icon kept for the same program, else asked again while provisional', async () => {
    expect(await pane.saveDraft({ exe: '  ' }, -1, toast)).toBe(false);
    expect(toasts).toEqual(['请填写程序路径']);
    svc.GetIcon.mockResolvedValueOnce('~prov').mockResolvedValueOnce('real');
    const wait = vi.spyOn(globalThis, 'setTimeout').mockImplementation((fn) => { fn(); return 0; });
    expect(await pane.saveDraft({ name: ' ', exe: ' C:\\T\\my.viewer.exe ', args: ' "%1" ', extText: '*.TXT；md', enabled: true }, -1, toast)).toBe(true);
    wait.mockRestore();
    expect(svc.GetIcon).toHaveBeenCalledTimes(2);
    expect(openWithStore.custom).toEqual([{ name: 'my.viewer', exe: 'C:\\T\\my.viewer.exe', args: '"%1"', enabled: true, icon: 'real', exts: ['.txt', '.md'] }]);
    svc.GetIcon.mockClear();
    expect(await pane.saveDraft({ name: 'New', exe: 'c:\\t\\MY.VIEWER.exe', args: '', extText: '', enabled: false }, 0, toast)).toBe(true);
    expect(svc.GetIcon).not.toHaveBeenCalled();
    expect(openWithStore.custom[0]).toMatchObject({ name: 'New', icon: 'real', enabled: false, exts: null });
    expect(toasts.slice(1)).toEqual(['已添加「my.viewer」', '已保存「New」']);
    svc.SaveCustomOpenWith.mockRejectedValueOnce(new Error('disk full'));
    await pane.removeCustom(0, toast);
    expect(openWithStore.custom).toHaveLength(1);
    expect(toasts.at(-1)).toBe('disk full');
  });
});

describe('send-to settings page', () => {
  it('names a folder without a name when saving, and says what a delete removed', async () => {
    const rows = [{ name: '', dir: 'D:\\备份\\', enabled: true }, { name: ' x ', dir: 'E:\\', enabled: false }];
    expect(await sendTo.saveRows(rows, toast)).toBe(true);
    expect(svc.SaveCustomSendToDirs).toHaveBeenCalledWith([{ name: '备份', dir: 'D:\\备份\\', enabled: true }, { name: 'x', dir: 'E:\\', enabled: false }]);
    await sendTo.removeRow(rows, 1, toast);
    expect(svc.SaveCustomSendToDirs).toHaveBeenLastCalledWith([{ name: '备份', dir: 'D:\\备份\\', enabled: true }]);
    expect(toasts).toEqual(['已删除「x」（仅移除右键菜单项，不影响磁盘目录）']);
  });

  it('fills a row from the folder dialog and reports a failed dialog', async () => {
    const rows = [{ name: '', dir: '', enabled: true }];
    svc.PickFolder.mockResolvedValueOnce('C:\\目标 夹');
    await sendTo.browseRow(rows, rows[0], toast);
    expect(svc.PickFolder).toHaveBeenCalledWith('选择自定义发送目录');
    expect(rows[0]).toEqual({ name: '目标 夹', dir: 'C:\\目标 夹', enabled: true });
    expect(menuRegistries.customSendTo.map((r) => r.dir)).toEqual(['C:\\目标 夹']);
    svc.PickFolder.mockRejectedValueOnce(new Error('目录选择对话框不可用: x'));
    await sendTo.browseRow(rows, rows[0], toast);
    expect(toasts).toEqual(['目录选择失败：目录选择对话框不可用: x']);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.ActionList.mockImplementation(async () => '{"plugins":[]}');
const { actionState } = await import('./actionStore.js');
const f = await import('./editorForm.js');

let toasts;
beforeEach(() => {
  vi.clearAllMocks();
  toasts = [];
  actionState.pluginRoot = 'C:\\plugins';
  actionState.pluginBuiltinRoot = 'C:\\app\\plugins';
  f.closeEditor();
});
const toast = (t) => toasts.push(t);

describe('editor form', () => {
  it('opens an existing plug-in with its derived fields', () => {
    const form = f.editForm({ id: 'x', dirName: 'xd', cmd: 'x.exe', target: '', scene: 'folder', ext: '.ZIP, 7z', menus: [{ ext: 'zip;rar' }],
      iconMap: { '.rar': 'r.png' }, listIcon: false, timeout: 0, type: '' });
    expect(form.target).toBe('dir');
    expect(form.ext).toBe('ZIP,7z,rar');
    expect(form.exePlaceholder).toBe('x.exe');
    expect(form.timeout).toBe(30);
    expect(form.listIconTakeover).toBe(false);
    expect(form.iconMapRows).toEqual([{ suffix: 'rar', icon: 'r.png' }]);
    expect(f.editForm({ type: 'preview' }).kind).toBe('preview');
  });

  it('ticks targets in the fixed order', () => {
    const form = f.newActionForm();
    f.setTargetTicked(form, 'all', true);
    f.setTargetTicked(form, 'selecttext', true);
    f.setTargetTicked(form, 'files', false);
    expect(form.target).toBe('all,selecttext');
    expect(f.targetTicked(form, 'all')).toBe(true);
  });

  it('creates an action with its id from the name, after the checks', async () => {
    f.openEditor(null);
    const form = f.editorState.form;
    await f.saveEditor(toast);
    expect(toasts).toEqual(['请填写右键菜单文案']);
    form.label = ' Run ';
    await f.saveEditor(toast);
    form.name = ' tool ';
    await f.saveEditor(toast);
    expect(toasts).toEqual(['请填写右键菜单文案', '请填写插件名', '请指定 exe 文件']);
    form.exe = ' C:\\t.exe ';
    form.iconType = 'png';
    form.icon = ' i.png ';
    form.iconMapRows = [{ suffix: 'zip', icon: '' }, { suffix: 'rar', icon: ' r.png ' }];
    svc.ActionCreate.mockResolvedValue(JSON.stringify({ status: 'warn', output: ` ${'o'.repeat(200)} `, cmd: 't.exe' }));
    expect(await f.saveEditor(toast)).toBe(true);
    const [root, name, json, exe] = svc.ActionCreate.mock.calls[0];
    expect([root, name, exe]).toEqual(['C:\\plugins', 'tool', 'C:\\t.exe']);
    const m = JSON.parse(json);
    expect(m).toMatchObject({ id: 'cv.action.tool', name: 'tool', version: '1.0.0', type: 'action', input: 'stdin-json', args: null,
      label: 'Run', uiMode: '', chrome: true, width: 0, frameless: false, timeout: 30, iconType: 'png', icon: 'i.png',
      iconMap: { rar: 'r.png' }, listIcon: true });
    expect(toasts.at(-1)).toBe(`已安装（警告：exe 10 秒内未退出，按 GUI 程序放行）（exe：t.exe）（输出：${'o'.repeat(120)}）`);
    expect(f.editorState.form).toBe(null);
    expect(svc.ActionList).toHaveBeenCalled();
  });

  it('keeps the editor open with the message when the call fails', async () => {
    f.openEditor({ id: 'p', name: 'P', version: '2.0', dirName: 'p', label: 'L', type: '' });
    svc.ActionUpdate.mockRejectedValue(new Error('exe 测试未通过：启动失败：x'));
    expect(await f.saveEditor(toast)).toBe(false);
    expect(toasts).toEqual(['exe 测试未通过：启动失败：x']);
    expect(f.editorState.form).not.toBe(null);
    expect(JSON.parse(svc.ActionUpdate.mock.calls[0][2])).toMatchObject({ id: 'p', name: 'P', version: '2.0' });
  });

  it('stores a chosen preview page relative to the plug-in folder, an action page in full', async () => {
    f.openEditor({ id: 'p', dirName: 'pd', source: 'custom', type: '' });
    const form = f.editorState.form;
    svc.PickFile.mockResolvedValue('C:\\Plugins\\PD\\sub\\p.html');
    await f.pickInto(form, 'previewUi', toast);
    expect(form.previewUi).toBe('sub/p.html');
    await f.pickInto(form, 'ui', toast);
    expect(form.ui).toBe('C:\\Plugins\\PD\\sub\\p.html');
    svc.PickFile.mockRejectedValue(new Error('no dialog'));
    await f.pickInto(form, 'icon', toast);
    expect(toasts).toEqual(['文件选择失败：no dialog']);
  });
});

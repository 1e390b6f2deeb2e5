import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
const { useStorage } = await import('../shared/storage.js');
const store = await import('./actionStore.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}

const file = (name, isDir = false) => ({ name, path: `C:\\d\\${name}`, isDir });
const plugin = (extra) => ({ id: 'p', name: 'P', label: 'Run', type: '', enabled: true, ...extra });
let toasts;
let shown;

beforeEach(() => {
  vi.clearAllMocks();
  useStorage(memoryStorage());
  toasts = [];
  shown = [];
  store.setActionToast((t) => toasts.push(t));
  store.setActionOutputView((title, text, asHtml) => shown.push({ title, text, asHtml }));
  store.actionState.actionPlugins = [];
});

describe('targets and matching', () => {
  it('matches by kind, target and extension', () => {
    const cases = [
      // target, ext, scene, kind, entries, other, expected
      ['selecttext', '', '', 'file', [file('a.txt')], '', false],
      ['dirblank', '', '', 'blank', [file('d', true)], '', true],
      ['dirblank', '', '', 'folder', [file('d', true)], '', false],
      ['dir', '', '', 'folder', [file('d', true)], '', true],
      ['dir', '', '', 'multi', [file('d', true), file('a.txt')], '', false],
      ['files', 'zip;.7Z', '', 'multi', [file('a.zip'), file('b.7z')], '', true],
      ['files', 'zip,7z', '', 'multi', [file('a.zip'), file('b.7z'), file('c.rar')], '', false],
      ['files', 'zip', '', 'file', [file('README')], '', false],
      ['files', '', '', 'file', [file('README')], '', true],
      ['twodir', '', '', 'blank', [file('d', true)], 'D:\\other', true],
      ['twodir', '', '', 'blank', [file('d', true)], '', false],
      ['', '', 'folder', 'folder', [file('d', true)], '', true],   // the older "scene"
      ['', '', 'blank', 'blank', [file('d', true)], '', true],
      ['ALL', '', '', 'file', [file('a.txt')], '', true],          // unknown (upper case): files
      ['all', '', '', 'file', [], '', false],
    ];
    for (const [target, ext, scene, kind, entries, other, want] of cases) {
      expect(store.menuMatches(target, ext, scene, kind, entries, other), `${target}/${kind}/${ext}`).toBe(want);
    }
    expect(store.actionTargets('files，dir；all、blank files', '')).toEqual(['files', 'dir', 'all', 'blank']);
  });

  it('labels name the one item without its last extension, cut at 40 cells', () => {
    expect(store.menuLabelFor('解压到 %name%', [file('a.tar.gz')])).toBe('解压到 a.tar');
    expect(store.menuLabelFor('解压到 %name%', [file('a'), file('b')])).toBe('解压到 各自同名目录');
    expect(store.menuLabelFor('解压到 %name%', [])).toBe('解压到 %name%');
    expect(store.menuLabelFor('%name%', [file('.profile')])).toBe('');
    expect(store.menuLabelFor('%name%', [file(`${'中'.repeat(21)}.txt`)])).toBe(`${'中'.repeat(20)}…`);
  });
});

describe('entry points', () => {
  it('menus, toolbar, shortcuts and the selection menu honour the switches', () => {
    store.actionState.actionPlugins = [
      plugin({ id: 'zip', target: 'files', ext: 'zip', menus: [{ key: 'x', label: '解压 %name%', toolbar: false }, { key: 'y', label: 'Y', hotkey: ' Ctrl+Y ' }] }),
      plugin({ id: 'off', enabled: false, target: 'all' }),
      plugin({ id: 'sel', target: 'selecttext', label: 'Sel' }),
      plugin({ id: 'two', target: 'twodir', label: 'Two' }),
    ];
    expect(store.actionMenuItems('file', [file('a.zip')]).map((i) => i.label)).toEqual(['解压 a', 'Y']);
    expect(store.actionMenuItems('file', [file('a.txt')])).toEqual([]);
    expect(store.actionToolbarItems([file('a.zip')], 'C:\\d', '').map((i) => i.label)).toEqual(['Y']);
    expect(store.actionToolbarItems([], 'C:\\d', 'D:\\e').map((i) => i.label)).toEqual(['Two']);
    store.setToolbarShown('zip', 'x', true);
    expect(store.actionToolbarItems([file('a.zip')], 'C:\\d', '').map((i) => i.label)).toEqual(['解压 a', 'Y']);
    expect(store.selectedTextItems('t', 'C:\\d\\f.txt').map((i) => i.label)).toEqual(['Sel']);
    const defs = store.actionHotkeys();
    expect(defs.map((d) => [d.id, d.def, d.needsSelection])).toEqual([
      ['plugin.zip.x', '', true], ['plugin.zip.y', 'Ctrl+Y', true], ['plugin.sel', '', false], ['plugin.two', '', false],
    ]);
    expect(store.runActionHotkey('plugin.two', [], 'C:\\d', '')).toBe(false);
    svc.ActionRun.mockResolvedValue('');
    expect(store.runActionHotkey('plugin.two', [], 'C:\\d', 'D:\\e')).toBe(true);
    expect(svc.ActionRun).toHaveBeenLastCalledWith('', 'two', 'C:\\d', 'D:\\e', '["C:\\\\d"]', '', '');
    store.setPluginEnabled('zip', false);
    expect(store.actionMenuItems('file', [file('a.zip')])).toEqual([]);
  });

  it('double-clicks go to the first action that claims the extension; previews likewise', async () => {
    svc.ActionRun.mockResolvedValue('x');
    store.actionState.actionPlugins = [
      plugin({ id: 'a', dblclick: true, target: 'dir', ext: 'zip' }),
      plugin({ id: 'b', dblclick: true, ext: 'zip,7z' }),
      plugin({ id: 'c', dblclick: true, ext: 'zip' }),
      plugin({ id: 'pv', type: 'preview', previewExts: ['md'] }),
      plugin({ id: 'all', type: 'preview', enabled: false, previewExts: [] }),
    ];
    expect(store.runDoubleClickAction(file('README'))).toBe(false);
    expect(store.runDoubleClickAction(file('a.ZIP'))).toBe(true);
    expect(svc.ActionRun.mock.calls[0][1]).toBe('b');
    expect(store.previewProviderFor('x.MD')?.id).toBe('pv');
    expect(store.previewProviderFor('x.txt')).toBe(null);
  });

  it('loads the list with the switches; a failed list is empty', async () => {
    useStorage(memoryStorage({ 'cv-action-dir': 'D:\\mine', 'cv-action-en-b': '0' }));
    svc.ActionList.mockResolvedValue(JSON.stringify({ root: 'D:\\mine', builtinRoot: 'C:\\app\\plugins', plugins: [{ id: 'a' }, { id: 'b' }] }));
    const after = vi.fn();
    store.onPluginsReloaded(after);
    await store.reloadPlugins();
    expect(svc.ActionList).toHaveBeenCalledWith('D:\\mine');
    expect(store.actionState.actionPlugins.map((p) => [p.id, p.enabled])).toEqual([['a', true], ['b', false]]);
    expect(store.actionState.pluginBuiltinRoot).toBe('C:\\app\\plugins');
    expect(after).toHaveBeenCalled();
    svc.ActionList.mockResolvedValue('not json');
    await store.reloadPlugins();
    expect(store.actionState.actionPlugins).toEqual([]);
  });
});

describe('output commands', () => {
  const p = { id: 'p', name: 'P' };
  it('carries out each command object', async () => {
    const copied = [];
    store.setActionClipboard(async (t) => copied.push(t));
    const refreshed = [];
    store.setActionRefresh((d) => refreshed.push(d));
    await store.applyActionOutput(p, ' \n {"cv":{"action":"toast"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"copy","clipboard":"c"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"open-text","text":"t"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"open-html","title":"H","text":"<b>x</b>"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"open-file","file":"C:\\\\x.txt"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"open-file"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"refresh","dir":"C:\\\\d","text":"done"}}');
    await store.applyActionOutput(p, '{"cv":{"action":"other"}}');
    await store.applyActionOutput(p, '{"cv": broken');
    await store.applyActionOutput(p, '  ');
    await store.applyActionOutput(p, 'plain');
    expect(toasts).toEqual(['', '已复制到剪贴板', 'P：open-file 缺 file 字段', 'done', 'P：无输出']);
    expect(copied).toEqual(['c']);
    expect(svc.OpenPath).toHaveBeenCalledWith('C:\\x.txt');
    expect(refreshed).toEqual(['C:\\d']);
    expect(shown).toEqual([
      { title: 'P', text: 't', asHtml: false },
      { title: 'H', text: '<b>x</b>', asHtml: true },
      { title: 'P', text: '{"cv":{"action":"other"}}', asHtml: false },
      { title: 'P', text: '{"cv": broken', asHtml: false },
      { title: 'P', text: 'plain', asHtml: false },
    ]);
    store.setActionClipboard(async () => { throw new Error('no'); });
    await store.applyActionOutput(p, '{"cv":{"action":"copy"}}');
    expect(toasts.at(-1)).toBe('复制失败：剪贴板不可用');
  });

  it('runs through ActionRun with the paths and shows failures as toasts', async () => {
    svc.ActionRun.mockRejectedValue(new Error('执行超时（5 秒）已终止'));
    await store.runAction(plugin({ name: 'Slow' }), [file('d', true)], '', '', 'k');
    expect(svc.ActionRun).toHaveBeenCalledWith('', 'p', 'C:\\d\\d', '', '["C:\\\\d\\\\d"]', '', 'k');
    expect(toasts).toEqual(['Slow：执行超时（5 秒）已终止']);
  });
});

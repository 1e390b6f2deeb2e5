import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));

const { toast } = await import('../panes/toast.js');
const { useStorage } = await import('../shared/storage.js');
const host = await import('./pluginHost.js');
const shortcuts = await import('../app/shortcutStore.js');
const { migrateOldPluginKeys } = await import('./builtinPlugins.js');

// Local storage as a map; `failing` makes every access throw.
function memoryStorage() {
  const map = new Map();
  return {
    map,
    failing: false,
    getItem(k) { if (this.failing) throw new Error('denied'); return map.has(k) ? map.get(k) : null; },
    setItem(k, v) { if (this.failing) throw new Error('denied'); map.set(k, String(v)); },
  };
}

// A small stand-in for the DOM elements the overlays use.
class Node {
  constructor(doc) { this.ownerDocument = doc; this.children = []; this.parent = null; this.className = ''; }
  appendChild(c) { c.parent = this; this.children.push(c); return c; }
  remove() { if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1); this.parent = null; }
}
const doc = { createElement: () => new Node(doc) };

let storage;
let errors;
const entry = (name, extra = {}) => ({ name, path: `C:\\d\\${name}`, isDir: false, extension: '', ...extra });

function plugin(id, extra = {}) {
  return { manifest: { id, name: `插件${id}`, version: '1.0.0', icon: '' }, activate: vi.fn(), deactivate: vi.fn(), ...extra };
}

beforeEach(() => {
  vi.clearAllMocks();
  host.resetPluginHost();
  shortcuts.resetShortcutStore();
  storage = memoryStorage();
  useStorage(storage);
  errors = [];
  host.setPluginErrorSink((t) => errors.push(t));
});

describe('registration and switches', () => {
  it('registers a switched-off plug-in without activating it; switching it on activates it and adds its shortcuts', async () => {
    storage.map.set('cv-plugin-en-p', '0');
    const p = plugin('p', { shortcuts: [{ id: 'go', name: '开始', def: 'Ctrl+Alt+G', run: vi.fn(), allowGlobal: true }] });
    const rev = host.pluginHostState.revision;
    host.registerPagePlugin(p);
    await host.activateEnabledPlugins();
    expect(host.pluginHostState.revision).toBe(rev + 1);
    expect(p.activate).not.toHaveBeenCalled();
    expect(shortcuts.definitionOf('plugin.p.go')).toBe(null);
    expect(host.listPagePlugins()).toEqual([{ id: 'p', name: '插件p', version: '1.0.0', icon: '', enabled: false, configSchema: [] }]);

    expect(await host.setPluginEnabled('p', true)).toBe(true);
    expect(p.activate).toHaveBeenCalledOnce();
    expect(storage.map.get('cv-plugin-en-p')).toBe('1');
    const def = shortcuts.definitionOf('plugin.p.go');
    expect(def).toMatchObject({ name: '开始', group: 'plugin', source: '插件p', allowGlobal: true, needsSelection: false, scope: 'window' });
    expect(shortcuts.runShortcut('plugin.p.go')).toBe(true);
    expect(p.shortcuts[0].run).toHaveBeenCalledOnce();

    expect(await host.setPluginEnabled('p', false)).toBe(true);
    expect(p.deactivate).toHaveBeenCalledOnce();
    expect(shortcuts.definitionOf('plugin.p.go')).toBe(null);
    expect(storage.map.get('cv-plugin-en-p')).toBe('0');
    expect(await host.setPluginEnabled('nobody', true)).toBe(false);
  });

  it('turns off a plug-in whose activation fails, leaving its stored switch, and reports it', async () => {
    const p = plugin('bad', { activate: vi.fn(async () => { throw new Error('缺少组件'); }) });
    host.registerPagePlugin(p);
    await host.activateEnabledPlugins();
    expect(host.isPluginEnabled('bad')).toBe(false);
    expect(host.listPagePlugins()[0].enabled).toBe(false);
    expect(storage.map.has('cv-plugin-en-bad')).toBe(false);
    expect(errors).toEqual(['插件 插件bad 启用失败：缺少组件']);

    // switched on by the user and failing again: off, and stored off
    expect(await host.setPluginEnabled('bad', true)).toBe(false);
    expect(storage.map.get('cv-plugin-en-bad')).toBe('0');
    expect(errors[1]).toBe('插件 插件bad 启用失败：缺少组件');
  });

  it('switching off and on again leaves one menu item, and a failing deactivate is reported', async () => {
    const p = plugin('ed', {
      activate(api) { api.registerContextMenuItem('file', { label: '打开(简易记事本)', onClick: vi.fn() }); },
      deactivate() { throw new Error('忙'); },
    });
    host.registerPagePlugin(p);
    await host.activateEnabledPlugins();
    await host.setPluginEnabled('ed', false);
    expect(errors).toEqual(['插件 插件ed 停用出错：忙']);
    expect(host.pluginMenuItems('file', [entry('a.txt')], entry('a.txt'))).toEqual([]);
    await host.setPluginEnabled('ed', true);
    expect(host.pluginMenuItems('file', [entry('a.txt')], entry('a.txt')).map((i) => i.label)).toEqual(['打开(简易记事本)']);
  });

  it('survives a storage that refuses every access', async () => {
    storage.failing = true;
    const p = plugin('s', { configSchema: [{ key: 'n', type: 'number', default: 3 }] });
    host.registerPagePlugin(p);
    expect(await host.setPluginEnabled('s', false)).toBe(true);
    host.setPluginConfig('s', 'n', 4);
    expect(host.getPluginConfig('s', 'n', 0)).toBe(4);
  });
});

describe('settings', () => {
  it('loads only the schema keys, with defaults for the missing ones, and stores the whole object', async () => {
    storage.map.set('cv-plugin-cfg-c', JSON.stringify({ algo: 'md5', stale: 1 }));
    let api;
    const p = plugin('c', {
      configSchema: [{ key: 'algo', type: 'select', default: 'sha256' }, { key: 'big', type: 'switch', default: true }],
      activate(a) { api = a; },
    });
    host.registerPagePlugin(p);
    await host.activateEnabledPlugins();
    expect(api.getConfig('algo', 'x')).toBe('md5');
    expect(api.getConfig('big', false)).toBe(true);
    expect(api.getConfig('stale', 'fallback')).toBe('fallback');
    host.setPluginConfig('c', 'big', false);
    expect(JSON.parse(storage.map.get('cv-plugin-cfg-c'))).toEqual({ algo: 'md5', big: false });
    expect(api.getConfig('big', true)).toBe(false);
  });

  it('reads a broken stored object as the defaults', () => {
    storage.map.set('cv-plugin-cfg-b', '{not json');
    host.registerPagePlugin(plugin('b', { configSchema: [{ key: 'k', type: 'text', default: 'd' }] }));
    expect(host.getPluginConfig('b', 'k', 'x')).toBe('d');
    expect(host.getPluginConfig('b', 'other', 'x')).toBe('x');
  });

  it.each([
    ['cv-text-exts and cv-text-editor', { 'cv-text-exts': 'txt,log', 'cv-text-editor': '0' }, 'cv.plugin.text-editor', { exts: 'txt,log', doubleClick: false }],
    ['only cv-text-editor', { 'cv-text-editor': '1' }, 'cv.plugin.text-editor', { doubleClick: true }],
    ['only cv-builtin-viewer = 0', { 'cv-builtin-viewer': '0' }, 'cv.plugin.image-viewer', { doubleClick: false }],
  ])('carries over the older keys: %s', (_, old, id, expected) => {
    for (const [k, v] of Object.entries(old)) storage.map.set(k, v);
    migrateOldPluginKeys();
    expect(JSON.parse(storage.map.get(`cv-plugin-cfg-${id}`))).toEqual(expected);
    for (const k of Object.keys(old)) expect(storage.map.has(k)).toBe(true);
  });

  it('leaves settings stored under the new keys as they are', () => {
    storage.map.set('cv-text-exts', 'md');
    storage.map.set('cv-plugin-cfg-cv.plugin.text-editor', '{"exts":"txt"}');
    migrateOldPluginKeys();
    expect(storage.map.get('cv-plugin-cfg-cv.plugin.text-editor')).toBe('{"exts":"txt"}');
    expect(storage.map.has('cv-plugin-cfg-cv.plugin.image-viewer')).toBe(false);
  });
});

describe('opening files', () => {
  async function withHandlers(list) {
    const calls = [];
    host.registerPagePlugin(plugin('h', {
      activate(api) {
        for (const [name, exts, answer, prio] of list) {
          api.registerOpenHandler(exts, async (req) => {
            calls.push(name);
            if (answer instanceof Error) throw answer;
            return answer;
          }, prio);
        }
      },
    }));
    await host.activateEnabledPlugins();
    return calls;
  }

  it('asks the higher priority first and the next one when it declines', async () => {
    const calls = await withHandlers([['eight', ['jpg'], true, 8], ['ten', ['.JPG'], false, 10]]);
    expect(await host.dispatchPluginOpen({ entry: entry('a.jpg', { extension: '.jpg' }), paths: [], source: 'double-click' })).toBe(true);
    expect(calls).toEqual(['ten', 'eight']);
  });

  it('keeps registration order among equal priorities, reports a throwing handler and tries the next', async () => {
    const calls = await withHandlers([['first', ['*'], new Error('坏了'), 5], ['second', ['*'], false, 5], ['third', ['png'], true, 5]]);
    expect(await host.dispatchPluginOpen({ entry: entry('b.PNG'), paths: [], source: 'double-click' })).toBe(true);
    expect(calls).toEqual(['first', 'second', 'third']);
    expect(errors).toEqual(['插件 h 处理打开出错：坏了']);
  });

  it('gives a name that begins with its only dot no extension: only "*" handlers are asked', async () => {
    const calls = await withHandlers([['all', ['*'], false, 0], ['git', ['gitignore'], true, 9]]);
    expect(host.openExtensionOf(entry('.gitignore'))).toBe('');
    expect(await host.dispatchPluginOpen({ entry: entry('.gitignore'), paths: [], source: 'double-click' })).toBe(false);
    expect(calls).toEqual(['all']);
  });

  it('hands the handler the request and skips plug-ins that are switched off', async () => {
    const seen = [];
    host.registerPagePlugin(plugin('r', { activate(api) { api.registerOpenHandler(['txt'], (req, a) => { seen.push([req, a === api]); return true; }); } }));
    await host.activateEnabledPlugins();
    const request = { entry: entry('x.txt'), paths: [entry('x.txt'), entry('y.txt')], source: 'open-command' };
    expect(await host.dispatchPluginOpen(request)).toBe(true);
    expect(seen).toEqual([[request, true]]);
    await host.setPluginEnabled('r', false);
    expect(await host.dispatchPluginOpen(request)).toBe(false);
  });
});

describe('context-menu items and overlays', () => {
  it('lists the items of the scene whose condition holds, and reports a failing click', async () => {
    const click = vi.fn(() => { throw new Error('无权限'); });
    host.registerPagePlugin(plugin('m', {
      activate(api) {
        api.registerContextMenuItem('file', { label: '总是', onClick: click });
        api.registerContextMenuItem('file', { label: '只有文件', when: (es) => es.every((e) => !e.isDir), onClick: vi.fn() });
        api.registerContextMenuItem('multi', { label: '多选', onClick: vi.fn() });
      },
    }));
    await host.activateEnabledPlugins();
    const folder = entry('d', { isDir: true });
    expect(host.pluginMenuItems('file', [folder], folder).map((i) => i.label)).toEqual(['总是']);
    const items = host.pluginMenuItems('file', [entry('a.txt')], entry('a.txt'));
    expect(items.map((i) => i.label)).toEqual(['总是', '只有文件']);
    await items[0].onClick();
    expect(click).toHaveBeenCalledWith([entry('a.txt')], entry('a.txt'));
    expect(errors).toEqual(['插件 m 菜单动作出错：无权限']);
  });

  it('refuses an overlay before the root is set, then wraps it in a slot that closes once', async () => {
    let api;
    host.registerPagePlugin(plugin('o', { activate(a) { api = a; } }));
    await host.activateEnabledPlugins();
    expect(() => api.ui.openOverlay(new Node(doc))).toThrow('插件全屏层宿主未就绪（setOverlayRoot 未调用）');
    const root = new Node(doc);
    host.setOverlayRoot(root);
    const content = new Node(doc);
    const overlay = api.ui.openOverlay(content);
    expect(root.children).toHaveLength(1);
    expect(root.children[0].className).toBe('plugin-overlay-slot');
    expect(root.children[0].children).toEqual([content]);
    overlay.close();
    overlay.close();
    expect(root.children).toEqual([]);

    // switching the plug-in off closes its open overlays
    api.ui.openOverlay(new Node(doc));
    api.ui.openOverlay(new Node(doc));
    await host.setPluginEnabled('o', false);
    expect(root.children).toEqual([]);
  });

  it('shows toasts through the sink, and nothing without one', async () => {
    let api;
    host.registerPagePlugin(plugin('t', { activate(a) { api = a; } }));
    await host.activateEnabledPlugins();
    expect(() => api.showToast('无处显示')).not.toThrow();
    const sink = vi.fn();
    host.setToastSink(sink);
    api.showToast('已复制');
    expect(sink).toHaveBeenCalledWith('已复制');
  });

  it('registers a shortcut with the plug-in id as its source and skips a taken default', async () => {
    let api;
    host.registerPagePlugin(plugin('k', { activate(a) { api = a; } }));
    await host.activateEnabledPlugins();
    const run = vi.fn();
    const off = api.registerShortcut({ id: 'new', name: '新标签', def: 'ctrl+t', run, needsSelection: true });
    expect(toast).toHaveBeenCalledWith('插件「k」的快捷键 Ctrl+T 与「新建标签页」重复，已跳过（可在设置→快捷键里改）');
    expect(shortcuts.definitionOf('plugin.k.new')).toMatchObject({ def: '', source: 'k', needsSelection: true, allowGlobal: false });
    off();
    expect(shortcuts.definitionOf('plugin.k.new')).toBe(null);
  });
});

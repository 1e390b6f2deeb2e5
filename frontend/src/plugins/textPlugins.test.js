// The text editor and the Markdown preview in the real plug-in host: which of them takes an open,
// by source, extension and their settings, and the editor's context-menu item.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));
// The viewers are separate page applications; here only which one was mounted, with what, counts.
const mounted = [];
vi.mock('vue', async (original) => ({
  ...(await original()),
  createApp: (component, props) => {
    const app = { component, props, unmounted: false, mount: () => mounted.push(app), unmount: () => { app.unmounted = true; } };
    return app;
  },
}));

const host = await import('./pluginHost.js');
const { useStorage } = await import('../shared/storage.js');
const { textEditorPlugin, textEditorState, TEXT_EDITOR_MENU_LABEL } = await import('./textEditorPlugin.js');
const { markdownPlugin } = await import('./markdownPlugin.js');
const { default: TextEditor } = await import('./TextEditor.vue');
const { default: MarkdownViewer } = await import('./MarkdownViewer.vue');

class Node {
  constructor() { this.ownerDocument = fakeDocument; this.children = []; this.parent = null; }
  appendChild(c) { c.parent = this; this.children.push(c); return c; }
  remove() { if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1); this.parent = null; }
}
const fakeDocument = { createElement: () => new Node() };
globalThis.document = fakeDocument;

const stored = new Map();
let root;

beforeEach(async () => {
  host.resetPluginHost();
  mounted.length = 0;
  stored.clear();
  useStorage({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) });
  root = new Node();
  host.setOverlayRoot(root);
});

async function start(settings = {}) {
  for (const [id, cfg] of Object.entries(settings)) stored.set(`cv-plugin-cfg-${id}`, JSON.stringify(cfg));
  host.registerPagePlugin(textEditorPlugin);
  host.registerPagePlugin(markdownPlugin);
  await host.activateEnabledPlugins();
}

const file = (name) => ({ name, path: `D:\\docs\\${name}`, isDir: false, extension: '' });
const open = (name, source = 'double-click') => host.dispatchPluginOpen({ entry: file(name), paths: [], source });
const last = () => mounted[mounted.length - 1];

describe('opening text and Markdown files', () => {
  it.each([
    ['a double-clicked .md goes to the preview', {}, 'notes.md', MarkdownViewer],
    ['and .markdown too', {}, 'notes.MARKDOWN', MarkdownViewer],
    ['with the preview\'s double-click off, to the editor', { 'cv.plugin.markdown-preview': { doubleClick: false } }, 'notes.md', TextEditor],
    ['with both off, to the system', { 'cv.plugin.markdown-preview': { doubleClick: false }, 'cv.plugin.text-editor': { doubleClick: false } }, 'notes.md', null],
    ['a .txt to the editor', {}, 'a.txt', TextEditor],
    ['a .csv not among the editor\'s types, to the system', { 'cv.plugin.text-editor': { exts: 'log；.TXT md' } }, 'b.csv', null],
    ['a .dockerfile with blank types, to the editor', { 'cv.plugin.text-editor': { exts: ' ' } }, 'x.dockerfile', TextEditor],
    ['a picture, to the system', {}, 'a.png', null],
  ])('%s', async (_, settings, name, viewer) => {
    await start(settings);
    expect(await open(name)).toBe(viewer !== null);
    expect(mounted.map((a) => a.component)).toEqual(viewer ? [viewer] : []);
    if (viewer) expect(last().props).toMatchObject(viewer === TextEditor ? { sizeRatio: 90 } : { path: `D:\\docs\\${name}`, sizeRatio: 90 });
  });

  it('leaves the context menu\'s 打开(O) to the system', async () => {
    await start();
    expect(await open('a.txt', 'open-command')).toBe(false);
    expect(await open('notes.md', 'open-command')).toBe(false);
    expect(await open('a.txt', 'context-menu')).toBe(true);
    expect(mounted).toHaveLength(1);
  });

  it('keeps one editor: a second open replaces the first, closing ends it, switching the plug-in off too', async () => {
    await start({ 'cv.plugin.text-editor': { sizeRatio: 130 } });
    await open('a.txt');
    await open('b.txt');
    expect(mounted.map((a) => [a.unmounted, a.props.sizeRatio])).toEqual([[true, 100], [false, 100]]);
    expect(textEditorState).toMatchObject({ open: true, path: 'D:\\docs\\b.txt' });
    expect(root.children).toHaveLength(1);

    textEditorState.open = false; // what the editor's close does
    await vi.waitFor(() => expect(last().unmounted).toBe(true));
    expect(root.children).toHaveLength(0);

    await open('c.txt');
    await host.setPluginEnabled('cv.plugin.text-editor', false);
    expect(last().unmounted).toBe(true);
    expect(textEditorState.open).toBe(false);
    expect(root.children).toHaveLength(0);
    expect(await open('c.txt')).toBe(false);
  });

  it('offers 打开(简易记事本) for one text file only, and opens it', async () => {
    await start();
    const labels = (entries) => host.pluginMenuItems('file', entries, entries[0]).map((i) => i.label);
    expect(labels([file('a.txt')])).toEqual([TEXT_EDITOR_MENU_LABEL]);
    expect(labels([file('a.png')])).toEqual([]);
    expect(labels([file('a.txt'), file('b.txt')])).toEqual([]);
    expect(labels([{ ...file('dir.txt'), isDir: true }])).toEqual([]);
    await host.pluginMenuItems('file', [file('a.txt')], file('a.txt'))[0].onClick();
    expect(last().component).toBe(TextEditor);
    expect(textEditorState.path).toBe('D:\\docs\\a.txt');

    host.setPluginConfig('cv.plugin.text-editor', 'doubleClick', false);
    expect(labels([file('a.txt')])).toEqual([]);
  });
});

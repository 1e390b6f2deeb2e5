// The image viewer: which opens it takes and with what list, where its picture comes from, and
// the arithmetic of fitting, zooming, panning and writing a turned image back.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));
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
const { codecState } = await import('./codecRoutes.js');
const { imageViewerPlugin, viewerList } = await import('./imageViewerPlugin.js');
const { markdownPlugin } = await import('./markdownPlugin.js');
const {
  canvasFor, clampPan, exportProblem, fitFactor, imageTransform, saveFormatOf, viewerListOf, wheelZoom,
} = await import('./imageViewer.js');
const { createPictureSource } = await import('./imageViewerSource.js');

class Node {
  constructor() { this.ownerDocument = fakeDocument; this.children = []; this.parent = null; }
  appendChild(c) { c.parent = this; this.children.push(c); return c; }
  remove() { if (this.parent) this.parent.children.splice(this.parent.children.indexOf(this), 1); this.parent = null; }
}
const fakeDocument = { createElement: () => new Node() };
globalThis.document = fakeDocument;

const stored = new Map();
let root;
beforeEach(() => {
  host.resetPluginHost();
  mounted.length = 0;
  stored.clear();
  codecState.viewerExts = new Set();
  useStorage({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => stored.set(k, String(v)) });
  root = new Node();
  host.setOverlayRoot(root);
  host.setPluginErrorSink((t) => { throw new Error(t); });
});

const file = (name, isDir = false) => ({ name, path: `D:\\pics\\${name}`, isDir, extension: '' });
const folder = ['a.png', 'notes.txt', 'b.JPG', 'sub', 'c.webp', 'd.heic', 'e.gif'].map((n) => file(n, n === 'sub'));

async function start(settings) {
  if (settings) stored.set('cv-plugin-cfg-cv.plugin.image-viewer', JSON.stringify(settings));
  host.registerPagePlugin(imageViewerPlugin);
  await host.activateEnabledPlugins();
}

describe('opening images', () => {
  it('opens the pane\'s images in their order at the opened one', async () => {
    await start();
    expect(await host.dispatchPluginOpen({ entry: folder[4], paths: folder, source: 'double-click' })).toBe(true);
    const paths = ['a.png', 'b.JPG', 'c.webp', 'd.heic', 'e.gif'].map((n) => `D:\\pics\\${n}`);
    expect(mounted).toHaveLength(1);
    expect(mounted[0].props).toMatchObject({ paths, index: 2, sizeRatio: 90 });
    expect(viewerList).toMatchObject({ paths, index: 2 });
    mounted[0].props['onUpdate:index'](3);
    expect(viewerList.index).toBe(3);
    // A second open replaces the first viewer and its overlay.
    await host.dispatchPluginOpen({ entry: folder[0], paths: folder, source: 'open-command' });
    expect(mounted[0].unmounted).toBe(true);
    expect(root.children).toHaveLength(1);
    mounted[1].props.onClose();
    expect(root.children).toHaveLength(0);
    expect(viewerList.paths).toEqual([]);
  });

  it.each([
    ['a text file', {}, file('notes.txt'), 'double-click'],
    ['a folder named like a picture', {}, file('x.png', true), 'double-click'],
    ['the context menu\'s own open', {}, file('a.png'), 'context-menu'],
    ['any image with double-click off', { doubleClick: false }, file('a.png'), 'double-click'],
    ['a codec format without a codec viewer', {}, file('x.avif'), 'double-click'],
  ])('declines %s', async (_, settings, entry, source) => {
    await start(settings);
    expect(await host.dispatchPluginOpen({ entry, paths: [entry], source })).toBe(false);
    expect(mounted).toHaveLength(0);
  });

  it('takes a format a codec viewer claims, and keeps the size ratio within 50..100', async () => {
    codecState.viewerExts = new Set(['avif']);
    await start({ sizeRatio: 130.4 });
    expect(await host.dispatchPluginOpen({ entry: file('x.AVIF'), paths: [], source: 'double-click' })).toBe(true);
    expect(mounted[0].props).toMatchObject({ paths: ['D:\\pics\\x.AVIF'], index: 0, sizeRatio: 100 });
  });

  it('is asked before the Markdown preview, which still gets what it declines', async () => {
    host.registerPagePlugin(markdownPlugin);
    await start();
    expect(await host.dispatchPluginOpen({ entry: file('a.md'), paths: [], source: 'double-click' })).toBe(true);
    expect(mounted.map((a) => a.props.path)).toEqual(['D:\\pics\\a.md']);
  });

  it('shows an opened image that is missing from the list first', () => {
    const isImage = (e) => /\.png$/.test(e.name);
    expect(viewerListOf({ entry: file('z.png'), paths: [file('a.png')] }, isImage)).toEqual({ paths: ['D:\\pics\\z.png', 'D:\\pics\\a.png'], index: 0 });
  });
});

describe('fit, zoom and pan', () => {
  it('fits the turned image into the stage without enlarging it', () => {
    expect(fitFactor(4000, 3000, 800, 600, 0)).toBeCloseTo(0.2);
    expect(fitFactor(4000, 3000, 800, 600, 90)).toBeCloseTo(0.15);
    expect(fitFactor(100, 50, 800, 600, 270)).toBe(1);
    expect(fitFactor(0, 50, 800, 600, 0)).toBe(1);
  });

  it('zooms by 1.2 a wheel step within 0.2 .. 8', () => {
    expect(wheelZoom(1, -100)).toBeCloseTo(1.2);
    expect(wheelZoom(1.2, 100)).toBeCloseTo(1);
    expect(wheelZoom(7.5, -1)).toBe(8);
    expect(wheelZoom(0.21, 1)).toBe(0.2);
  });

  it('lets the pan reach half the overhang of the turned, zoomed image', () => {
    const base = { width: 400, height: 200, fit: 1, stageWidth: 300, stageHeight: 300 };
    expect(clampPan({ x: 500, y: 500 }, { ...base, zoom: 1, rotation: 0 })).toEqual({ x: 50, y: 0, pannable: true });
    expect(clampPan({ x: -500, y: 500 }, { ...base, zoom: 1, rotation: 90 })).toEqual({ x: 0, y: 50, pannable: true });
    expect(clampPan({ x: 9, y: 9 }, { ...base, zoom: 0.5, rotation: 0 })).toEqual({ x: 0, y: 0, pannable: false });
    expect(clampPan({ x: 9, y: 0 }, { ...base, width: 300.8, zoom: 1, rotation: 0 }).pannable).toBe(true);
    expect(clampPan({ x: 9, y: 0 }, { ...base, width: 300.4, zoom: 1, rotation: 0 }).pannable).toBe(false);
    expect(imageTransform({ x: 3, y: -4, rotation: 90, zoom: 2, fit: 0.5, flipped: true }))
      .toBe('translate(-50%, -50%) translate(3px, -4px) rotate(90deg) scale(-1, 1)');
  });
});

describe('writing back', () => {
  it.each([
    ['a.JPG', { type: 'image/jpeg', quality: 0.95 }],
    ['a.jpeg', { type: 'image/jpeg', quality: 0.95 }],
    ['a.png', { type: 'image/png' }],
    ['a.webp', { type: 'image/webp', quality: 0.95 }],
    ['a.gif', null],
    ['a.heic', null],
  ])('%s is written as %o', (name, format) => {
    expect(saveFormatOf(`D:\\pics\\${name}`)).toEqual(format);
  });

  it('turns the canvas with the image and refuses what it cannot carry', () => {
    expect(canvasFor(4000, 3000, 90)).toEqual({ width: 3000, height: 4000 });
    expect(canvasFor(4000, 3000, 180)).toEqual({ width: 4000, height: 3000 });
    expect(canvasFor(0, 3000, 0).error).toBe('图片尺寸读取失败，请稍后重试');
    expect(canvasFor(10000, 8001, 0).error).toBe('图片超过 8000 万像素，暂不支持写回');
    expect(canvasFor(10000, 8000, 0).error).toBeUndefined();
    expect(exportProblem('data:,')).toBe('导出图片失败（图片可能过大）');
    expect(exportProblem(`data:image/png;base64,${'A'.repeat(100)}`)).toBe('');
  });
});

describe('where the picture comes from', () => {
  const BASE = 'http://127.0.0.1:9/picture?s=K1&p=';
  function fakeCalls({ bases = [BASE], decodes = () => true, thumb = async () => 'data:image/png;base64,AA', codec = async () => '' } = {}) {
    const calls = {
      decoded: [],
      pictureBase: vi.fn(async () => bases.shift() ?? ''),
      decode: vi.fn(async (url) => { calls.decoded.push(url); return decodes(url); }),
      imageThumb: vi.fn(thumb),
      codecImage: vi.fn(codec),
    };
    return calls;
  }
  const clock = (t = 0) => Object.assign(() => t, { add: (ms) => { t += ms; } });

  it('forms each picture\'s address from the key it asked for ahead, new for every load', async () => {
    const calls = fakeCalls();
    const source = createPictureSource(calls);
    source.prepare();
    source.prepare();
    const a = await source.load('D:\\p\\a #1.JPG', () => true);
    expect(a).toBe(`${BASE}${encodeURIComponent('D:\\p\\a #1.JPG')}&n=1`);
    expect(await source.load('E:\\b.webp', () => true)).toBe(`${BASE}${encodeURIComponent('E:\\b.webp')}&n=2`);
    expect(await source.load('D:\\p\\a #1.JPG', () => true)).not.toBe(a);
    expect(calls.pictureBase).toHaveBeenCalledTimes(1);
    expect(calls.imageThumb).not.toHaveBeenCalled();
    expect(calls.decoded).toHaveLength(3);
  });

  it('asks for a new key after 20 minutes unused, and after the server refused one', async () => {
    const now = clock();
    const calls = fakeCalls({ bases: [BASE, 'http://x/picture?s=K2&p=', 'http://x/picture?s=K3&p='], decodes: (url) => !url.includes('bad') });
    const source = createPictureSource(calls, now);
    await source.load('D:\\a.png', () => true);
    now.add(19 * 60 * 1000);
    expect(await source.load('D:\\a.png', () => true)).toContain('s=K1');
    now.add(20 * 60 * 1000);
    expect(await source.load('D:\\a.png', () => true)).toContain('s=K2');
    expect(await source.load('D:\\bad.png', () => true)).toBe('data:image/png;base64,AA');
    expect(await source.load('D:\\a.png', () => true)).toContain('s=K3');
    expect(calls.pictureBase).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['a file the server cannot reach (on a device)', {}, 'mtp://dev/DCIM/a.jpg', 'data:image/png;base64,AA', false],
    ['a file on a share, which the server does not open', {}, '\\\\srv\\share\\b.webp', 'data:image/png;base64,AA', false],
    ['the server gives no key', { bases: [''] }, 'D:\\p\\a.png', 'data:image/png;base64,AA', true],
    ['the key cannot be asked for', { bases: { shift: () => { throw new Error('x'); } } }, 'D:\\p\\a.png', 'data:image/png;base64,AA', true],
    ['a codec format, which never asks the server', { thumb: async () => '', codec: async () => 'data:image/png;base64,CC' }, 'D:\\p\\a.heic', 'data:image/png;base64,CC', false],
    ['nothing reads it', { decodes: () => false, thumb: async () => '', codec: async () => { throw new Error('x'); } }, 'D:\\p\\a.gif', '', true],
  ])('falls back to the program\'s reads for %s', async (_, fakes, path, want, asksKey) => {
    const calls = fakeCalls(fakes);
    const source = createPictureSource(calls);
    expect(await source.load(path, () => true)).toBe(want);
    expect(calls.pictureBase).toHaveBeenCalledTimes(asksKey ? 1 : 0);
  });

  it('reads nothing more once the viewer moved on, and passes a failure of the program\'s read on', async () => {
    const calls = fakeCalls({ bases: [''] });
    expect(await createPictureSource(calls).load('D:\\p\\a.png', () => false)).toBe('');
    expect(calls.imageThumb).not.toHaveBeenCalled();
    const failing = createPictureSource(fakeCalls({ thumb: async () => { throw new Error('读取失败'); } }));
    await expect(failing.load('mtp://dev/a.png', () => true)).rejects.toThrow('读取失败');
  });
});

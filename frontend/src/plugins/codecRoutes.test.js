import { beforeEach, describe, expect, it, vi } from 'vitest';

globalThis.window ??= new EventTarget();
const svc = await import('../gen/fileService.js');
svc.LogDiag.mockImplementation(async () => {});
const { useStorage } = await import('../shared/storage.js');
const c = await import('./codecRoutes.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

beforeEach(() => {
  useStorage(memoryStorage({ 'cv-action-dir': 'D:\\mine' }));
  c.codecState.ready = false;
  svc.CodecRoutes.mockReset();
  svc.LogDiag.mockClear();
});

describe('codec routes', () => {
  it('loads the claimed and the viewer extensions, logs and tells the icons', async () => {
    svc.CodecRoutes.mockResolvedValue(JSON.stringify([
      { id: 'a', exts: ['HEIC', 'avif'], viewer: true }, { id: 'b', exts: ['jxl'], viewer: false },
    ]));
    const seen = vi.fn();
    window.addEventListener('codec-routes-changed', seen);
    await c.loadCodecRoutes();
    window.removeEventListener('codec-routes-changed', seen);
    expect(svc.CodecRoutes).toHaveBeenCalledWith('D:\\mine');
    expect(seen).toHaveBeenCalledTimes(1);
    expect(c.codecState.ready).toBe(true);
    await Promise.resolve();
    expect(svc.LogDiag).toHaveBeenCalledWith('[codec] 路由就绪: heic,avif,jxl');
    for (const [name, route, viewer] of [
      ['a.HEIC', true, true], ['x.tar.jxl', true, false], ['heic', false, false], ['a.png', false, false], ['', false, false],
    ]) {
      expect([name, c.hasCodecRoute(name), c.hasCodecViewer(name)]).toEqual([name, route, viewer]);
    }
  });

  it('null is an empty list; a failure empties the sets and keeps the ready flag', async () => {
    svc.CodecRoutes.mockResolvedValue(JSON.stringify([{ id: 'a', exts: ['heic'], viewer: true }]));
    await c.loadCodecRoutes();
    svc.CodecRoutes.mockResolvedValue('null');
    await c.loadCodecRoutes();
    expect(c.hasCodecRoute('a.heic')).toBe(false);
    svc.CodecRoutes.mockResolvedValue(JSON.stringify([{ id: 'a', exts: ['heic'] }]));
    await c.loadCodecRoutes();
    svc.CodecRoutes.mockRejectedValue(new Error('down'));
    await c.loadCodecRoutes();
    expect(c.hasCodecRoute('a.heic')).toBe(false);
    expect(c.codecState.ready).toBe(true);
  });
});

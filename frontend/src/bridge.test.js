import { afterEach, describe, expect, it, vi } from 'vitest';
import fs from 'node:fs';
import * as svc from './gen/fileService.js';

vi.unmock('./gen/fileService.js');

// The page's forwarding functions are generated from the same list as the native table.
const listed = fs.readFileSync(new URL('../../app/file_service_methods.txt', import.meta.url), 'utf8')
  .split('\n').filter(Boolean).map((l) => l.split(/\s+/));

describe('generated forwarding functions', () => {
  afterEach(() => { delete globalThis.window; });

  it('exist exactly for the methods the page uses', () => {
    for (const [name, use] of listed) {
      expect(typeof svc[name], name).toBe(use === 'page' ? 'function' : 'undefined');
    }
    expect(Object.keys(svc.methodIds)).toHaveLength(listed.filter(([, use]) => use === 'page').length);
  });

  it('take the parameters the list names, and forward exactly those', async () => {
    const call = vi.fn(async () => null);
    globalThis.window = { tarvok: { call } };
    for (const [name, use, ...params] of listed) {
      if (use !== 'page') continue;
      expect(svc[name].length, name).toBe(params.length);
    }
    await svc.CopyItems(['C:\\a'], 'D:\\', 'extra');
    expect(call).toHaveBeenLastCalledWith(svc.methodIds.CopyItems, [['C:\\a'], 'D:\\']);
    await svc.GetFileOpState();
    expect(call).toHaveBeenLastCalledWith(svc.methodIds.GetFileOpState, []);
  });

  it('call the runtime by identifier with the arguments in order', async () => {
    const call = vi.fn(async () => 'ok');
    globalThis.window = { tarvok: { call } };
    await expect(svc.SetShortcutOverride('a', 'Ctrl+K', 'global')).resolves.toBe('ok');
    expect(call).toHaveBeenCalledWith(svc.methodIds.SetShortcutOverride, ['a', 'Ctrl+K', 'global']);
    expect(svc.qualifiedName('CancelFileOp')).toBe('main.FileService.CancelFileOp');
  });
});

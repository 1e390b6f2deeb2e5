import { beforeEach, describe, expect, it, vi } from 'vitest';

const service = vi.hoisted(() => ({ GetFileOpState: vi.fn(), LogDiag: vi.fn(() => Promise.resolve()) }));
vi.mock('../gen/fileService.js', () => service);

// The page runtime's subscriptions, driven by hand.
const events = vi.hoisted(() => ({ handlers: new Map() }));
vi.mock('../panes/nativeEvents.js', () => ({
  onNativeEvent(name, cb) {
    events.handlers.set(name, cb);
    return () => events.handlers.delete(name);
  },
}));
const fire = (name, payload) => events.handlers.get(name)?.(payload);

import {
  closeConflictQuestion, installOpWindowListeners, opConflict, opElevate, opProgress, opWindowMode,
  refreshFileOpState, startOpProgress,
} from './opCoordination.js';

const conflict = (opId, name = 'a.txt') => ({ opId, index: 1, name, isDir: false, srcPath: `C:\\s\\${name}`, dstDir: 'D:\\d', total: 1 });
const bytes = { opId: 1, current: 1, total: 2, fileName: 'big', curFile: 'big.bin', op: 'copy', totalBytes: 100, doneBytes: 40, curFileSize: 60, curFileDone: 10 };

let off;
beforeEach(() => {
  off?.();
  off = installOpWindowListeners();
  opWindowMode.value = 'fallback';
  closeConflictQuestion();
  opElevate.active = false;
  service.LogDiag.mockClear();
});

describe('main-page coordination', () => {
  it('startOpProgress shows a fresh record and clears the byte fields of the last job', () => {
    fire('fileOpProgress', bytes);
    fire('fileOpElevateRequired', { opId: 1, op: 'copy', count: 2 });
    startOpProgress('move', 3);
    expect(opProgress).toMatchObject({
      visible: true, op: 'move', total: 3, current: 0, fileName: '', curFile: '', totalBytes: 0, doneBytes: 0,
      curFileSize: 0, curFileDone: 0, elevated: false, scanning: false, indeterminate: false,
    });
  });

  it('a count-form event after byte-form events leaves the byte fields as they were', () => {
    fire('fileOpProgress', bytes);
    fire('fileOpProgress', { opId: 1, current: 2, total: 2, fileName: 'small', op: 'copy' });
    expect(opProgress).toMatchObject({ current: 2, fileName: 'small', totalBytes: 100, doneBytes: 40, curFile: 'big.bin' });
  });

  it.each([
    ['an active state takes every field', { active: true, opId: 7, op: 'delete', current: 1, total: 4, fileName: 'x', totalBytes: 9 }, true, 7],
    ['an inactive state hides the record', { active: false, opId: 0 }, false, 0],
    ['a failed call hides the record', new Error('boom'), false, 0],
  ])('refreshFileOpState: %s', async (_, reply, visible, opId) => {
    startOpProgress('copy', 1);
    opProgress.opId = 3;
    if (reply instanceof Error) service.GetFileOpState.mockRejectedValueOnce(reply);
    else service.GetFileOpState.mockResolvedValueOnce(reply);
    await expect(refreshFileOpState()).resolves.toBe(visible);
    expect(opProgress.visible).toBe(visible);
    expect(opProgress.opId).toBe(opId);
  });

  it('fills the question records only while the operation window does not show them', () => {
    opWindowMode.value = 'unknown';
    fire('fileOpConflict', conflict(1));
    expect(opConflict.active).toBe(true);
    fire('fileOpWindowReady', null);
    expect(opWindowMode.value).toBe('window');
    expect(opConflict.active).toBe(false); // the window took over
    fire('fileOpConflict', conflict(1));
    fire('fileOpElevateRequired', { opId: 1, count: 2 });
    expect(opConflict.active).toBe(false);
    expect(opElevate.active).toBe(false);
    fire('fileOpWindowUnavailable', { reason: '页面加载超时' });
    expect(opWindowMode.value).toBe('fallback');
    fire('fileOpElevateRequired', { opId: 1, op: 'purge', count: 2, totalBytes: 5 });
    expect(opElevate).toMatchObject({ active: true, info: { opId: 1, op: 'purge', count: 2, totalBytes: 5, dstDir: '' } });
    expect(opProgress.elevated).toBe(true);
    const lines = service.LogDiag.mock.calls.map((c) => c[0]);
    expect(lines).toContain('[op] 独立进度窗就位，主窗浮层让位');
    expect(lines).toContain('[op] 独立进度窗不可用，回退主窗浮层：页面加载超时');
  });

  it("one operation's progress leaves another operation's question open; its own closes it", () => {
    fire('fileOpConflict', conflict(2, 'b.txt'));
    fire('fileOpProgress', { ...bytes, opId: 1 });
    expect(opConflict.active).toBe(true);
    fire('fileOpProgress', { ...bytes, opId: 2 });
    expect(opConflict.active).toBe(false);
  });

  it('logs each change of the overlay triple once', () => {
    startOpProgress('copy', 1);
    startOpProgress('copy', 2);
    fire('fileOpConflict', conflict(1));
    const lines = service.LogDiag.mock.calls.map((c) => c[0]).filter((l) => l.startsWith('[op] 浮层'));
    expect(lines.at(-1)).toBe('[op] 浮层 visible=true conflict=true elevate=false');
    expect(new Set(lines).size).toBe(lines.length);
  });

  it('closeConflictQuestion with an id closes only that operation\'s question', () => {
    fire('fileOpConflict', conflict(5));
    closeConflictQuestion(4);
    expect(opConflict.active).toBe(true);
    closeConflictQuestion(5);
    expect(opConflict).toMatchObject({ active: false, info: { opId: 0, name: '' } });
  });
});

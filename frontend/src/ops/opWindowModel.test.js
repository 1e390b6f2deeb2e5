import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createOpWindowModel } from './opWindowModel.js';

// A native side that answers from fields the test sets, and events fired by hand.
function setup() {
  const handlers = new Map();
  const native = { state: { active: false }, ask: null };
  const service = {
    GetFileOpState: vi.fn(async () => native.state),
    GetFileOpPendingAsk: vi.fn(async () => native.ask),
    AnswerFileConflict: vi.fn(async () => null),
    AnswerFileOpElevate: vi.fn(async () => null),
    CancelFileOp: vi.fn(async () => null),
    FileOpWindowReady: vi.fn(async () => null),
    FileOpWindowSetMode: vi.fn(async () => null),
    FileOpWindowClose: vi.fn(async () => null),
    LogDiag: vi.fn(async () => null),
  };
  const clock = { t: 0, timers: new Map(), next: 0 };
  const model = createOpWindowModel({
    service,
    on: (name, cb) => {
      handlers.set(name, cb);
      return () => handlers.delete(name);
    },
    now: () => clock.t,
    setTimer: (fn) => {
      clock.timers.set(++clock.next, fn);
      return clock.next;
    },
    clearTimer: (id) => clock.timers.delete(id),
  });
  const fire = (name, p) => handlers.get(name)(p);
  const tick = async (ms) => {
    clock.t += ms;
    [...clock.timers.values()].forEach((fn) => fn());
    await flush();
  };
  const modes = () => service.FileOpWindowSetMode.mock.calls.map((c) => c[0]);
  const logs = () => service.LogDiag.mock.calls.map((c) => c[0]);
  return { model, service, native, fire, tick, clock, handlers, modes, logs };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

const conflict = (opId, extra = {}) => ({ opId, index: 1, name: 'a.txt', isDir: false, srcPath: 'C:\\s\\a.txt', dstDir: 'D:\\d', total: 1, ...extra });
const running = (opId, extra = {}) => ({ active: true, opId, op: 'copy', current: 1, total: 2, fileName: 'a.txt', totalBytes: 10, doneBytes: 4, ...extra });

let t;
beforeEach(() => { t = setup(); });

describe('operation window page', () => {
  it('on mount announces itself, shows a question that was raised before it loaded, and reports its mode', async () => {
    t.native.state = running(3);
    t.native.ask = { kind: 'conflict', opId: 3, payload: conflict(3, { suggestedName: 'a (2).txt' }) };
    await t.model.mount();
    expect(t.service.FileOpWindowReady).toHaveBeenCalledTimes(1);
    expect(t.model.state.progress).toMatchObject({ active: true, opId: 3, totalBytes: 10 });
    expect(t.model.state.conflict).toMatchObject({ active: true, info: { opId: 3, suggestedName: 'a (2).txt' } });
    expect(t.modes().at(-1)).toBe('conflict');
    expect(t.logs()).toContain('[opwin-fe] 补拉挂起询问 kind=conflict opId=3');
    expect(t.logs()).toContain('[opwin-fe] 补拉状态（窗口挂载）active=true ask=conflict');
  });

  it('a mount with nothing running shows no progress and says "progress"', async () => {
    t.native.ask = { kind: 'other', opId: 1, payload: {} };
    await t.model.mount();
    expect(t.model.state.progress.active).toBe(false);
    expect(t.model.state.conflict.active).toBe(false);
    expect(t.modes()).toEqual(['progress']);
    expect(t.logs()).toContain('[opwin-fe] 补拉状态（窗口挂载）active=false ask=无');
  });

  it("a question closes on its own operation's progress, not on another operation's", async () => {
    await t.model.mount();
    t.fire('fileOpConflict', conflict(2));
    t.fire('fileOpProgress', { opId: 1, current: 1, total: 5, fileName: 'x', op: 'move' });
    expect(t.model.state.conflict.active).toBe(true);
    expect(t.model.state.progress).toMatchObject({ opId: 1, op: 'move' });
    t.fire('fileOpElevateRequired', { opId: 1, op: 'move', dstDir: 'C:\\Windows', count: 2, totalBytes: 9 });
    t.fire('fileOpProgress', { opId: 2, current: 1, total: 1, fileName: 'a.txt' });
    expect(t.model.state.conflict.active).toBe(false);
    expect(t.model.state.elevate.active).toBe(true);
    expect(t.model.state.progress.elevated).toBe(true); // progress doesn't clear the mark
    expect(t.modes()).toEqual(['progress', 'conflict', 'elevate']);
  });

  it("the end of one of two operations leaves the other one's progress and question in place", async () => {
    await t.model.mount();
    t.fire('fileOpConflict', conflict(2));
    t.native.state = running(0, { opId: 0 }); // the newer one ended: active with opId 0
    await t.fire('fileOpDone', { opId: 1, op: 'copy', done: 1, total: 1 });
    expect(t.model.state.conflict.active).toBe(true);
    expect(t.model.state.progress.active).toBe(true);
    expect(t.model.watch.finished).toBe(false);
    t.native.state = { active: false };
    await t.fire('fileOpDone', { opId: 2, op: 'copy', done: 0, total: 1, canceled: true });
    expect(t.model.state.conflict).toMatchObject({ active: false, info: { opId: 0 } });
    expect(t.model.watch.finished).toBe(true);
    expect(t.model.watch.timer).toBe(null);
  });

  it('catches up after 2 s of silence, but not while a question waits', async () => {
    await t.model.mount();
    t.fire('fileOpProgress', { opId: 1, current: 1, total: 2, fileName: 'a', totalBytes: 100, doneBytes: 1 });
    t.native.state = running(1, { doneBytes: 60 });
    await t.tick(1000);
    expect(t.model.state.progress.doneBytes).toBe(1);
    await t.tick(1000);
    expect(t.model.state.progress.doneBytes).toBe(60);
    expect(t.logs()).toContain('[opwin-fe] 补拉状态（事件静默）active=true ask=无');
    t.fire('fileOpConflict', conflict(1));
    const calls = t.service.GetFileOpState.mock.calls.length;
    await t.tick(5000);
    expect(t.service.GetFileOpState.mock.calls.length).toBe(calls);
  });

  it('answers go to the question\'s operation; cancel cancels everything; failures are quiet', async () => {
    await t.model.mount();
    t.fire('fileOpConflict', conflict(4));
    t.service.AnswerFileConflict.mockRejectedValueOnce(new Error('没有待处理的冲突（可能已过期或操作已结束）'));
    await t.model.answerConflict('rename', true);
    expect(t.service.AnswerFileConflict).toHaveBeenCalledWith(4, 'rename', true);
    expect(t.model.state.conflict).toMatchObject({ active: false, info: { opId: 0 } });
    t.fire('fileOpConflict', conflict(4));
    await t.model.cancelConflict();
    expect(t.service.CancelFileOp).toHaveBeenCalledTimes(1);
    t.fire('fileOpElevateRequired', { opId: 4, op: 'delete', count: 1 });
    await t.model.answerElevate('continue');
    expect(t.service.AnswerFileOpElevate).toHaveBeenCalledWith(4, 'continue');
    expect(t.modes().at(-1)).toBe('progress');
  });

  it('asks whether to delete for good when the Recycle Bin cannot take an item, live and on catch-up', async () => {
    t.native.state = { active: true, opId: 7, op: 'delete', current: 0, total: 1 };
    t.native.ask = { kind: 'recycle', opId: 7, payload: { opId: 7, op: 'delete', name: 'a.txt', message: '「a.txt」无法移到回收站' } };
    await t.model.mount();
    expect(t.model.state.elevate).toMatchObject({ active: true, info: { opId: 7, kind: 'recycle', message: '「a.txt」无法移到回收站' } });
    expect(t.model.state.progress.elevated).toBe(false);
    expect(t.modes().at(-1)).toBe('elevate');
    await t.model.answerElevate('cancel');
    expect(t.service.AnswerFileOpElevate).toHaveBeenCalledWith(7, 'cancel');
    t.fire('fileOpRecycleUnavailable', { opId: 8, op: 'delete', name: 'b', message: 'm' });
    expect(t.model.state.elevate.info).toMatchObject({ opId: 8, kind: 'recycle' });
    t.fire('fileOpElevateRequired', { opId: 9, op: 'copy', count: 1 });
    expect(t.model.state.elevate.info.kind).toBe('elevate');
  });

  it('unmount drops the subscriptions and the interval', async () => {
    await t.model.mount();
    t.fire('fileOpProgress', { opId: 1, current: 0, total: 1, fileName: '' });
    expect(t.clock.timers.size).toBe(1);
    t.model.unmount();
    expect(t.handlers.size).toBe(0);
    expect(t.clock.timers.size).toBe(0);
  });
});

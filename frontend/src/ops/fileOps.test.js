import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const service = vi.hoisted(() => ({
  GetFileOpState: vi.fn(async () => ({ active: false })),
  LogDiag: vi.fn(async () => null),
  DeleteItems: vi.fn(),
  CopyItems: vi.fn(),
}));
vi.mock('../gen/fileService.js', () => service);

import { forgetFileOps, installFileOps, runFileOp, runningFileOps } from './fileOps.js';
import { endForeignOp, endOwnOp } from '../app/fileOpEnd.js';
import { opProgress } from './opCoordination.js';
import { deferred, flush } from '../panes/testSupport.js';

// A fake bridge: the event subscriptions of the page runtime, fired by hand.
let listeners;
const on = (name, cb) => {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(cb);
  return () => listeners.get(name).delete(cb);
};
const fire = (data) => { for (const cb of listeners.get('fileOpDone') ?? []) cb(data); };

// A pane that counts its reloads.
const fakePane = (path) => ({
  loads: 0,
  quiet: 0,
  currentPath: () => path,
  load() { this.loads++; return Promise.resolve(); },
  refreshQuietly() { this.quiet++; return Promise.resolve(); },
  isRemoteSearch: () => false,
  markSelectMany: vi.fn(),
});

let toast;
let panes;
let off;
beforeEach(() => {
  listeners = new Map();
  toast = vi.fn();
  panes = [fakePane('C:\\a'), fakePane('D:\\b')];
  off = installFileOps({
    on,
    own: (record, origin) => endOwnOp(record, { origin, panes, toast }),
    foreign: (record) => endForeignOp(record, { panes }),
  });
});
afterEach(() => {
  off();
  forgetFileOps();
});

const done = (opId, extra = {}) => ({ opId, op: 'delete', done: 2, total: 2, failed: 0, skipped: 0, message: '', canceled: false, ...extra });

describe('the one owner of finished operations', () => {
  it('gives one toast and one reload of each pane per operation, and only for its own id', async () => {
    service.DeleteItems.mockResolvedValue(41);
    const { opId, done: ended } = await runFileOp('delete', 2, () => service.DeleteItems(['C:\\a\\x', 'C:\\a\\y']), panes[0]);
    expect(opId).toBe(41);
    expect(opProgress).toMatchObject({ visible: true, op: 'delete', total: 2 });
    let settled = false;
    ended.then(() => { settled = true; });

    fire(done(40)); // another window's delete
    await flush();
    expect(settled).toBe(false);
    expect(toast).not.toHaveBeenCalled();
    expect(panes.map((p) => [p.loads, p.quiet])).toEqual([[0, 1], [0, 1]]);

    fire(done(41));
    await expect(ended).resolves.toMatchObject({ opId: 41 });
    fire(done(41)); // a repeated end is foreign now: no second toast or load
    await flush();
    expect(toast.mock.calls).toEqual([['已将 2 个项目移到回收站']]);
    expect(panes.map((p) => p.loads)).toEqual([1, 1]); // the asking pane is one of them: loaded once
    expect(runningFileOps()).toBe(0);
    expect(listeners.get('fileOpDone').size).toBe(1);
  });

  it('matches an end that arrives before its call answered, and holds foreign ends until then', async () => {
    const answer = deferred();
    const running = runFileOp('copy', 1, () => answer.promise);
    fire(done(9, { op: 'copy' })); // not known yet: could be ours
    fire(done(5, { op: 'copy', done: 1, total: 1 }));
    await flush();
    expect(toast).not.toHaveBeenCalled();
    expect(panes[0].quiet).toBe(0);
    answer.resolve(5);
    const { done: ended } = await running;
    await expect(ended).resolves.toMatchObject({ opId: 5 });
    await flush();
    expect(toast.mock.calls).toEqual([['已复制 1 个项目']]);
    expect(panes.map((p) => [p.loads, p.quiet])).toEqual([[1, 1], [1, 1]]); // op 9 refreshed them once
  });

  it('two operations at once each settle on their own end', async () => {
    service.CopyItems.mockResolvedValueOnce(1).mockResolvedValueOnce(2);
    const first = await runFileOp('copy', 1, () => service.CopyItems(['C:\\x'], 'D:\\b'));
    const second = await runFileOp('copy', 3, () => service.CopyItems(['C:\\y'], 'D:\\b'));
    fire(done(2, { op: 'copy', done: 3, total: 3 }));
    await expect(second.done).resolves.toMatchObject({ opId: 2 });
    expect(runningFileOps()).toBe(1);
    fire(done(1, { op: 'copy', done: 0, total: 1, failed: 1, message: '磁盘已满' }));
    await expect(first.done).resolves.toMatchObject({ opId: 1 });
    expect(toast.mock.calls).toEqual([['已复制 3 个项目'], ['复制失败：磁盘已满']]);
    expect(panes.map((p) => p.loads)).toEqual([2, 2]);
  });

  it('a call that fails settles nothing and lets the held ends go', async () => {
    const answer = deferred();
    const running = runFileOp('delete', 1, () => answer.promise);
    fire(done(3));
    answer.reject(new Error('路径为空'));
    await expect(running).rejects.toThrow('路径为空');
    await flush();
    expect(toast).not.toHaveBeenCalled();
    expect(panes.map((p) => p.quiet)).toEqual([1, 1]);
    expect(runningFileOps()).toBe(0);
  });

  it('a cancelled operation resets the record, reloads once and says so', async () => {
    service.DeleteItems.mockResolvedValue(12);
    const { done: ended } = await runFileOp('delete', 4, () => service.DeleteItems(['C:\\a\\x']));
    fire(done(12, { canceled: true, done: 1 }));
    await ended;
    expect(toast.mock.calls).toEqual([['操作已取消']]);
    expect(opProgress).toMatchObject({ visible: false, total: 0 });
    expect(panes.map((p) => p.loads)).toEqual([1, 1]);
  });

  it('an answer without an id takes the next end of its kind', async () => {
    service.DeleteItems.mockResolvedValue(null);
    const { opId, done: ended } = await runFileOp('delete', 1, () => service.DeleteItems(['C:\\a\\x']));
    expect(opId).toBe(null);
    fire(done(7, { op: 'copy', done: 1, total: 1 })); // another kind: foreign
    fire(done(8, { done: 1, total: 1 }));
    await expect(ended).resolves.toMatchObject({ opId: 8 });
    expect(toast.mock.calls).toEqual([['已移至回收站']]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openingTasks, startOpeningTask, endOpeningTask, resetOpeningTasks, isOpeningPath } from './openingTasks.js';

beforeEach(() => {
  vi.useFakeTimers();
  resetOpeningTasks();
});
afterEach(() => {
  resetOpeningTasks();
  vi.useRealTimers();
});

const shown = () => openingTasks.tasks.map((t) => [t.fileName, t.shown, t.done]);

describe('opening overlay', () => {
  it('never appears for a file that opens within 350 ms', () => {
    const id = startOpeningTask('C:\\a.txt', 'a.txt');
    vi.advanceTimersByTime(349);
    expect(openingTasks.visible).toBe(false);
    endOpeningTask(id);
    vi.advanceTimersByTime(2000);
    expect(openingTasks.visible).toBe(false);
    expect(openingTasks.tasks).toEqual([]);
  });

  it('appears after 350 ms and stays until 500 ms after it appeared', () => {
    const id = startOpeningTask('C:\\big.iso', 'big.iso');
    vi.advanceTimersByTime(350);
    expect(openingTasks.visible).toBe(true);
    expect(shown()).toEqual([['big.iso', true, false]]);
    vi.advanceTimersByTime(100);
    endOpeningTask(id);
    expect(shown()).toEqual([['big.iso', true, true]]);
    vi.advanceTimersByTime(399);
    expect(openingTasks.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(openingTasks.visible).toBe(false);
    expect(openingTasks.tasks).toEqual([]);
  });

  it('hides at once when the overlay has been up long enough with a single task', () => {
    const id = startOpeningTask('C:\\slow.doc', 'slow.doc');
    vi.advanceTimersByTime(2000);
    endOpeningTask(id);
    vi.advanceTimersByTime(0);
    expect(openingTasks.visible).toBe(false);
  });

  it('shows a task started while the overlay is up at once and waits 350 ms after a list of several', () => {
    const a = startOpeningTask('C:\\a', 'a');
    vi.advanceTimersByTime(1000);
    const b = startOpeningTask('C:\\b', 'b');
    expect(shown()).toEqual([['a', true, false], ['b', true, false]]);
    expect(openingTasks.restoreSeq).toBeGreaterThanOrEqual(2);
    endOpeningTask(a);
    vi.advanceTimersByTime(5000);
    expect(openingTasks.visible).toBe(true); // b still runs
    endOpeningTask(b);
    vi.advanceTimersByTime(349);
    expect(openingTasks.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(openingTasks.visible).toBe(false);
  });

  it('drops a quick task without a trace while a slow one is shown', () => {
    const slow = startOpeningTask('C:\\slow', 'slow');
    const quick = startOpeningTask('C:\\quick', 'quick');
    vi.advanceTimersByTime(100);
    endOpeningTask(quick);
    endOpeningTask(quick); // a second end changes nothing
    vi.advanceTimersByTime(300);
    expect(shown()).toEqual([['slow', true, false]]);
    endOpeningTask(slow);
    vi.advanceTimersByTime(500);
    expect(openingTasks.visible).toBe(false);
  });

  it('keeps the overlay when a new task starts during the hide delay', () => {
    const a = startOpeningTask('C:\\a', 'a');
    vi.advanceTimersByTime(400);
    endOpeningTask(a);
    vi.advanceTimersByTime(200);
    startOpeningTask('C:\\b', 'b');
    vi.advanceTimersByTime(5000);
    expect(openingTasks.visible).toBe(true);
    expect(shown()).toEqual([['a', true, true], ['b', true, false]]);
  });

  it('tells running openings apart by path whatever the spelling, and forgets them on reset', () => {
    const id = startOpeningTask('C:/Docs/Plan.docx', 'Plan.docx');
    expect(isOpeningPath('c:\\docs\\plan.docx')).toBe(true);
    expect(isOpeningPath('C:\\Docs\\Other.docx')).toBe(false);
    endOpeningTask(id);
    expect(isOpeningPath('c:\\docs\\plan.docx')).toBe(false);
    startOpeningTask('C:\\x', 'x');
    vi.advanceTimersByTime(400);
    resetOpeningTasks();
    expect([openingTasks.visible, openingTasks.tasks.length, isOpeningPath('C:\\x')]).toEqual([false, 0, false]);
  });
});

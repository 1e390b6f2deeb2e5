import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.SurfaceCapabilities.mockImplementation(async () => ({ frameless: false, nativeDrops: false }));
const { systemSettings } = await import('./systemSettings.js');
const { loadSurfaceCapabilities, surfaceCapabilities } = await import('../shared/surface.js');
const { startWindowSizeSaving, windowSize, SETTLE_MS } = await import('./windowSize.js');

// A window whose sizes a test sets, with resize listeners and a timer the test runs by hand.
function fakeWindow() {
  const listeners = [];
  return {
    innerWidth: 1200, innerHeight: 713, outerWidth: 1200, outerHeight: 800,
    addEventListener: (t, fn) => t === 'resize' && listeners.push(fn),
    removeEventListener: (t, fn) => listeners.splice(listeners.indexOf(fn), 1),
    resize(w, h) {
      Object.assign(this, { outerWidth: w, outerHeight: h, innerWidth: w, innerHeight: h - 87 });
      for (const fn of [...listeners]) fn();
    },
  };
}

function manualTimer() {
  let pending = null;
  return {
    setTimer: (fn, ms) => { expect(ms).toBe(SETTLE_MS); pending = fn; return 1; },
    clearTimer: () => { pending = null; },
    run: async () => { const fn = pending; pending = null; await fn?.(); },
  };
}

beforeEach(() => {
  vi.clearAllMocks();
  systemSettings.saveWindowSize = true;
  surfaceCapabilities().frameless = false;
});

describe('the kept window size', () => {
  it('is the outer size in a browser window and the inner one in a frameless window', async () => {
    await loadSurfaceCapabilities();
    const win = fakeWindow();
    expect(windowSize(win)).toEqual({ width: 1200, height: 800 });
    surfaceCapabilities().frameless = true;
    expect(windowSize(win)).toEqual({ width: 1200, height: 713 });
  });

  it('in a browser window is saved once a resize settles, once per size, and only with the switch on', async () => {
    const win = fakeWindow();
    const timer = manualTimer();
    const stop = startWindowSizeSaving({ win, ...timer });
    win.resize(1000, 650);
    win.resize(1100, 700);  // the earlier timer gives way
    await timer.run();
    expect(svc.SaveWindowSize.mock.calls).toEqual([[1100, 700]]);
    win.resize(1100, 700);
    await timer.run();
    expect(svc.SaveWindowSize).toHaveBeenCalledTimes(1);
    systemSettings.saveWindowSize = false;
    win.resize(1300, 900);
    await timer.run();
    expect(svc.SaveWindowSize).toHaveBeenCalledTimes(1);
    stop();
    systemSettings.saveWindowSize = true;
    win.resize(1400, 900);
    await timer.run();
    expect(svc.SaveWindowSize).toHaveBeenCalledTimes(1);
  });

  it('in a frameless window is left to the page\'s close button', async () => {
    surfaceCapabilities().frameless = true;
    const win = fakeWindow();
    const timer = manualTimer();
    startWindowSizeSaving({ win, ...timer });
    win.resize(1000, 650);
    await timer.run();
    expect(svc.SaveWindowSize).not.toHaveBeenCalled();
  });
});

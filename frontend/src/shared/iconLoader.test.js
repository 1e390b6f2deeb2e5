import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createIconLoader, iconKey, LANE_LIMITS } from './iconLoader.js';
import { createSysIconController, requestSize, RETRY_DELAYS } from './sysIcon.js';

// A GetIcons that answers each path with a text of its own, and records its calls.
function fakeService(answer = (p) => `png:${p}`) {
  return {
    GetIcons: vi.fn(async (paths) => Object.fromEntries(paths.map((p) => [p, answer(p)]))),
    GetIcon: vi.fn(async (p) => `net:${p}`),
    GetRealThumb: vi.fn(async () => ''),
    GetImageThumb: vi.fn(async () => ''),
    GetCodecThumb: vi.fn(async () => ''),
  };
}

let service;
let loader;
beforeEach(() => {
  vi.useFakeTimers();
  service = fakeService();
  loader = createIconLoader({ service });
});
afterEach(() => vi.useRealTimers());

const flush = () => vi.advanceTimersByTimeAsync(20);

describe('batched requests', () => {
  it('forty items become batches of 16, 16 and 8 at the request size, one in flight at a time', async () => {
    let inFlight = 0;
    let most = 0;
    service.GetIcons.mockImplementation(async (paths) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 5));
      inFlight--;
      return Object.fromEntries(paths.map((p) => [p, `png:${p}`]));
    });
    const paths = Array.from({ length: 40 }, (_, i) => `C:\\d\\f${i}.txt`);
    const all = Promise.all(paths.map((p, i) => loader.loadIcon(p, requestSize(32), i % 2 === 0)));
    await vi.advanceTimersByTimeAsync(100);
    expect(await all).toEqual(paths.map((p) => `png:${p}`));
    expect(service.GetIcons.mock.calls.map((c) => c[0].length)).toEqual([16, 16, 8]);
    expect(service.GetIcons.mock.calls.every((c) => c[1] === 64)).toBe(true);
    expect(service.GetIcons.mock.calls[0][2].slice(0, 3)).toEqual([true, false, true]);
    expect(most).toBe(1);
    // Finished icons are answered from the cache without another call.
    expect(await loader.loadIcon(paths[5], 64, false)).toBe(`png:${paths[5]}`);
    expect(service.GetIcons).toHaveBeenCalledTimes(3);
  });

  it('shares one entry between requests of one key and keeps sizes apart', async () => {
    const a = loader.loadIcon('C:\\x', 64, false);
    const b = loader.loadIcon('C:\\x', 64, false);
    const c = loader.loadIcon('C:\\x', 32, false);
    await flush();
    await flush();
    expect(await a).toBe('png:C:\\x');
    expect(await b).toBe('png:C:\\x');
    expect(await c).toBe('png:C:\\x');
    expect(service.GetIcons.mock.calls.map((x) => [x[0], x[1]])).toEqual([[['C:\\x'], 64], [['C:\\x'], 32]]);
  });

  it('never caches provisional or empty answers, and a failed batch rejects its waiters', async () => {
    service.GetIcons.mockResolvedValueOnce({ 'C:\\slow.txt': '~prov' });
    const both = Promise.all([loader.loadIcon('C:\\slow.txt', 64), loader.loadIcon('C:\\none.txt', 64)]);
    await flush();
    expect(await both).toEqual(['~prov', '']);
    expect(loader.cache.size).toBe(0);
    service.GetIcons.mockRejectedValueOnce(new Error('boom'));
    const failed = loader.loadIcon('C:\\f.txt', 64).catch((e) => e.message);
    await flush();
    expect(await failed).toBe('boom');
    // The next request asks again.
    const again = loader.loadIcon('C:\\f.txt', 64);
    await flush();
    expect(await again).toBe('png:C:\\f.txt');
  });
});

it('a withdrawn request leaves the queue unless another item still waits for it', async () => {
  const gone = new AbortController();
  const shared = new AbortController();
  const seen = [];
  loader.loadIcon('C:\\gone.txt', 64, false, gone.signal).then((v) => seen.push(v));
  loader.loadIcon('C:\\both.txt', 64, false, shared.signal);
  const stays = loader.loadIcon('C:\\both.txt', 64, false);
  const kept = loader.loadIcon('C:\\kept.txt', 64, false);
  gone.abort();
  shared.abort();
  expect(loader.queuedCount()).toBe(2);
  await flush();
  expect(service.GetIcons.mock.calls.map((c) => c[0])).toEqual([['C:\\both.txt', 'C:\\kept.txt']]);
  expect(await stays).toBe('png:C:\\both.txt');
  expect(await kept).toBe('png:C:\\kept.txt');
  expect(seen).toEqual([]);
});

describe('remote paths', () => {
  it('go one by one to GetIcon, at most two at a time, never into a batch', async () => {
    loader.setNetworkDriveLetters(['z']);
    let inFlight = 0;
    let most = 0;
    service.GetIcon.mockImplementation(async (p) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 10));
      inFlight--;
      return `net:${p}`;
    });
    const remote = ['Z:\\a.txt', '\\\\srv\\s\\b.txt', '//srv/s/c', '::{20D04FE0-3AEA-1069-A2D8-08002B30309D}', 'mtp://dev/x'];
    const answers = Promise.all(remote.map((p) => loader.loadIcon(p, 64, false)));
    expect(loader.iconLaneStats()).toBe('L0+0 N2+3');
    await vi.advanceTimersByTimeAsync(100);
    expect(await answers).toEqual(remote.map((p) => `net:${p}`));
    expect(most).toBe(LANE_LIMITS.net);
    expect(service.GetIcons).not.toHaveBeenCalled();
    expect(loader.isRemotePath('Y:\\a')).toBe(false);
  });

  it('re-polls every 3 s until the icon changes, then caches and announces it', async () => {
    const heard = [];
    loader.subscribeIconReady((k) => heard.push(k));
    service.GetIcon.mockResolvedValueOnce('sub').mockRejectedValueOnce(new Error('x')).mockResolvedValueOnce('real');
    const fetch = () => service.GetIcon('\\\\srv\\s\\a.txt', 64, false);
    loader.pollIconUntilChanged('k', fetch, 'sub');
    loader.pollIconUntilChanged('k', fetch, 'sub'); // not polled twice
    await vi.advanceTimersByTimeAsync(2999);
    expect(service.GetIcon).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3 * 3000);
    expect(service.GetIcon).toHaveBeenCalledTimes(3);
    expect(loader.cache.get('k')).toBe('real');
    expect(heard).toEqual(['k']);
  });

  it('stops re-polling after 20 tries', async () => {
    service.GetIcon.mockResolvedValue('same');
    loader.pollIconUntilChanged('k', () => service.GetIcon(), 'same');
    await vi.advanceTimersByTimeAsync(30 * 3000);
    expect(service.GetIcon).toHaveBeenCalledTimes(20);
  });
});

it('netIconReady drops the key and tells the listeners; odd payloads change nothing', () => {
  const heard = [];
  loader.subscribeIconReady((k) => heard.push(k));
  loader.cache.set('C:\\a|64', 'old');
  loader.onNetIconReady({ path: 'C:\\a', size: '64' });
  loader.onNetIconReady(null);
  expect(loader.cache.has('C:\\a|64')).toBe(true);
  loader.onNetIconReady({ data: { path: 'C:\\a', size: 64 } });
  expect(loader.cache.has('C:\\a|64')).toBe(false);
  expect(heard).toEqual(['C:\\a|64']);
});

describe('one shown icon', () => {
  function controller() {
    const c = createSysIconController({ loader, service });
    return c;
  }

  it.each([[15, 32], [24, 48], [104, 208], [200, 256]])('shown at %i asks for %i', (shown, asked) => {
    expect(requestSize(shown)).toBe(asked);
  });

  it('shows a provisional icon without its mark, asks again with growing pauses, and stops at a real one', async () => {
    const answers = ['~p1', '', '~p3', 'real'];
    service.GetIcons.mockImplementation(async (paths) => ({ [paths[0]]: answers.shift() }));
    const c = controller();
    c.setItem({ path: 'D:\\big.iso', size: 32, name: 'big.iso' });
    c.load();
    await flush();
    expect(c.state.src).toBe('data:image/png;base64,p1');
    expect(loader.cache.size).toBe(0);
    await vi.advanceTimersByTimeAsync(RETRY_DELAYS[0] + 20);
    expect(c.state.src).toBe(''); // an empty answer shows no picture
    await vi.advanceTimersByTimeAsync(RETRY_DELAYS[1] + 20);
    expect(c.state.src).toBe('data:image/png;base64,p3');
    await vi.advanceTimersByTimeAsync(RETRY_DELAYS[2] + 20);
    expect(c.state.src).toBe('data:image/png;base64,real');
    expect(loader.cache.get(iconKey('D:\\big.iso', 64))).toBe('real');
    await vi.advanceTimersByTimeAsync(60000);
    expect(service.GetIcons).toHaveBeenCalledTimes(4);
  });

  it('a row given another path drops the old picture at once, and shows a cached one at once', async () => {
    let release;
    service.GetIcons.mockImplementation(async (paths) => {
      if (paths[0] === 'D:\\new\\slow.txt') await new Promise((r) => { release = r; });
      return Object.fromEntries(paths.map((p) => [p, `png:${p}`]));
    });
    const c = controller();
    c.setItem({ path: 'D:\\old\\a.txt', size: 32, name: 'a.txt' });
    c.load();
    await flush();
    expect(c.state.src).toBe('data:image/png;base64,png:D:\\old\\a.txt');

    c.setItem({ path: 'D:\\new\\slow.txt', size: 32, name: 'slow.txt' });
    c.load();
    expect(c.state.src).toBe('');
    expect(c.state.done).toBe(false);
    await flush();
    expect(c.state.src).toBe('');
    release();
    await flush();
    expect(c.state.src).toBe('data:image/png;base64,png:D:\\new\\slow.txt');

    // Back to a path whose icon is cached: shown in the same turn, with no empty moment.
    c.setItem({ path: 'D:\\old\\a.txt', size: 32, name: 'a.txt' });
    c.load();
    expect(c.state.src).toBe('data:image/png;base64,png:D:\\old\\a.txt');
    // Only the size changed: the picture stays while the larger one loads.
    c.setItem({ path: 'D:\\old\\a.txt', size: 48, name: 'a.txt' });
    expect(c.state.src).toBe('data:image/png;base64,png:D:\\old\\a.txt');
  });

  it('gives up after five retries, and a better-icon notice for its key loads it again', async () => {
    service.GetIcons.mockImplementation(async () => ({}));
    const c = controller();
    c.setItem({ path: 'D:\\x.bin', size: 32 });
    c.load();
    await vi.advanceTimersByTimeAsync(RETRY_DELAYS.reduce((a, b) => a + b, 0) + 60000);
    expect(service.GetIcons).toHaveBeenCalledTimes(1 + RETRY_DELAYS.length);
    service.GetIcons.mockImplementation(async (paths) => ({ [paths[0]]: 'better' }));
    c.onIconReady('D:\\x.bin|32');
    await flush();
    expect(service.GetIcons).toHaveBeenCalledTimes(1 + RETRY_DELAYS.length);
    c.onIconReady(c.key());
    await flush();
    expect(c.state.src).toBe('data:image/png;base64,better');
  });

  it('re-polls a file on a share but not one on a mapped drive', async () => {
    loader.setNetworkDriveLetters(['Z']);
    const share = controller();
    share.setItem({ path: '\\\\srv\\s\\a.txt', size: 32 });
    share.load();
    const mapped = controller();
    mapped.setItem({ path: 'Z:\\a.txt', size: 32 });
    mapped.load();
    await flush();
    expect(share.state.src).toBe('data:image/png;base64,net:\\\\srv\\s\\a.txt');
    expect(service.GetIcon).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3000 + 20);
    expect(service.GetIcon.mock.calls.slice(2).map((c) => c[0])).toEqual(['\\\\srv\\s\\a.txt']);
  });

  it('a picture shows its thumbnail; without one it falls back to the icon', async () => {
    service.GetRealThumb.mockResolvedValueOnce('data:image/jpeg;base64,T');
    const pic = controller();
    pic.setItem({ path: 'C:\\p\\a.jpg', size: 48, name: 'a.jpg' });
    await pic.load();
    expect(pic.state).toMatchObject({ src: 'data:image/jpeg;base64,T', thumb: true });
    expect(loader.cache.get('thumb|C:\\p\\a.jpg')).toBe('data:image/jpeg;base64,T');

    service.GetRealThumb.mockRejectedValueOnce(new Error('x'));
    service.GetImageThumb.mockResolvedValueOnce('javascript:alert(1)');
    const other = controller();
    other.setItem({ path: 'C:\\p\\b.png', size: 48, name: 'b.png' });
    const done = other.load();
    await flush();
    await done;
    expect(other.state).toMatchObject({ src: 'data:image/png;base64,png:C:\\p\\b.png', thumb: false });
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';

const svc = await import('../gen/fileService.js');
svc.ActionList.mockImplementation(async () => JSON.stringify({ plugins: [] }));
const { updateState } = await import('../settings/updateStore.js');
const { useStorage } = await import('../shared/storage.js');
const s = await import('./marketStore.js');

let toasts;
beforeEach(() => {
  vi.clearAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useStorage({ getItem: (k) => (k === 'cv-action-dir' ? 'D:\\my plugins' : null), setItem() {}, removeItem() {} });
  toasts = [];
  s.setMarketToast((t) => toasts.push(t));
  updateState.canUpdatePlugins = true;
  Object.assign(s.pluginUpdates, { phase: 'idle', items: [], updating: '', error: '' });
  Object.assign(s.market, { phase: 'idle', items: [], installing: '', filter: '', query: '', open: false });
});

describe('cleanErrorText', () => {
  it('drops the prefix, hides addresses and shortens', () => {
    const cases = [
      ['Error: error:  拉取失败 https://up.example:8443/plugins/plugins.json，主机 10.1.2.3:443 无响应', '拉取失败 （地址已隐藏），主机 （地址已隐藏） 无响应'],
      [{ message: '  多个\n\t空白  ' }, '多个 空白'],
      ['', 'fallback'],
      ['x'.repeat(90), `${'x'.repeat(80)}…`],
      ['see HTTP://a.b/c) end', 'see （地址已隐藏）) end'],
    ];
    for (const [input, want] of cases) expect(s.cleanErrorText(input, 'fallback')).toBe(want);
    expect(s.cleanErrorText('y'.repeat(50), '', 40)).toBe(`${'y'.repeat(40)}…`);
  });
});

describe('updates', () => {
  it('runs one check at a time with the stored folder, and names a failure the same way', async () => {
    let release;
    svc.CheckPluginUpdates.mockImplementationOnce(() => new Promise((r) => { release = r; }));
    const first = s.checkPluginUpdates();
    await s.checkPluginUpdates();
    expect(svc.CheckPluginUpdates).toHaveBeenCalledTimes(1);
    expect(svc.CheckPluginUpdates).toHaveBeenCalledWith('D:\\my plugins');
    release({ source: 'src', checkedAt: '2026-12-01 10:00', items: [{ id: 'a', available: true }] });
    await first;
    expect(s.pluginUpdates.phase).toBe('done');
    expect(s.availableUpdates().map((i) => i.id)).toEqual(['a']);

    svc.CheckPluginUpdates.mockRejectedValueOnce(new Error('https://x/y 超时'));
    await s.checkPluginUpdates(true);
    expect(s.pluginUpdates.error).toBe('拉取插件索引失败');
    expect(toasts).toEqual([]);
    svc.CheckPluginUpdates.mockRejectedValueOnce(new Error('boom'));
    await s.checkPluginUpdates(false);
    expect(toasts).toEqual(['拉取插件索引失败']);
  });

  it('updates all: one done, one deferred, one failed', async () => {
    s.pluginUpdates.items = [
      { id: 'a', name: 'A', available: true }, { id: 'b', name: 'B', available: true },
      { id: 'c', name: 'C', available: true }, { id: 'd', name: 'D', available: false },
    ];
    svc.UpdatePlugin.mockImplementation(async (id) => {
      if (id === 'b') return { deferred: true };
      if (id === 'c') throw new Error('Error: 插件包校验失败 https://h/p.zip');
      return { deferred: false, message: 'ok' };
    });
    svc.CheckPluginUpdates.mockResolvedValue({ items: [] });
    await s.updateAll();
    expect(svc.UpdatePlugin.mock.calls.map((c) => c[0])).toEqual(['a', 'b', 'c']);
    expect(toasts).toEqual(['已更新 1 个，2 个未完成：B（待 UAC 确认）；C（插件包校验失败 （地址已隐藏））']);
    expect(s.pluginUpdates.updating).toBe('');
    expect(svc.CheckPluginUpdates).toHaveBeenCalled();

    toasts = [];
    await s.updateAll();
    expect(toasts).toEqual(['没有可更新的插件']);
  });

  it('updates one with the label of the check item and reports the deferred start', async () => {
    s.pluginUpdates.items = [{ id: 'a', name: '甲', available: true }];
    svc.UpdatePlugin.mockResolvedValueOnce({ deferred: true, message: '' });
    await s.updatePlugin('a');
    expect(toasts).toEqual(['甲：已发起提权安装，请在 UAC 提示中确认']);
    svc.UpdatePlugin.mockRejectedValueOnce('');
    await s.updatePlugin('a', '乙');
    expect(toasts[1]).toBe('乙 更新失败');
  });
  it('checks afresh for a new plug-in folder, shows nothing of the old one and drops its late answer', async () => {
    let folder = 'D:\\old';
    useStorage({ getItem: (k) => (k === 'cv-action-dir' ? folder : null), setItem() {}, removeItem() {} });
    await s.recheckUpdatesForFolder();  // never checked: nothing to check
    expect(svc.CheckPluginUpdates).not.toHaveBeenCalled();

    let answerOld;
    svc.CheckPluginUpdates.mockImplementationOnce(() => new Promise((r) => { answerOld = r; }));
    const first = s.checkPluginUpdates();
    folder = 'D:\\new';
    let answerNew;
    svc.CheckPluginUpdates.mockImplementationOnce(() => new Promise((r) => { answerNew = r; }));
    const second = s.recheckUpdatesForFolder();
    answerOld({ checkedAt: 'old', items: [{ id: 'a', available: true }] });
    await first;
    expect(s.pluginUpdates.phase).toBe('checking');
    expect(s.availableUpdates()).toEqual([]);
    answerNew({ checkedAt: 'new', items: [{ id: 'b', available: true }] });
    await second;
    expect(svc.CheckPluginUpdates.mock.calls).toEqual([['D:\\old'], ['D:\\new']]);
    expect(s.pluginUpdates.checkedAt).toBe('new');
    expect(s.availableUpdates().map((i) => i.id)).toEqual(['b']);

    // A failed check for the old folder is not the new folder's either.
    svc.CheckPluginUpdates.mockRejectedValueOnce(new Error('late'));
    svc.CheckPluginUpdates.mockResolvedValueOnce({ checkedAt: 'newer', items: [] });
    const failing = s.checkPluginUpdates();
    await s.recheckUpdatesForFolder();
    await failing;
    expect(s.pluginUpdates).toMatchObject({ phase: 'done', error: '', checkedAt: 'newer' });

    // Without an index address the old results only go.
    s.pluginUpdates.items = [{ id: 'b', available: true }];
    updateState.canUpdatePlugins = false;
    vi.clearAllMocks();
    await s.recheckUpdatesForFolder();
    expect(svc.CheckPluginUpdates).not.toHaveBeenCalled();
    expect(s.pluginUpdates).toMatchObject({ phase: 'idle', items: [], checkedAt: '' });
  });
});

describe('market', () => {
  const items = [
    { id: 'ffdec', name: 'FFmpeg Decoder', summary: '视频解码', category: 'codec', status: 'none' },
    { id: 'heic', name: 'HEIC', summary: 'ffmpeg-free image codec', category: 'codec', status: 'installed' },
    { id: 'zipfs', name: 'Zip FS', summary: 'FFmpeg? no', category: 'filesystem', status: 'none' },
    { id: 'misc', name: 'Misc', summary: '', category: '', status: 'none' },
  ];

  it('makes no call without a plug-in index address', async () => {
    updateState.canUpdatePlugins = false;
    await s.openMarket();
    expect(s.market.open).toBe(true);
    expect(svc.MarketList).not.toHaveBeenCalled();
  });

  it('filters by category and search text in any case', async () => {
    svc.MarketList.mockResolvedValueOnce({ items, generatedAt: 'g' });
    await s.loadMarket();
    expect(s.marketCategories()).toEqual(['codec', 'filesystem']);
    s.market.filter = 'codec';
    s.market.query = '  FFMPEG ';
    expect(s.marketVisibleItems().map((i) => i.id)).toEqual(['ffdec', 'heic']);
    s.market.query = 'HEI';
    expect(s.marketVisibleItems().map((i) => i.id)).toEqual(['heic']);
    s.market.filter = '';
    s.market.query = '';
    expect(s.marketVisibleItems()).toHaveLength(4);
    expect(s.marketCategoryLabel('codec')).toBe('编解码');
    expect(s.marketCategoryLabel('other')).toBe('other');
    expect(s.marketCategoryLabel('')).toBe('');
  });

  it('installs, then reloads the plug-ins and the market; a failure is toasted shortened', async () => {
    s.market.items = items;
    svc.InstallPlugin.mockResolvedValueOnce({ id: 'ffdec', version: '1', message: '' });
    svc.MarketList.mockResolvedValue({ items });
    await s.installFromMarket('ffdec');
    expect(svc.InstallPlugin).toHaveBeenCalledWith('ffdec', 'D:\\my plugins');
    expect(toasts).toEqual(['FFmpeg Decoder 已安装']);
    expect(svc.ActionList).toHaveBeenCalled();
    expect(svc.MarketList).toHaveBeenCalled();
    svc.InstallPlugin.mockRejectedValueOnce(new Error('下载失败 127.0.0.1:8443'));
    await s.installFromMarket('zipfs', 'Z');
    expect(toasts[1]).toBe('Z 安装失败：下载失败 （地址已隐藏）');
    expect(s.market.installing).toBe('');
  });

  it('lists afresh for a new plug-in folder once listed, and drops the answer for the old folder', async () => {
    let folder = 'D:\\old';
    useStorage({ getItem: (k) => (k === 'cv-action-dir' ? folder : null), setItem() {}, removeItem() {} });
    await s.reloadMarketForFolder();  // never listed and not open: nothing to list
    expect(svc.MarketList).not.toHaveBeenCalled();
    let answerOld;
    svc.MarketList.mockImplementationOnce(() => new Promise((r) => { answerOld = r; }));
    const first = s.loadMarket();
    folder = 'D:\\new';
    svc.MarketList.mockResolvedValueOnce({ items: [{ id: 'a', status: 'installed' }] });
    await s.reloadMarketForFolder();
    answerOld({ items: [{ id: 'a', status: 'none' }] });
    await first;
    expect(svc.MarketList.mock.calls).toEqual([['D:\\old'], ['D:\\new']]);
    expect(s.market.items).toEqual([{ id: 'a', status: 'installed' }]);
    expect(s.market.phase).toBe('done');
  });

  it('shows SVG mark-up only as a picture', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>';
    const src = s.marketIconSrc(svg);
    expect(src.startsWith('data:image/svg+xml;utf8,')).toBe(true);
    expect(src).not.toContain('<');
    expect(s.marketIconSrc('data:image/png;base64,AA')).toBe('data:image/png;base64,AA');
  });
});

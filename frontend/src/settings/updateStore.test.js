import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));

const svc = await import('../gen/fileService.js');
const { toast } = await import('../panes/toast.js');
const store = await import('./updateStore.js');
const { sizeText, toastErrorText } = await import('./updateText.js');
const u = store.updateState;

const RELEASE = { available: true, version: '1.4.0', notes: 'n', size: 2048, publishedAt: '2026-11-28 16:52', current: '1.3.0', security: true };

beforeEach(() => {
  vi.clearAllMocks();
  store.resetUpdateState();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('update store', () => {
  it('a background check announces a new version once; a manual check that finds nothing says so', async () => {
    svc.CheckUpdate.mockResolvedValue(RELEASE);
    expect(await store.checkForUpdate(true)).toBe('available');
    expect(u).toMatchObject({ newVersion: '1.4.0', size: 2048, publishedAt: '2026-11-28 16:52', security: true, progress: 0 });
    u.phase = 'idle';
    await store.checkForUpdate(true);
    expect(toast).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenCalledWith('发现新版本 1.4.0，可在「设置 ▸ 关于」中更新');

    u.version = '1.3.0';
    svc.CheckUpdate.mockResolvedValue({ available: false, current: '1.3.0' });
    expect(await store.checkForUpdateManually()).toBe('uptodate');
    expect(toast).toHaveBeenLastCalledWith('已是最新版本（1.3.0）');
  });

  it('a check while one runs does nothing; failures show the short texts unless in the background', async () => {
    u.phase = 'downloading';
    expect(await store.checkForUpdate()).toBe('downloading');
    expect(svc.CheckUpdate).not.toHaveBeenCalled();

    u.phase = 'idle';
    svc.CheckUpdate.mockRejectedValue(new Error('检查更新失败：读取更新清单失败'));
    expect(await store.checkForUpdate(true)).toBe('error');
    expect(u.error).toBe('检查更新失败');
    expect(toast).not.toHaveBeenCalled();
    await store.checkForUpdate(false);
    expect(toast).toHaveBeenCalledWith('检查更新失败');

    u.canUpdate = false;
    await store.downloadUpdate();
    expect(u).toMatchObject({ phase: 'error', error: '未配置更新源，无法自动更新' });
    expect(svc.DownloadUpdate).not.toHaveBeenCalled();
  });

  it('the start checks quietly 5 s later only where the build has an update source', async () => {
    vi.useFakeTimers();
    try {
      for (const [updateSource, checks] of [['', 0], ['https://updates.example.test', 1]]) {
        vi.clearAllMocks();
        store.resetUpdateState();
        svc.GetVersionInfo.mockResolvedValue({ version: '1.3.0', updateSource, canUpdate: Boolean(updateSource) });
        svc.CheckUpdate.mockResolvedValue({ available: false });
        const started = store.startUpdateStore({ autoCheck: () => true });
        await started.ready;
        await vi.advanceTimersByTimeAsync(5000);
        expect(svc.CheckUpdate).toHaveBeenCalledTimes(checks);
        expect(u.phase).toBe(checks ? 'uptodate' : 'idle');
        started.stop();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('download progress only grows, stays below 100 until done, and verifying follows downloading', async () => {
    u.canUpdate = true;
    u.size = 1000;
    let finish;
    svc.DownloadUpdate.mockImplementation(() => new Promise((resolve) => { finish = resolve; }));
    const running = store.downloadUpdate();
    store.onDownloadProgress({ written: 500, total: 0 });
    expect(u).toMatchObject({ gotBytes: 500, totalBytes: 1000, progress: 50 });
    store.onDownloadProgress({ written: 400, total: 1000 });
    expect(u.progress).toBe(50);
    store.onDownloadProgress({ written: 1000, total: 1000 });
    expect(u.progress).toBe(99);
    store.onVerifying();
    expect(u.phase).toBe('verifying');
    finish();
    await running;
    expect(u).toMatchObject({ phase: 'ready', progress: 100 });
    expect(toast).toHaveBeenCalledWith('更新包已就绪，重启后生效');

    await store.applyUpdate();
    expect(svc.ApplyUpdate).toHaveBeenCalledTimes(1);
    expect(toast).toHaveBeenLastCalledWith('正在重启以完成更新…');
    svc.ApplyUpdate.mockClear();
    u.phase = 'available';
    await store.applyUpdate();
    expect(svc.ApplyUpdate).not.toHaveBeenCalled();
  });

  it('texts: sizes and the toast form of errors', () => {
    expect([0, -1, 512, 2048, 1536 * 1024].map(sizeText)).toEqual(['', '', '512 B', '2 KB', '1.5 MB']);
    expect(toastErrorText(new Error('Error: error:  下载失败 https://upd.example/x.exe， 来自 10.0.0.5:8443'), '下载更新失败'))
      .toBe('下载失败 （地址已隐藏）， 来自 （地址已隐藏）');
    expect(toastErrorText('', '下载更新失败')).toBe('下载更新失败');
    expect(toastErrorText('a'.repeat(90))).toBe('a'.repeat(80) + '…');
  });
});

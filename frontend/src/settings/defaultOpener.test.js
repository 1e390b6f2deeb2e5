import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../panes/toast.js', () => ({ toast: vi.fn() }));

const svc = await import('../gen/fileService.js');
const { toast } = await import('../panes/toast.js');
const { systemSettings, resetSystemSettings } = await import('../app/systemSettings.js');
const { setIntegration, toggleScope } = await import('./defaultOpener.js');

beforeEach(() => {
  vi.clearAllMocks();
  resetSystemSettings();
  // The native side answers with what it was asked for.
  let state = { enabled: false, scopes: [] };
  svc.SetDefaultFileManagerScopes.mockImplementation(async (enabled, scopes) => { state = { enabled, scopes }; });
  svc.GetDefaultFileManagerScopes.mockImplementation(async () => state);
});

describe('default-opener row', () => {
  it('turning it on without a scope changes nothing natively', async () => {
    expect(await setIntegration(true)).toBe(false);
    expect(svc.SetDefaultFileManagerScopes).not.toHaveBeenCalled();
    expect(toast).toHaveBeenCalledWith('请先勾选至少一个集成范围（文件夹 / 盘符 / 我的电脑）');
  });

  it('unticking the only scope while on switches the integration off in the same call', async () => {
    systemSettings.defaultFmScopes = ['pc'];
    await setIntegration(true);
    expect(systemSettings.defaultCorvane).toBe(true);
    await toggleScope('pc', false);
    expect(svc.SetDefaultFileManagerScopes).toHaveBeenLastCalledWith(false, []);
    expect(svc.SetDefaultFileManagerScopes).toHaveBeenCalledTimes(2);
    expect(systemSettings.defaultCorvane).toBe(false);
    expect(toast).toHaveBeenLastCalledWith('已取消全部集成范围，系统集成关闭');
  });

  it('a ticked scope goes to the end of the list, and a failure is toasted', async () => {
    systemSettings.defaultFmScopes = ['drives', 'dirs'];
    systemSettings.defaultCorvane = true;
    await toggleScope('drives', true);
    expect(svc.SetDefaultFileManagerScopes).toHaveBeenLastCalledWith(true, ['dirs', 'drives']);
    svc.SetDefaultFileManagerScopes.mockRejectedValueOnce(new Error('拒绝访问'));
    await toggleScope('pc', true);
    expect(toast).toHaveBeenLastCalledWith('设置失败：拒绝访问');
  });
});

describe('default-opener row, changes in quick succession', () => {
  it('a box clicked while the previous change is on its way builds on that change', async () => {
    systemSettings.defaultFmScopes = ['dirs', 'drives'];
    systemSettings.defaultCorvane = true;
    // The first answer is held back until the second click has happened.
    let release;
    const answer = svc.SetDefaultFileManagerScopes.getMockImplementation();
    svc.SetDefaultFileManagerScopes.mockImplementationOnce(async (...args) => {
      await new Promise((r) => { release = r; });
      return answer(...args);
    });
    const first = toggleScope('pc', true);
    const second = toggleScope('dirs', false);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await Promise.all([first, second]);
    expect(svc.SetDefaultFileManagerScopes.mock.calls).toEqual([[true, ['dirs', 'drives', 'pc']], [true, ['drives', 'pc']]]);
    expect(systemSettings.defaultFmScopes).toEqual(['drives', 'pc']);
  });
});

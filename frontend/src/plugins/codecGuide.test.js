import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../gen/fileService.js', () => ({
  CodecDiagnose: vi.fn(), CodecInstallPackage: vi.fn(), OpenExternal: vi.fn(), ActionList: vi.fn(),
}));

globalThis.window ??= new EventTarget();
const svc = await import('../gen/fileService.js');
const { useStorage } = await import('../shared/storage.js');
const { createCodecGuide, folderActionTarget } = await import('./codecGuide.js');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k) };
}

const broken = {
  path: 'D:\\pics\\a.tvki', ok: false, kind: 'need', providerDir: 'D:\\plugins\\tvk\\',
  actions: [{ label: '下载', type: 'download', value: 'https://example.test/p.zip' }],
};

function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

let shown;
let fixed;
let guide;
beforeEach(async () => {
  useStorage(memoryStorage({ 'cv-action-dir': 'D:\\mine' }));
  for (const f of [svc.CodecDiagnose, svc.CodecInstallPackage, svc.OpenExternal]) f.mockReset();
  shown = broken.path;
  fixed = vi.fn();
  guide = createCodecGuide({ currentPath: () => shown, onFixed: fixed });
  svc.CodecDiagnose.mockResolvedValueOnce(JSON.stringify(broken));
  await guide.diagnose();
});

describe('codec guide', () => {
  it('opens with a failed diagnosis of the shown file in the custom plug-in folder', () => {
    expect(svc.CodecDiagnose).toHaveBeenCalledWith(broken.path, 'D:\\mine');
    expect(guide.state.open).toBe(true);
    expect(guide.state.result.kind).toBe('need');
  });

  it('takes folder values inside the plug-in folder unless they are absolute', () => {
    for (const [value, dir, want] of [
      ['bin', 'D:\\plugins\\tvk\\\\', 'D:\\plugins\\tvk\\bin'],
      ['a/b', 'D:\\plugins\\tvk', 'D:\\plugins\\tvk\\a/b'],
      ['C:\\Tools', 'D:\\plugins\\tvk', 'C:\\Tools'],
      ['c:/Tools', 'D:\\plugins\\tvk', 'c:/Tools'],
      ['\\\\srv\\share', 'D:\\plugins\\tvk', '\\\\srv\\share'],
      ['C:Tools', 'D:\\p', 'D:\\p\\C:Tools'],
    ]) expect([value, folderActionTarget(value, dir)]).toEqual([value, want]);
  });

  it('installs a download, then diagnoses again at once and tells the icons when it decodes', async () => {
    const install = deferred();
    svc.CodecInstallPackage.mockReturnValueOnce(install.promise);
    svc.CodecDiagnose.mockResolvedValueOnce(JSON.stringify({ ...broken, ok: true, message: '解码成功（可能刚装好解码器）' }));
    const seen = vi.fn();
    window.addEventListener('codec-routes-changed', seen);
    const run = guide.runAction(broken.actions[0]);
    expect(guide.state.status).toBe('正在下载安装兜底解码器…');
    expect(guide.state.busy).toBe(true);
    await guide.runAction(broken.actions[0]);  // a second click while one runs does nothing
    expect(svc.CodecInstallPackage).toHaveBeenCalledTimes(1);
    expect(svc.CodecInstallPackage).toHaveBeenCalledWith('D:\\plugins\\tvk\\', 'https://example.test/p.zip');
    install.resolve(JSON.stringify({ ok: true, msg: '解码器兜底安装完成' }));
    await run;
    await vi.waitFor(() => expect(fixed).toHaveBeenCalledTimes(1));
    window.removeEventListener('codec-routes-changed', seen);
    expect(guide.state.status).toBe('解码器兜底安装完成');
    expect(guide.state.open).toBe(false);
    expect(guide.state.busy).toBe(false);
    expect(svc.CodecDiagnose).toHaveBeenLastCalledWith(broken.path, 'D:\\mine');
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('keeps the card on a refused install and reports failed calls', async () => {
    svc.CodecInstallPackage.mockResolvedValueOnce(JSON.stringify({ ok: false, msg: '安装包校验失败' }));
    await guide.runAction(broken.actions[0]);
    expect(guide.state.status).toBe('安装包校验失败');
    expect(guide.state.open).toBe(true);
    expect(svc.CodecDiagnose).toHaveBeenCalledTimes(1);

    svc.OpenExternal.mockRejectedValueOnce(new Error('系统找不到指定的文件。'));
    await guide.runAction({ type: 'file', value: ' D:\\readme.txt ' });
    expect(svc.OpenExternal).toHaveBeenCalledWith(' D:\\readme.txt ');
    expect(guide.state.status).toBe('执行失败：系统找不到指定的文件。');
    expect(guide.state.busy).toBe(false);

    svc.OpenExternal.mockResolvedValueOnce(undefined);
    await guide.runAction({ type: 'folder', value: 'bin' });
    expect(svc.OpenExternal).toHaveBeenLastCalledWith('D:\\plugins\\tvk\\bin');
    expect(guide.state.status).toBe('');
  });

  it('drops a diagnosis that answers after the viewer moved on, and a failed one changes nothing', async () => {
    const late = deferred();
    svc.CodecDiagnose.mockReturnValueOnce(late.promise);
    const pending = guide.diagnose();
    shown = 'D:\\pics\\b.tvki';
    late.resolve(JSON.stringify({ ...broken, ok: true }));
    await pending;
    expect(fixed).not.toHaveBeenCalled();
    expect(guide.state.open).toBe(true);
    expect(guide.state.result.ok).toBe(false);

    svc.CodecDiagnose.mockRejectedValueOnce(new Error('gone'));
    await guide.diagnose();
    expect(guide.state.result.path).toBe(broken.path);
    expect(guide.state.open).toBe(true);
  });
});

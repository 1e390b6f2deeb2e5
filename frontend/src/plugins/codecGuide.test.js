// The codec guide card: where a folder action points, the fallback download and the diagnosis
// after it, answers for a file no longer shown, and failures of the calls.
import { describe, expect, it, vi } from 'vitest';
import { createCodecGuide, guideTitle } from './codecGuide.js';

const failed = { ok: false, ext: 'heic', providerDir: 'D:\\plugins\\heic\\', message: '缺解码器', actions: [] };

function guideWith(overrides = {}, shown = 'D:\\a.heic') {
  let current = shown;
  const calls = {
    diagnose: vi.fn(async () => JSON.stringify(failed)),
    install: vi.fn(async () => JSON.stringify({ ok: true, msg: '解码器兜底安装完成' })),
    open: vi.fn(async () => {}),
    ...overrides,
  };
  const onFixed = vi.fn();
  const guide = createCodecGuide(calls, { current: () => current, onFixed });
  return { guide, calls, onFixed, show: (p) => { current = p; } };
}

describe('codec guide', () => {
  it('opens on a failed diagnosis, titled with the extension', async () => {
    const { guide } = guideWith();
    await guide.diagnose('D:\\a.heic');
    expect(guide.state).toMatchObject({ open: true, result: failed });
    expect(guideTitle(guide.state.result)).toBe('无法预览此HEIC文件');
  });

  it.each([
    ['a bare name inside the plug-in folder', 'bin', 'D:\\plugins\\heic\\bin'],
    ['a drive path as it is', 'C:/tools', 'C:/tools'],
    ['a network path as it is', '\\\\srv\\share', '\\\\srv\\share'],
  ])('a folder action opens %s', async (_, value, target) => {
    const { guide, calls } = guideWith();
    await guide.diagnose('D:\\a.heic');
    await guide.run({ type: 'folder', value });
    expect(calls.open).toHaveBeenCalledWith(target);
  });

  it('diagnoses again after a fallback download and reports a decodable file', async () => {
    const diagnose = vi.fn()
      .mockResolvedValueOnce(JSON.stringify(failed))
      .mockResolvedValueOnce(JSON.stringify({ ...failed, ok: true }));
    const { guide, calls, onFixed } = guideWith({ diagnose });
    await guide.diagnose('D:\\a.heic');
    await guide.run({ type: 'download', value: 'https://x/pkg.zip' });
    expect(calls.install).toHaveBeenCalledWith('D:\\plugins\\heic\\', 'https://x/pkg.zip');
    await vi.waitFor(() => expect(onFixed).toHaveBeenCalledWith('D:\\a.heic'));
    expect(guide.state).toMatchObject({ open: false, status: '解码器兜底安装完成', busy: false });
  });

  it('keeps the card after a failed download and shows the failures of calls', async () => {
    const { guide, calls } = guideWith({
      install: vi.fn(async () => JSON.stringify({ ok: false, msg: '下载失败：HTTP 404（安装包可能尚未上传到更新源）' })),
      open: vi.fn(async () => { throw new Error('找不到文件'); }),
    });
    await guide.diagnose('D:\\a.heic');
    await guide.run({ type: 'download', value: 'https://x' });
    expect(guide.state).toMatchObject({ open: true, status: '下载失败：HTTP 404（安装包可能尚未上传到更新源）' });
    expect(calls.diagnose).toHaveBeenCalledTimes(1);
    await guide.run({ type: 'url', value: 'https://help' });
    expect(guide.state.status).toBe('执行失败：找不到文件');
  });

  it('drops a diagnosis of a file no longer shown, and a failed call changes nothing', async () => {
    let answer;
    const { guide, show } = guideWith({ diagnose: vi.fn(() => new Promise((r) => { answer = r; })) });
    const pending = guide.diagnose('D:\\a.heic');
    show('D:\\b.png');
    answer(JSON.stringify(failed));
    await pending;
    expect(guide.state.open).toBe(false);
    const broken = guideWith({ diagnose: vi.fn(async () => { throw new Error('x'); }) }).guide;
    await broken.diagnose('D:\\a.heic');
    expect(broken.state).toMatchObject({ open: false, result: null });
  });

  it('runs one action at a time', async () => {
    let finish;
    const { guide, calls } = guideWith({ open: vi.fn(() => new Promise((r) => { finish = r; })) });
    await guide.diagnose('D:\\a.heic');
    const first = guide.run({ type: 'url', value: 'a' });
    await guide.run({ type: 'url', value: 'b' });
    finish();
    await first;
    expect(calls.open.mock.calls).toEqual([['a']]);
  });
});

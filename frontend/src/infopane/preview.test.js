// The information pane's preview loads: which source each kind of file comes from, the hints of
// what fails, answers for an older selection, and giving back media addresses and page sessions.
import { describe, expect, it, vi } from 'vitest';
import {
  createPluginPreviewLoader, createPreviewLoader, playbackErrorText, storedVolume,
} from './preview.js';

const file = (name) => ({ name, path: `D:\\m\\${name}`, isDir: false });

function previewWith(overrides = {}, codecExts = []) {
  const calls = {
    codecImage: vi.fn(async () => 'data:image/png;base64,CODEC'),
    readBase64: vi.fn(async () => 'QUJD'),
    imageThumb: vi.fn(async () => 'data:image/png;base64,THUMB'),
    streamUrl: vi.fn(async () => '/extplugin/api/media-jump?k=t1'),
    releaseStreamUrl: vi.fn(async () => {}),
    ...overrides,
  };
  const shown = [];
  const loader = createPreviewLoader(calls, {
    hasCodecRoute: (name) => codecExts.some((e) => name.toLowerCase().endsWith(`.${e}`)),
    show: (state, loading) => shown.push({ ...state, loading }),
  });
  return { loader, calls, shown, last: () => shown[shown.length - 1] };
}

describe('preview tab', () => {
  it.each([
    ['two selected', file('a.png'), 2, '已选 2 项'],
    ['a folder', { name: 'x', path: 'D:\\x', isDir: true }, 1, '选择一个文件以预览'],
    ['nothing', null, 0, '选择一个文件以预览'],
    ['a HEIC without a codec plug-in', file('a.heic'), 1, '此文件类型不支持预览'],
  ])('%s: a hint', async (_, entry, count, message) => {
    const { loader, last, calls } = previewWith();
    await loader.load(entry, count);
    expect(last()).toMatchObject({ kind: 'hint', message, loading: false });
    expect(calls.readBase64).not.toHaveBeenCalled();
  });

  it('pictures come from the file, then the thumbnail; a codec plug-in takes over its extensions', async () => {
    let p = previewWith();
    await p.loader.load(file('a.jpg'), 1);
    expect(p.calls.readBase64).toHaveBeenCalledWith('D:\\m\\a.jpg', 8388608);
    expect(p.last()).toMatchObject({ kind: 'image', src: 'data:image/jpeg;base64,QUJD' });
    await p.loader.load(file('a.svg'), 1);
    expect(p.last().src).toBe('data:image/svg+xml;base64,QUJD');

    p = previewWith({ readBase64: vi.fn(async () => '') });
    await p.loader.load(file('a.ico'), 1);
    expect(p.last().src).toBe('data:image/png;base64,THUMB');
    p = previewWith({ readBase64: vi.fn(async () => { throw new Error('文件超过大小上限，暂不支持预览'); }) });
    await p.loader.load(file('big.png'), 1);
    expect(p.last()).toMatchObject({ kind: 'hint', message: '该图片无法预览' });

    p = previewWith({}, ['heic', 'png', 'mp4']);
    await p.loader.load(file('a.HEIC'), 1);
    expect(p.last()).toMatchObject({ kind: 'image', src: 'data:image/png;base64,CODEC' });
    await p.loader.load(file('b.png'), 1);
    expect(p.last().src).toBe('data:image/png;base64,CODEC');
    await p.loader.load(file('c.mp4'), 1);
    expect(p.last()).toMatchObject({ kind: 'video', src: '/extplugin/api/media-jump?k=t1' });
    p = previewWith({ codecImage: vi.fn(async () => { throw new Error('x'); }) }, ['heic']);
    await p.loader.load(file('a.heic'), 1);
    expect(p.last().message).toBe('该格式需要解码插件才能预览');
  });

  it('media fall back to memory with the reason the server gave no address', async () => {
    let p = previewWith({ streamUrl: vi.fn(async () => '') });
    await p.loader.load(file('song.opus'), 1);
    expect(p.calls.readBase64).toHaveBeenCalledWith('D:\\m\\song.opus', 33554432);
    expect(p.last()).toMatchObject({ kind: 'audio', src: 'data:audio/ogg;base64,QUJD' });
    await p.loader.load(file('clip.m4v'), 1);
    expect(p.calls.readBase64).toHaveBeenLastCalledWith('D:\\m\\clip.m4v', 67108864);
    expect(p.last()).toMatchObject({ kind: 'video', src: 'data:video/mp4;base64,QUJD' });

    p = previewWith({ streamUrl: vi.fn(async () => ''), readBase64: vi.fn(async () => { throw new Error('too big'); }) });
    await p.loader.load(file('big.mp3'), 1);
    expect(p.last().message).toBe('音频无法预览（直通未启用（签发返回空））');
    p = previewWith({ streamUrl: vi.fn(async () => { throw new Error('x'.repeat(80)); }), readBase64: vi.fn(async () => '') });
    await p.loader.load(file('a.mkv'), 1);
    expect(p.last().message).toBe(`视频无法预览（直通签发异常: ${'x'.repeat(60)}）`);
  });

  it('gives back the address of the media shown before, and of an answer that came too late', async () => {
    let n = 0;
    const answers = [];
    const p = previewWith({ streamUrl: vi.fn(() => new Promise((r) => { answers.push(r); })) });
    const first = p.loader.load(file('a.mp4'), 1);
    const second = p.loader.load(file('b.mp4'), 1);
    answers[0](`/jump?k=late${++n}`);
    answers[1]('/jump?k=now');
    await Promise.all([first, second]);
    expect(p.last()).toMatchObject({ kind: 'video', src: '/jump?k=now' });
    await vi.waitFor(() => expect(p.calls.releaseStreamUrl).toHaveBeenCalledWith('/jump?k=late1'));
    expect(p.shown.some((s) => s.src === '/jump?k=late1')).toBe(false);
    await p.loader.load(file('c.txt'), 1);
    await vi.waitFor(() => expect(p.calls.releaseStreamUrl).toHaveBeenCalledWith('/jump?k=now'));
    p.loader.end();
    expect(p.calls.releaseStreamUrl).toHaveBeenCalledTimes(2);
  });

  it('reads the stored volume within 0..1 and names player errors', () => {
    expect(storedVolume('{"v":0.4,"m":true}')).toEqual({ volume: 0.4, muted: true });
    expect(storedVolume('{"v":7}')).toEqual({ volume: 1, muted: false });
    expect(storedVolume('{"v":-1,"m":1}')).toEqual({ volume: 0, muted: false });
    expect(storedVolume('broken')).toEqual({ volume: 1, muted: false });
    expect(storedVolume(null)).toEqual({ volume: 1, muted: false });
    expect(playbackErrorText(4, '/extplugin/api/media-jump?k=abc')).toBe('无法播放（格式不支持）· /extplugin/api/media-jump');
    expect(playbackErrorText(9, 'x')).toBe('无法播放（错误码9）· x');
  });
});

describe('plug-in preview tab', () => {
  function pluginPreviewWith(open) {
    const calls = { open: vi.fn(open) };
    const shown = [];
    return { loader: createPluginPreviewLoader(calls, { show: (s) => shown.push(s) }), calls, shown, last: () => shown[shown.length - 1] };
  }
  const provider = { id: 'pv', name: '预览器' };
  const reply = (token, extra = {}) => JSON.stringify({ mode: 'preview', token, url: `/extplugin/pv/index.html?token=${token}`, name: '', id: 'pv', ...extra });

  it.each([
    ['an empty answer', async () => '', '打开插件预览失败（无返回）'],
    ['an answer without an address', async () => reply('t', { url: '' }), '打开插件预览失败（无 URL）'],
    ['a failure', async () => { throw new Error('插件不存在'); }, '打开插件预览失败：插件不存在'],
  ])('%s gives its hint', async (_, open, hint) => {
    const p = pluginPreviewWith(open);
    await p.loader.load(file('a.txt'), 1, provider, true);
    expect(p.last()).toEqual({ frame: null, loading: false, hint });
  });

  it('tells no provider for this file from none installed', async () => {
    const p = pluginPreviewWith(async () => reply('t'));
    await p.loader.load(file('a.txt'), 1, null, true);
    expect(p.last().hint).toBe('当前文件类型没有插件预览提供者');
    await p.loader.load(file('a.txt'), 1, null, false);
    expect(p.last().hint).toBe('未安装插件预览提供者（可在 设置→外部插件 安装）');
    await p.loader.load(file('a.txt'), 3, provider, true);
    expect(p.last().hint).toBe('已选 3 项');
    expect(p.calls.open).not.toHaveBeenCalled();
  });

  it('shows the page of each file shown', async () => {
    let k = 0;
    const p = pluginPreviewWith(async () => reply(`t${++k}`));
    await p.loader.load(file('a.txt'), 1, provider, true);
    expect(p.last().frame).toEqual({ url: '/extplugin/pv/index.html?token=t1', name: '预览器（插件预览）', id: 'pv', token: 't1' });
    expect(p.calls.open).toHaveBeenCalledWith('pv', 'D:\\m\\a.txt');
    await p.loader.load(file('b.txt'), 1, provider, true);
    expect(p.last().frame.token).toBe('t2');
  });

  it('drops the answer for a file no longer selected', async () => {
    const answers = [];
    const p = pluginPreviewWith(() => new Promise((r) => { answers.push(r); }));
    const first = p.loader.load(file('a.txt'), 1, provider, true);
    const second = p.loader.load(file('b.txt'), 1, provider, true);
    answers[0](reply('old'));
    answers[1](reply('new'));
    await Promise.all([first, second]);
    expect(p.last().frame.token).toBe('new');
    expect(p.shown.some((s) => s.frame?.token === 'old')).toBe(false);
  });
});

// The information pane's preview of one file: what kind of preview a file gets, the data URLs of
// the in-memory fallbacks, the players' stored volume, and the loads that keep only the newest
// answer and give back what an older preview held (its media address, its plug-in page session).
import { readKey, writeKey } from '../shared/storage.js';

export const PICTURE_EXTS = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'svg', 'ico']);
export const AUDIO_EXTS = new Set(['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'wma', 'opus']);
export const VIDEO_EXTS = new Set(['mp4', 'mkv', 'avi', 'mov', 'wmv', 'flv', 'webm', 'm4v']);

export const PICTURE_LIMIT = 8 * 1024 * 1024;
export const AUDIO_LIMIT = 32 * 1024 * 1024;
export const VIDEO_LIMIT = 64 * 1024 * 1024;

const AUDIO_SUBTYPES = { mp3: 'mpeg', m4a: 'mp4', aac: 'aac', ogg: 'ogg', wav: 'wav', flac: 'flac', opus: 'ogg', wma: 'x-ms-wma' };

export function extensionOf(name) {
  const n = String(name ?? '');
  const dot = n.lastIndexOf('.');
  return dot >= 0 ? n.slice(dot + 1).toLowerCase() : '';
}

export function pictureType(ext) {
  if (ext === 'svg') return 'image/svg+xml';
  if (ext === 'ico') return 'image/x-icon';
  if (ext === 'jpg') return 'image/jpeg';
  return `image/${ext}`;
}
export const audioType = (ext) => `audio/${AUDIO_SUBTYPES[ext] ?? ext}`;
export const videoType = (ext) => `video/${ext === 'm4v' ? 'mp4' : ext}`;

export const hint = (message) => ({ kind: 'hint', src: '', message });

// ---- stored volume ---------------------------------------------------------------------------

export const VOLUME_KEY = 'tarvok.pv.media-volume';

export function storedVolume(text = readKey(VOLUME_KEY)) {
  try {
    const o = JSON.parse(text);
    const v = Number(o?.v);
    return { volume: Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1, muted: o?.m === true };
  } catch {
    return { volume: 1, muted: false };
  }
}

export function storeVolume(volume, muted) {
  writeKey(VOLUME_KEY, JSON.stringify({ v: Math.min(1, Math.max(0, Number(volume) || 0)), m: !!muted }));
}

// The hint of a player that failed on `address`.
export function playbackErrorText(code, address) {
  const texts = { 1: '加载被中止', 2: '网络错误（本地服务未响应？）', 3: '解码失败', 4: '格式不支持' };
  const text = texts[code] ?? `错误码${code}`;
  return `无法播放（${text}）· ${String(address ?? '').split('?')[0]}`;
}

const messageOf = (e) => String(e instanceof Error ? e.message : (e?.message ?? e ?? ''));

// ---- the preview tab -------------------------------------------------------------------------

// `calls`: {codecImage(path), readBase64(path, limit), imageThumb(path), streamUrl(path),
// releaseStreamUrl(url)}, `hasCodecRoute(name)`. `show(state)` gets {kind, src, message} and the
// loading flag of every change.
export function createPreviewLoader(calls, { hasCodecRoute = () => false, show }) {
  let seq = 0;
  let held = ''; // the media address of the preview shown now

  function release() {
    const url = held;
    held = '';
    if (url) Promise.resolve().then(() => calls.releaseStreamUrl(url)).catch(() => {});
  }

  async function media(entry, ext, n, video) {
    let reason = '';
    try {
      const url = String((await calls.streamUrl(entry.path)) ?? '');
      if (n !== seq) {
        if (url) Promise.resolve().then(() => calls.releaseStreamUrl(url)).catch(() => {});
        return null;
      }
      if (url) {
        held = url;
        return { kind: video ? 'video' : 'audio', src: url, message: '' };
      }
      reason = '直通未启用（签发返回空）';
    } catch (e) {
      reason = `直通签发异常: ${messageOf(e).slice(0, 60)}`;
    }
    let data = '';
    try { data = String((await calls.readBase64(entry.path, video ? VIDEO_LIMIT : AUDIO_LIMIT)) ?? ''); } catch { data = ''; }
    if (n !== seq) return null;
    if (data) return { kind: video ? 'video' : 'audio', src: `data:${video ? videoType(ext) : audioType(ext)};base64,${data}`, message: '' };
    return hint(`${video ? '视频' : '音频'}无法预览（${reason}）`);
  }

  async function picture(entry, ext, n) {
    try {
      let url = '';
      const data = String((await calls.readBase64(entry.path, PICTURE_LIMIT)) ?? '');
      if (data) url = `data:${pictureType(ext)};base64,${data}`;
      else url = String((await calls.imageThumb(entry.path)) ?? '');
      if (n !== seq) return null;
      return url ? { kind: 'image', src: url, message: '' } : hint('该图片无法预览');
    } catch {
      return n === seq ? hint('该图片无法预览') : null;
    }
  }

  async function codec(entry, n) {
    let url = '';
    try { url = String((await calls.codecImage(entry.path)) ?? ''); } catch { url = ''; }
    if (n !== seq) return null;
    return url ? { kind: 'image', src: url, message: '' } : hint('该格式需要解码插件才能预览');
  }

  async function load(entry, count) {
    const n = ++seq;
    release();
    if (!entry || entry.isDir || count > 1) {
      show(hint(count > 1 ? `已选 ${count} 项` : '选择一个文件以预览'), false);
      return;
    }
    const ext = extensionOf(entry.name);
    let run = null;
    if (hasCodecRoute(entry.name) && !VIDEO_EXTS.has(ext)) run = () => codec(entry, n);
    else if (PICTURE_EXTS.has(ext)) run = () => picture(entry, ext, n);
    else if (AUDIO_EXTS.has(ext)) run = () => media(entry, ext, n, false);
    else if (VIDEO_EXTS.has(ext)) run = () => media(entry, ext, n, true);
    if (!run) {
      show(hint('此文件类型不支持预览'), false);
      return;
    }
    show(hint(''), true);
    const state = await run();
    if (state && n === seq) show(state, false);
  }

  // Stops the current load and gives back what the shown preview holds.
  function end() {
    ++seq;
    release();
  }

  return { load, end, release };
}

// ---- the plug-in preview tab -----------------------------------------------------------------

// `calls`: {open(providerId, path) → JSON text}. `show({frame, loading, hint})`.
// Each preview opens a page session of the plug-in; its token stays valid after the pane has
// moved on to another file (a page may still be finishing its work).
export function createPluginPreviewLoader(calls, { show }) {
  let seq = 0;

  async function load(entry, count, provider, anyProviders) {
    const n = ++seq;
    if (!entry || entry.isDir || count > 1) {
      show({ frame: null, loading: false, hint: count > 1 ? `已选 ${count} 项` : '选择一个文件以插件预览' });
      return;
    }
    if (!provider) {
      show({
        frame: null,
        loading: false,
        hint: anyProviders ? '当前文件类型没有插件预览提供者' : '未安装插件预览提供者（可在 设置→外部插件 安装）',
      });
      return;
    }
    show({ frame: null, loading: true, hint: '加载插件预览…' });
    let text;
    try {
      text = await calls.open(provider.id, entry.path);
    } catch (e) {
      if (n === seq) show({ frame: null, loading: false, hint: `打开插件预览失败：${messageOf(e)}` });
      return;
    }
    let reply = null;
    try { reply = text ? JSON.parse(text) : null; } catch { reply = null; }
    if (n !== seq) return;
    if (!reply) {
      show({ frame: null, loading: false, hint: '打开插件预览失败（无返回）' });
      return;
    }
    const token = String(reply.token ?? '');
    if (!reply.url) {
      show({ frame: null, loading: false, hint: '打开插件预览失败（无 URL）' });
      return;
    }
    show({
      frame: { url: reply.url, name: `${reply.name || provider.name || ''}（插件预览）`, id: reply.id ?? provider.id, token },
      loading: false,
      hint: '',
    });
  }

  function end() {
    ++seq;
  }

  return { load, end };
}

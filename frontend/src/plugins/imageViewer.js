// The image viewer's state apart from its view: which entries it shows, how an image fits the
// stage, the wheel zoom and the pan limits, and what writing a turned or flipped image back takes.

export const VIEWER_EXTS = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'svg', 'ico', 'tif', 'tiff', 'heic', 'raw']);

export const ZOOM_MIN = 0.2;
export const ZOOM_MAX = 8;
export const ZOOM_STEP = 1.2;
export const DRAG_START_PX = 5;
export const MAX_SAVE_PIXELS = 80000000;
export const MAX_SAVE_URL = 200000000;

export function extensionOf(name) {
  const n = String(name ?? '');
  const dot = n.lastIndexOf('.');
  return dot >= 0 ? n.slice(dot + 1).toLowerCase() : '';
}

// An entry the viewer shows: a file with a picture extension, or one a codec viewer claims.
export function isViewerImage(entry, hasCodecViewer = () => false) {
  if (!entry || entry.isDir) return false;
  return VIEWER_EXTS.has(extensionOf(entry.name)) || !!hasCodecViewer(entry.name);
}

// The list an open shows: the images of the request's entries in their order, at the opened
// entry's place. An opened entry missing from them comes first, so the open always shows it.
export function viewerListOf(request, isImage) {
  const entries = Array.isArray(request?.paths) ? request.paths : [];
  const paths = entries.filter((e) => isImage(e)).map((e) => e.path);
  const opened = request?.entry?.path;
  const index = paths.indexOf(opened);
  if (index >= 0 || !opened) return { paths, index: Math.max(0, index) };
  return { paths: [opened, ...paths], index: 0 };
}

export const clampIndex = (index, count) => (count <= 0 ? 0 : Math.min(count - 1, Math.max(0, Math.trunc(index) || 0)));

// "3 / 5", or '' for an empty list.
export const positionText = (index, count) => (count > 0 ? `${index + 1} / ${count}` : '');

const sideways = (rotation) => rotation === 90 || rotation === 270;

// The factor that fits the image (turned) into the stage, never enlarging; 1 without sizes.
export function fitFactor(width, height, stageWidth, stageHeight, rotation) {
  const [w, h] = sideways(rotation) ? [height, width] : [width, height];
  if (!w || !h || !stageWidth || !stageHeight) return 1;
  return Math.min(1, stageWidth / w, stageHeight / h);
}

// One wheel step: up (negative delta) enlarges by 1.2, down shrinks; kept within 0.2 .. 8.
export function wheelZoom(zoom, deltaY) {
  if (!deltaY) return zoom;
  const next = deltaY < 0 ? zoom * ZOOM_STEP : zoom / ZOOM_STEP;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

// The pan offset kept so that the image's edge never moves inside the stage where the image is
// larger than it; `pannable` when it exceeds the stage by more than half a pixel either way.
export function clampPan(pan, { width, height, zoom, fit, rotation, stageWidth, stageHeight }) {
  const scale = zoom * fit;
  const [w, h] = sideways(rotation) ? [height * scale, width * scale] : [width * scale, height * scale];
  const overX = Math.max(0, w - stageWidth);
  const overY = Math.max(0, h - stageHeight);
  const limit = (v, over) => Math.min(over / 2, Math.max(-over / 2, v)) || 0;
  return { x: limit(pan.x, overX), y: limit(pan.y, overY), pannable: overX > 0.5 || overY > 0.5 };
}

// The CSS transform of the shown image (centred in the stage).
export function imageTransform({ x, y, rotation, zoom, fit, flipped }) {
  const s = zoom * fit;
  return `translate(-50%, -50%) translate(${x}px, ${y}px) rotate(${rotation}deg) scale(${flipped ? -s : s}, ${s})`;
}

export const rotatedClockwise = (rotation) => (rotation + 90) % 360;

export const hasUnsavedChange = (rotation, flipped) => rotation !== 0 || !!flipped;

// The encoding a write-back uses, by the file's extension; null for a format that is not written.
export function saveFormatOf(path) {
  switch (extensionOf(path)) {
    case 'jpg':
    case 'jpeg': return { type: 'image/jpeg', quality: 0.95 };
    case 'png': return { type: 'image/png' };
    case 'webp': return { type: 'image/webp', quality: 0.95 };
    default: return null;
  }
}

export const UNSUPPORTED_SAVE = '该格式不支持写回（仅支持 jpg / png / webp）';

export const saveQuestion = (path) => ({
  title: '保存修改',
  message: `将旋转/翻转结果写回并覆盖原文件：\n${path}\n\n此操作不可撤销，确定保存？`,
  okText: '覆盖保存',
  danger: true,
});

export const discardQuestion = () => ({
  title: '放弃未保存的修改',
  message: '当前图片的旋转/翻转还没有保存，继续将丢弃这些修改。',
  okText: '放弃修改',
  cancelText: '继续编辑',
  danger: true,
});

// The canvas a turned image needs, or the reason it cannot be made.
export function canvasFor(width, height, rotation) {
  if (!width || !height) return { error: '图片尺寸读取失败，请稍后重试' };
  const [w, h] = sideways(rotation) ? [height, width] : [width, height];
  if (w * h > MAX_SAVE_PIXELS) return { error: '图片超过 8000 万像素，暂不支持写回' };
  return { width: w, height: h };
}

// The reason an encoded data URL cannot be written, or ''.
export function exportProblem(url) {
  const s = String(url ?? '');
  if (!s.startsWith('data:image/') || s.length < 64) return '导出图片失败（图片可能过大）';
  if (s.length > MAX_SAVE_URL) return '图片过大（编码后超 200MB），暂不支持写回';
  return '';
}

// The image drawn turned and mirrored into a canvas of `canvasFor`'s size, encoded in `format`.
// `source` is a decoded bitmap or an image element.
export function renderTransformed(canvas, source, width, height, { rotation, flipped }, format) {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('当前环境不支持画布导出');
  ctx.translate(canvas.width / 2, canvas.height / 2);
  ctx.rotate((rotation * Math.PI) / 180);
  ctx.scale(flipped ? -1 : 1, 1);
  ctx.drawImage(source, -width / 2, -height / 2, width, height);
  return canvas.toDataURL(format.type, format.quality);
}

export const messageOf = (e, fallback = '') => {
  const m = e instanceof Error ? e.message : (e?.message ?? (typeof e === 'string' ? e : ''));
  return String(m || fallback);
};

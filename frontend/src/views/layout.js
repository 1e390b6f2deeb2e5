// Geometry of the windowed views: every item has a fixed box, so the visible range, the
// boxes under the rubber band and the scroll position of an index follow from arithmetic
// and only the items in sight are rendered.
export const PAD = 8;
export const LIST_ROW = 28;
export const DETAILS_ROW = 26;
export const DETAILS_HEADER = 28;
// Rows of the columns view and the largest icon that fits in them (as in the details rows).
export const COLUMN_ROW = 26;
export const COLUMN_ICON_MAX = 20;
export const LIST_ROW_MAX_WIDTH = 480;

// mode: grid, card, list or details; width: the inner width of the scroll area.
export function viewLayout(mode, width, iconPx) {
  const inner = Math.max(1, width - 2 * PAD);
  if (mode === 'grid' || mode === 'card') {
    const minCol = mode === 'card' ? 150 : iconPx + 48;
    const cols = Math.max(1, Math.floor(inner / minCol));
    return {
      mode, cols, iconPx,
      cellW: inner / cols,
      cellH: mode === 'card' ? iconPx + 72 : iconPx + 56,
      itemW: inner / cols - 8,
    };
  }
  const rowH = mode === 'details' ? DETAILS_ROW : LIST_ROW;
  return {
    mode, cols: 1, iconPx: mode === 'details' ? 20 : 24,
    cellW: inner, cellH: rowH,
    itemW: mode === 'list' ? Math.min(inner, LIST_ROW_MAX_WIDTH) : inner,
  };
}

export function contentHeight(layout, count) {
  return 2 * PAD + Math.ceil(count / layout.cols) * layout.cellH;
}

// Box of item `index` in the canvas' coordinates.
export function itemBox(layout, index) {
  const row = Math.floor(index / layout.cols);
  const col = index % layout.cols;
  const left = PAD + col * layout.cellW + (layout.cols > 1 ? 4 : 0);
  const top = PAD + row * layout.cellH + (layout.cols > 1 ? 4 : 0);
  const height = layout.cols > 1 ? layout.cellH - 8 : layout.cellH;
  return { left, top, width: layout.itemW, height };
}

// Indices from `first` to `last` inclusive whose rows meet the band [top, bottom) of the canvas.
export function visibleRange(layout, count, top, bottom, overscanRows = 4) {
  if (count <= 0) return { first: 0, last: -1 };
  const r0 = Math.max(0, Math.floor((top - PAD) / layout.cellH) - overscanRows);
  const r1 = Math.max(0, Math.floor((bottom - PAD) / layout.cellH) + overscanRows);
  return { first: Math.min(count - 1, r0 * layout.cols), last: Math.min(count - 1, (r1 + 1) * layout.cols - 1) };
}

// Rows rendered beyond each edge of the visible band: about OVERSCAN_PX, at least two rows, so
// that a fast wheel scroll, which the compositor runs ahead of the page, finds rows drawn.
export const OVERSCAN_PX = 256;
export const overscanRowsOf = (layout) => Math.max(2, Math.ceil(OVERSCAN_PX / layout.cellH));

// The rendered window of a windowed view: the rows in sight of the band [top, top + height) of
// the canvas, with `overscanRows` more on each side. It always spans the same number of rows
// (fewer only when the folder has fewer), so that scrolling trades rows that leave for rows that
// come in one for one; at the end of the folder it stops at the last row.
export function windowRange(layout, count, top, height, overscanRows = overscanRowsOf(layout)) {
  if (count <= 0) return { first: 0, last: -1 };
  const totalRows = Math.ceil(count / layout.cols);
  const rows = Math.ceil(height / layout.cellH) + 1 + 2 * overscanRows;
  const wanted = Math.floor((top - PAD) / layout.cellH) - overscanRows;
  const r0 = Math.max(0, Math.min(wanted, totalRows - rows));
  return { first: r0 * layout.cols, last: Math.min(count - 1, (r0 + rows) * layout.cols - 1) };
}

// Indices of the items whose boxes intersect the rectangle (canvas coordinates).
export function indicesInRect(layout, count, rect) {
  const out = [];
  if (count <= 0) return out;
  const { first, last } = visibleRange(layout, count, rect.top, rect.bottom, 0);
  for (let i = first; i <= last; i++) {
    const b = itemBox(layout, i);
    if (b.left < rect.right && b.left + b.width > rect.left && b.top < rect.bottom && b.top + b.height > rect.top) out.push(i);
  }
  return out;
}

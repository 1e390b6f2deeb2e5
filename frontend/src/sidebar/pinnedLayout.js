// The pinned section's layout and the outcomes of dragging in it.

// Items without a group, or whose group is unknown, come first in the given order; then each
// group in ascending `ord` (stable) with its items in the given order.
export function pinnedSections(items, groups) {
  const list = Array.isArray(items) ? items : [];
  const sorted = (Array.isArray(groups) ? groups : [])
    .map((g, i) => ({ g, i }))
    .sort((a, b) => (Number(a.g.ord) || 0) - (Number(b.g.ord) || 0) || a.i - b.i)
    .map(({ g }) => g);
  const known = new Set(sorted.map((g) => g.id));
  return {
    ungrouped: list.filter((it) => !it.group || !known.has(it.group)),
    groups: sorted.map((group) => ({ group, items: list.filter((it) => it.group === group.id) })),
  };
}

// Above or below the middle of the row under the pointer.
export function dropPlace(offsetY, rowHeight) {
  return offsetY < rowHeight / 2 ? 'before' : 'after';
}

// The list with `dragged` taken out and put before or after `target`; null when either is
// missing from the list or they are the same (nothing to send).
export function reorderedList(list, dragged, target, place) {
  if (!dragged || !target || dragged === target) return null;
  if (!list.includes(dragged) || !list.includes(target)) return null;
  const out = list.filter((x) => x !== dragged);
  const at = out.indexOf(target) + (place === 'after' ? 1 : 0);
  out.splice(at, 0, dragged);
  return out;
}

// Group id to send when a pinned item is dropped on a group title ('' for the "已固定"
// title), or null when the item already is there.
export function groupDropTarget(item, groupId) {
  if (!item) return null;
  const current = item.group || '';
  return current === groupId ? null : groupId;
}

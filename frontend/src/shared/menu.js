// Helpers for page menus: separators (items without a label) tidied up, and native menu nodes mapped.

export function collapseSeparators(items) {
  const out = [];
  for (const item of Array.isArray(items) ? items : []) {
    const sep = !item?.label;
    if (sep && (out.length === 0 || !out[out.length - 1]?.label)) continue;
    out.push(item);
  }
  while (out.length && !out[out.length - 1]?.label) out.pop();
  return out;
}

// Native {label, icon, children} to page {label, display, icon?, children?}, recursively.
export function fromNativeMenuItems(nodes) {
  if (!Array.isArray(nodes)) return [];
  return nodes.map((n) => {
    const item = { label: n?.label ?? '', display: n?.label ?? '' };
    if (n?.icon) item.icon = n.icon;
    if (Array.isArray(n?.children)) item.children = fromNativeMenuItems(n.children);
    return item;
  });
}

// Row slots of a windowed view. Each rendered item sits in a numbered slot, and the view keys
// its elements by slot. An index that stays in the window keeps its slot; an index that comes
// into the window takes a slot that an index leaving it gave up (the lowest free one). While
// scrolling, the elements of the rows that scroll out are therefore patched with the rows that
// scroll in, instead of being torn down and built anew, and the elements never change places.
export function slotTable() {
  let slotOfIndex = new Map();

  // indices: the indices to show, each once. Answers [{ slot, index }] in slot order.
  function assign(indices) {
    const next = new Map();
    const taken = [];
    for (const index of indices) {
      const slot = slotOfIndex.get(index);
      if (slot !== undefined && !next.has(index)) {
        next.set(index, slot);
        taken[slot] = true;
      }
    }
    let free = 0;
    for (const index of indices) {
      if (next.has(index)) continue;
      while (taken[free]) free++;
      next.set(index, free);
      taken[free] = true;
    }
    slotOfIndex = next;
    const bySlot = [];
    for (const [index, slot] of next) bySlot[slot] = index;
    const out = [];
    for (let slot = 0; slot < bySlot.length; slot++) {
      if (bySlot[slot] !== undefined) out.push({ slot, index: bySlot[slot] });
    }
    return out;
  }

  return { assign };
}

// Arrow-key movement over the shown items: left and right by one, up and down by a row,
// clamped to the first and last item. Without a current item, up and left pick the last
// item and down and right the first.
export function navStepIndex(current, count, perRow, direction) {
  if (count <= 0) return -1;
  if (current == null || current < 0) return direction === 'up' || direction === 'left' ? count - 1 : 0;
  const step = { left: -1, right: 1, up: -Math.max(1, perRow), down: Math.max(1, perRow) }[direction];
  if (step === undefined) return current;
  return Math.min(count - 1, Math.max(0, current + step));
}

// Where each header and item of the browser list sits: items flow down columns
// of 11 px rows; a group header stays in the column of its group's first item.
export const ROW_PX = 11;
export const ITEM_ROWS = 2;
export const PAGE_STEP = 20;
export const WHEEL_THRESHOLD = 40;
export const WHEEL_PAUSE_MS = 400;

// groups: [{ key, label, items: [...] }]; returns cells and the items in list order with positions.
export function layoutList(groups, rowsPerColumn) {
  const rows = Math.max(8, rowsPerColumn);
  const cells = [];
  const order = [];
  let col = 0;
  let row = 0;
  groups.forEach((g, gi) => {
    const headerRows = gi === 0 ? 5 : 6;
    if (row > 0 && row + headerRows + ITEM_ROWS > rows) { col += 1; row = 0; }
    cells.push({ type: 'header', key: `h:${g.key}`, group: g, col, row, span: headerRows });
    row += headerRows;
    for (const item of g.items) {
      if (row + ITEM_ROWS > rows) { col += 1; row = 0; }
      const cell = { type: 'item', key: item.path, item, col, row, index: order.length };
      cells.push(cell);
      order.push(cell);
      row += ITEM_ROWS;
    }
  });
  return { cells, order, columns: order.length || cells.length ? col + 1 : 0, rows };
}

// The item of the next (dir 1) or previous (dir -1) column nearest in height.
export function sideTarget(order, index, dir) {
  const cur = order[index];
  let best = null;
  let bestD = Infinity;
  for (const c of order) {
    const dc = (c.col - cur.col) * dir;
    if (dc <= 0) continue;
    const d = dc * 1000 + Math.abs(c.row - cur.row);
    if (d < bestD) { bestD = d; best = c; }
  }
  if (best) return best.index;
  return dir > 0 ? order.length - 1 : 0;
}

// Index after a key, or null when the key moves nothing.
export function moveIndex(key, order, selectedIndex) {
  const n = order.length;
  if (!n) return null;
  const forward = ['ArrowDown', 'PageDown', 'End', 'ArrowRight'].includes(key);
  if (selectedIndex < 0) return forward ? 0 : n - 1;
  let t;
  switch (key) {
    case 'ArrowDown': t = selectedIndex + 1; break;
    case 'ArrowUp': t = selectedIndex - 1; break;
    case 'PageDown': t = selectedIndex + PAGE_STEP; break;
    case 'PageUp': t = selectedIndex - PAGE_STEP; break;
    case 'Home': t = 0; break;
    case 'End': t = n - 1; break;
    case 'ArrowRight': t = sideTarget(order, selectedIndex, 1); break;
    case 'ArrowLeft': t = sideTarget(order, selectedIndex, -1); break;
    default: return null;
  }
  t = Math.min(n - 1, Math.max(0, t));
  return t === selectedIndex ? null : t;
}

// Wheel deltas summed into column steps; a pause over 400 ms starts afresh.
export function makeWheelStepper() {
  let sum = 0;
  let last = -Infinity;
  return {
    // returns { restart, steps }: steps is -1, 0 or 1
    push(deltaPx, now) {
      const restart = now - last > WHEEL_PAUSE_MS;
      if (restart) sum = 0;
      last = now;
      sum += deltaPx;
      if (sum >= WHEEL_THRESHOLD) { sum = 0; return { restart, steps: 1 }; }
      if (sum <= -WHEEL_THRESHOLD) { sum = 0; return { restart, steps: -1 }; }
      return { restart, steps: 0 };
    },
  };
}

export const wheelPixels = (e, viewHeight) => (e.deltaMode === 1 ? e.deltaY * 16 : e.deltaMode === 2 ? e.deltaY * viewHeight : e.deltaY);

// Scrolls a view horizontally to `left`, when smooth over `ms` on the page's own frame
// clock (eased), instead of the browser's smooth scrolling, which runs on a
// clock of its own and may not have moved at all when the next frame is
// drawn. A new call takes over from the one still running.
const running = new WeakMap();
export function scrollLeftTo(view, left, smooth, ms = 180) {
  cancelAnimationFrame(running.get(view) ?? 0);
  running.delete(view);
  if (!smooth) { view.scrollLeft = left; return; }
  const from = view.scrollLeft;
  const t0 = performance.now();
  const step = (now) => {
    const f = Math.min(1, Math.max(0, (now - t0) / ms));
    view.scrollLeft = from + (left - from) * (1 - (1 - f) ** 3);
    if (f < 1) running.set(view, requestAnimationFrame(step)); else running.delete(view);
  };
  running.set(view, requestAnimationFrame(step));
}

// The eight algorithms: which operator modulates which, and the carriers.
// Feedback always belongs to OP4.
export const ALGORITHMS = [
  { mods: [[4, 3], [3, 2], [2, 1]], carriers: [1] },
  { mods: [[4, 2], [3, 2], [2, 1]], carriers: [1] },
  { mods: [[4, 1], [3, 2], [2, 1]], carriers: [1] },
  { mods: [[4, 3], [3, 1], [2, 1]], carriers: [1] },
  { mods: [[4, 3], [2, 1]], carriers: [3, 1] },
  { mods: [[4, 3], [4, 2], [4, 1]], carriers: [3, 2, 1] },
  { mods: [[4, 3]], carriers: [3, 2, 1] },
  { mods: [], carriers: [4, 3, 2, 1] },
];

export const algorithmIndex = (v) => Math.min(7, Math.max(0, Math.round(7 * (Number(v) || 0))));

// Rows and columns of the diagram's boxes (row 0 at the bottom).
export function diagramLayout(alg) {
  const { mods, carriers } = ALGORITHMS[alg];
  const row = {};
  const targets = (op) => mods.filter(([a]) => a === op).map(([, b]) => b);
  for (const c of carriers) row[c] = 0;
  for (let op = 1; op <= 4; ++op) {
    if (row[op] !== undefined) continue;
    // Higher operators may modulate ones not yet placed; place those first.
    const place = (o) => {
      if (row[o] !== undefined) return row[o];
      row[o] = Math.max(...targets(o).map(place)) + 1;
      return row[o];
    };
    place(op);
  }
  const col = {};
  [...carriers].sort((a, b) => a - b).forEach((c, i) => { col[c] = i; });
  const maxRow = Math.max(...Object.values(row));
  for (let r = 1; r <= maxRow; ++r) {
    const ops = [1, 2, 3, 4].filter((o) => row[o] === r);
    const avg = (o) => {
      const cols = targets(o).map((t) => col[t]).filter((c) => c !== undefined);
      return cols.length ? cols.reduce((s, c) => s + c, 0) / cols.length : 0;
    };
    ops.sort((a, b) => avg(a) - avg(b) || a - b);
    let prev = -Infinity;
    for (const o of ops) {
      const a = avg(o);
      col[o] = a > prev ? a : prev + 1;
      prev = col[o];
    }
  }
  return { row, col };
}

export const DIAGRAM_EXTENT = (() => {
  let cols = 0;
  let rows = 0;
  for (let a = 0; a < 8; ++a) {
    const { row, col } = diagramLayout(a);
    cols = Math.max(cols, ...Object.values(col).map((c) => c + 1));
    rows = Math.max(rows, ...Object.values(row).map((r) => r + 1));
  }
  return { cols, rows };
})();

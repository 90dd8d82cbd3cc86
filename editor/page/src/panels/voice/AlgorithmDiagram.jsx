import { ALGORITHMS, DIAGRAM_EXTENT, diagramLayout } from './algorithms.js';

const OP_COLORS = ['#29bfff', '#00d5c3', '#e4df00', '#ff681c'];
const GAP = 14;

// The natural size of every diagram at a box size (the same for all eight).
export function diagramSize(box, captions = false) {
  const w = captions ? box * 3.4 : box;
  const h = captions ? box * 1.15 : box;
  return { w, h, width: 4 + DIAGRAM_EXTENT.cols * w + (DIAGRAM_EXTENT.cols - 1) * GAP + 4 + 8, height: 8 + DIAGRAM_EXTENT.rows * h + (DIAGRAM_EXTENT.rows - 1) * GAP + 10 };
}

export function AlgorithmDiagram({ alg, box = 18, captions, selected = false, accent = '#d82332', scale = 1, testId }) {
  const { w, h, width, height } = diagramSize(box, !!captions);
  const { row, col } = diagramLayout(alg);
  const { mods, carriers } = ALGORITHMS[alg];
  const usedCols = Math.max(...Object.values(col)) + 1;
  const drawnW = usedCols * w + (usedCols - 1) * GAP;
  const x0 = (width - 8 - drawnW) / 2;
  const bottom = height - 10;
  const pos = (op) => ({ x: x0 + col[op] * (w + GAP), y: bottom - (row[op] + 1) * h - row[op] * GAP });
  const lines = mods.map(([a, b]) => {
    const pa = pos(a);
    const pb = pos(b);
    const xa = pa.x + w / 2;
    const xb = pb.x + w / 2;
    const ya = pa.y + h;
    const yb = pb.y;
    const mid = (ya + yb) / 2;
    const d = Math.abs(xa - xb) < 0.01 ? `M ${xa} ${ya} V ${yb}` : `M ${xa} ${ya} V ${mid} H ${xb} V ${yb}`;
    return <path key={`${a}-${b}`} d={d} stroke={accent} strokeWidth={2.8} fill="none" data-mod={`${a}-${b}`} />;
  });
  const p4 = pos(4);
  const fb = `M ${p4.x + w} ${p4.y + 0.3 * h} h 8 V ${p4.y - 4} H ${p4.x + w / 2} V ${p4.y}`;
  return (
    <svg width={width * scale} height={height * scale} viewBox={`0 0 ${width} ${height}`} data-testid={testId} data-alg={alg + 1} style={{ display: 'block' }}>
      {lines}
      <path d={fb} stroke={accent} strokeWidth={2.4} fill="none" data-testid="diagram-feedback" />
      {carriers.map((c) => { const p = pos(c); return <line key={`o${c}`} x1={p.x + w / 2} x2={p.x + w / 2} y1={p.y + h} y2={p.y + h + 6} stroke="#a0a0a0" strokeWidth={2} data-out={c} />; })}
      {[1, 2, 3, 4].map((op) => {
        const p = pos(op);
        const color = OP_COLORS[op - 1];
        const numW = captions ? w * 0.28 : w;
        return (
          <g key={op} data-op={op} data-row={row[op]} data-col={col[op]}>
            <rect x={p.x} y={p.y} width={w} height={h} rx={3} fill={color} fillOpacity={selected ? 0.36 : 0.18} stroke={color} strokeWidth={1.2} />
            <text x={p.x + numW / 2} y={p.y + h / 2} fontSize={box * 0.72} fill="#fff" textAnchor="middle" dominantBaseline="central" fontFamily="Jost, sans-serif" fontWeight="700">{op}</text>
            {captions && (
              <>
                <line x1={p.x + numW} x2={p.x + numW} y1={p.y + 3} y2={p.y + h - 3} stroke={color} strokeOpacity={0.6} />
                <text x={p.x + numW + (w - numW) / 2} y={p.y + h / 2} fontSize={Math.min(h * 0.82, box * 0.62)} fill="#e0e0e0" textAnchor="middle" dominantBaseline="central"
                  fontFamily="Red Hat Mono, monospace" textLength={captions[op - 1].length * box * 0.38 > w - numW - 4 ? w - numW - 4 : undefined} lengthAdjust="spacingAndGlyphs">{captions[op - 1]}</text>
              </>
            )}
          </g>
        );
      })}
    </svg>
  );
}

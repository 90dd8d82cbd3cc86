import { useRef, useState, useLayoutEffect } from 'react';
import { paramStore } from '../../stores/paramStore.js';
import { opParamIndex } from '../../model/params.js';
import { RANGES, draggedLevel, draggedRate, envelopePoints } from './envelope.js';
import { useOpValues } from './opValues.js';

const M = 5;
// Handle i sits on point i + 1; its parameters (offset, range key).
const HANDLES = [
  { name: 'AR', params: [[9, 'ar']] },
  { name: 'D1R / D1L', params: [[10, 'd1r'], [11, 'd1l']] },
  { name: 'D2R', params: [[12, 'd2r']] },
  { name: 'RR', params: [[13, 'rr']] },
];

function useSize(ref) {
  const [size, setSize] = useState({ w: 120, h: 50 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const ro = new ResizeObserver(() => {
      const r = el.getBoundingClientRect();
      setSize((s) => (Math.abs(s.w - r.width) > 0.5 || Math.abs(s.h - r.height) > 0.5 ? { w: r.width, h: r.height } : s));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}

export function EnvelopeView({ op, color }) {
  const eg = useOpValues(op);
  const box = useRef(null);
  const drag = useRef(null);
  const { w, h } = useSize(box);
  const iw = Math.max(1, w - 2 * M);
  const ih = Math.max(1, h - 2 * M);
  const pts = envelopePoints(eg).map((p) => ({ x: M + p.x * iw, y: M + (1 - p.y) * ih }));
  const line = pts.map((p, i) => `${i ? 'L' : 'M'} ${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(' ');
  const gradId = `eg-grad-${op}`;
  const down = (i) => (e) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const start = Object.fromEntries(HANDLES[i].params.map(([, key]) => [key, eg[key]]));
    drag.current = { i, x: e.clientX, y: e.clientY, start };
    for (const [k] of HANDLES[i].params) paramStore.getState().beginGesture(opParamIndex(op, k));
  };
  const move = (e) => {
    const g = drag.current;
    if (!g) return;
    const dx = (e.clientX - g.x) / iw;
    const dy = (e.clientY - g.y) / ih;
    for (const [k, key] of HANDLES[g.i].params) {
      const [min, max] = RANGES[key];
      const n = key === 'd1l' ? draggedLevel(g.start[key], dy) : draggedRate(g.start[key], dx, [min, max]);
      const index = opParamIndex(op, k);
      const v = (n - min) / (max - min);
      if (paramStore.getState().values[index] !== v) paramStore.getState().setFromUI(index, v);
    }
  };
  const up = () => {
    const g = drag.current;
    if (!g) return;
    drag.current = null;
    for (const [k] of HANDLES[g.i].params) paramStore.getState().endGesture(opParamIndex(op, k));
  };
  const keyOff = pts[3];
  return (
    // Drawn into the room its cell has, without giving the cell a size of its own.
    <div ref={box} style={{ position: 'absolute', inset: 0 }} data-testid={`envelope-${op}`}>
      <svg width={w} height={h} style={{ display: 'block', overflow: 'visible' }}>
        <defs>
          <linearGradient id={gradId} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor={color} stopOpacity="0.45" />
            <stop offset="1" stopColor={color} stopOpacity="0.05" />
          </linearGradient>
        </defs>
        <line x1={M} x2={M + iw} y1={M + ih} y2={M + ih} stroke="rgba(255,255,255,0.25)" />
        {[0.5, 1].map((l) => <line key={l} x1={M} x2={M + iw} y1={M + (1 - l) * ih} y2={M + (1 - l) * ih} stroke="rgba(255,255,255,0.14)" strokeDasharray="3 3" />)}
        <line x1={keyOff.x} x2={keyOff.x} y1={M} y2={M + ih} stroke="rgba(255,255,255,0.35)" strokeDasharray="1 2" />
        <text x={keyOff.x + 3} y={M + 7} fontSize="7" fill="rgba(255,255,255,0.5)" fontFamily="Red Hat Mono, monospace">KEY OFF</text>
        <path d={`${line} L ${pts[4].x} ${M + ih} L ${M} ${M + ih} Z`} fill={`url(#${gradId})`} />
        <path d={line} stroke={color} strokeWidth={1.6} fill="none" />
        {HANDLES.map((hd, i) => (
          <circle key={hd.name} cx={pts[i + 1].x} cy={pts[i + 1].y} r={4} fill="#1a1d20" stroke={color} strokeWidth={1.5}
            style={{ cursor: i === 1 ? 'move' : 'ew-resize', touchAction: 'none' }} data-testid={`eg-handle-${op}-${i}`}
            onPointerDown={down(i)} onPointerMove={move} onPointerUp={up} onPointerCancel={up}>
            <title>{hd.name}</title>
          </circle>
        ))}
      </svg>
    </div>
  );
}

import { useEffect, useRef } from 'react';
import { meterStore } from '../stores/meterStore.js';
import { CtrlTag } from '../bridge/tags.js';

export const meterY = (db, height) => height - (height * (Math.min(0, Math.max(-30, db)) + 30)) / 30;
const HOLD_MS = 2000;
const SCALE = [0, -6, -12, -18, -24];

export function StereoMeter({ barWidth = 14, height }) {
  const canvas = useRef(null);
  const box = useRef(null);
  const holds = useRef([{ db: -60, t: 0 }, { db: -60, t: 0 }]);

  useEffect(() => {
    // The box's height as the last layout left it: a level that comes in
    // redraws the bars without asking for the page's layout (which, with the
    // page changing, would lay it out again at every level).
    let boxHeight = null;
    let sized = '';
    const draw = () => {
      const el = canvas.current;
      if (!el || (height == null && boxHeight == null)) return;
      const h = Math.max(30, height ?? boxHeight);
      const labelW = 18;
      const w = barWidth * 2 + 3 + labelW;
      const dpr = window.devicePixelRatio || 1;
      // Sized only when the size changes (sizing clears the canvas anyway).
      if (sized !== `${w} ${h} ${dpr}`) {
        sized = `${w} ${h} ${dpr}`;
        el.width = Math.round(w * dpr);
        el.height = Math.round(h * dpr);
        el.style.width = `${w}px`;
        el.style.height = `${h}px`;
      }
      const ctx = el.getContext('2d');
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.clearRect(0, 0, w, h);
      const levels = meterStore.getState().levels;
      const now = performance.now();
      [CtrlTag.OutMeterL, CtrlTag.OutMeterR].forEach((tag, ch) => {
        const db = levels[tag] ?? -60;
        const hold = holds.current[ch];
        if (db > hold.db || now - hold.t >= HOLD_MS) holds.current[ch] = { db, t: now };
        const x = labelW + ch * (barWidth + 3);
        ctx.fillStyle = '#161616';
        ctx.fillRect(x, 0, barWidth, h);
        const grad = ctx.createLinearGradient(0, h, 0, 0);
        grad.addColorStop(0, '#4fc3f7');
        grad.addColorStop(0.6, '#4fc3f7');
        grad.addColorStop(0.8, '#ffeb3b');
        grad.addColorStop(1, '#ff5252');
        ctx.fillStyle = grad;
        const top = meterY(db, h);
        ctx.fillRect(x, top, barWidth, h - top);
        ctx.fillStyle = 'rgba(0,0,0,0.6)';
        for (const t of [-6, -12, -18, -24]) ctx.fillRect(x, Math.round(meterY(t, h)), barWidth / 4, 1);
        const held = holds.current[ch].db;
        if (held > -30) {
          ctx.fillStyle = held >= -1 ? '#ff5252' : 'rgba(255,255,255,0.85)';
          ctx.fillRect(x, meterY(held, h), barWidth, 1.5);
        }
      });
      ctx.fillStyle = '#a0a0a0';
      ctx.font = '9px "Red Hat Mono", monospace';
      ctx.textAlign = 'right';
      ctx.textBaseline = 'middle';
      for (const s of SCALE) ctx.fillText(String(s), labelW - 3, Math.min(h - 5, Math.max(5, meterY(s, h))));
    };
    // One drawing per display frame however many levels came in, and one
    // more when a peak's hold runs out: a meter at rest draws nothing.
    let frame = 0;
    let holdTimer = 0;
    const drawSoon = () => {
      if (!frame) frame = requestAnimationFrame(() => { frame = 0; drawAndWatchHolds(); });
    };
    const drawAndWatchHolds = () => {
      draw();
      clearTimeout(holdTimer);
      holdTimer = 0;
      const shown = holds.current.filter((hd) => hd.db > -30);
      if (shown.length) {
        const due = Math.min(...shown.map((hd) => hd.t + HOLD_MS)) - performance.now();
        holdTimer = setTimeout(() => { holdTimer = 0; drawSoon(); }, Math.max(0, due) + 1);
      }
    };
    drawAndWatchHolds();
    const unsub = meterStore.subscribe((s) => s.levels, drawSoon);
    // Called after a layout: reading the height here costs nothing.
    const ro = new ResizeObserver(() => {
      boxHeight = box.current ? box.current.clientHeight : boxHeight;
      drawAndWatchHolds();
    });
    if (box.current) ro.observe(box.current);
    return () => { unsub(); ro.disconnect(); cancelAnimationFrame(frame); clearTimeout(holdTimer); };
  }, [barWidth, height]);

  // The canvas sits out of the flow, so its size never feeds back into the box it measures.
  return (
    <div ref={box} style={{ position: 'relative', height: height ?? '100%', minHeight: 30, width: barWidth * 2 + 3 + 18, flex: '0 0 auto' }} data-testid="stereo-meter">
      <canvas ref={canvas} style={{ position: 'absolute', top: 0, left: 0, display: 'block' }} />
    </div>
  );
}

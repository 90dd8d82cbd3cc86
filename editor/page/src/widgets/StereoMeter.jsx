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
    const labelW = 18;
    const w = barWidth * 2 + 3 + labelW;
    // What the meter shows, in device pixels: each bar's top and its hold
    // line. Every repaint of the page costs about the same however small, so
    // a level that moves no pixel (a steady tone, a level under the scale)
    // asks for no frame and draws nothing; a peak still shows as ever.
    let drawn = '';
    const picture = () => {
      if (height == null && boxHeight == null) return null;
      const h = Math.max(30, height ?? boxHeight);
      const dpr = window.devicePixelRatio || 1;
      const row = (db) => Math.round(meterY(db, h) * dpr);
      const levels = meterStore.getState().levels;
      const now = performance.now();
      const bars = [CtrlTag.OutMeterL, CtrlTag.OutMeterR].map((tag, ch) => {
        const db = levels[tag] ?? -60;
        const hold = holds.current[ch];
        if (db > hold.db || now - hold.t >= HOLD_MS) holds.current[ch] = { db, t: now };
        const held = holds.current[ch].db;
        return { top: row(db), held: held > -30 ? row(held) : null, clip: held >= -1 };
      });
      return { h, dpr, bars, key: JSON.stringify([w, h, dpr, bars]) };
    };
    const draw = (p) => {
      const el = canvas.current;
      if (!el || !p) return;
      const { h, dpr } = p;
      drawn = p.key;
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
      p.bars.forEach((bar, ch) => {
        const x = labelW + ch * (barWidth + 3);
        ctx.fillStyle = '#161616';
        ctx.fillRect(x, 0, barWidth, h);
        const grad = ctx.createLinearGradient(0, h, 0, 0);
        grad.addColorStop(0, '#4fc3f7');
        grad.addColorStop(0.6, '#4fc3f7');
        grad.addColorStop(0.8, '#ffeb3b');
        grad.addColorStop(1, '#ff5252');
        ctx.fillStyle = grad;
        const top = bar.top / dpr;
        ctx.fillRect(x, top, barWidth, h - top);
        ctx.fillStyle = 'rgba(0,0,0,0.6)';
        for (const t of [-6, -12, -18, -24]) ctx.fillRect(x, Math.round(meterY(t, h)), barWidth / 4, 1);
        if (bar.held != null) {
          ctx.fillStyle = bar.clip ? '#ff5252' : 'rgba(255,255,255,0.85)';
          ctx.fillRect(x, bar.held / dpr, barWidth, 1.5);
        }
      });
      ctx.fillStyle = '#a0a0a0';
      ctx.font = '9px "Red Hat Mono", monospace';
      ctx.textAlign = 'right';
      ctx.textBaseline = 'middle';
      for (const s of SCALE) ctx.fillText(String(s), labelW - 3, Math.min(h - 5, Math.max(5, meterY(s, h))));
    };
    // At most one drawing per display frame however many levels came in, and
    // one more when a peak's hold runs out: a meter at rest draws nothing.
    let frame = 0;
    let holdTimer = 0;
    let holdDue = 0;
    const watchHolds = () => {
      const shown = holds.current.filter((hd) => hd.db > -30);
      const due = shown.length ? Math.min(...shown.map((hd) => hd.t + HOLD_MS)) : 0;
      if (due === holdDue && (holdTimer || !due)) return;
      clearTimeout(holdTimer);
      holdTimer = 0;
      holdDue = due;
      if (due) holdTimer = setTimeout(() => { holdTimer = 0; holdDue = 0; drawSoon(); }, Math.max(0, due - performance.now()) + 1);
    };
    const drawSoon = () => {
      const p = picture();
      watchHolds();
      if (frame || !p || p.key === drawn) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const now = picture();
        watchHolds();
        if (now && now.key !== drawn) draw(now);
      });
    };
    const drawAndWatchHolds = () => {
      draw(picture());
      watchHolds();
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

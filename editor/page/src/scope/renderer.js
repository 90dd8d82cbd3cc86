// Draws scope frames on a canvas: the pitch-locked wave or the level contour.
import { timeLabel, timeStep } from './frame.js';

const ink = (a) => `rgba(26, 36, 43, ${a})`;

export class ScopeRenderer {
  constructor(canvas) {
    this.canvas = canvas;
    this.history = [];
    this.autoPeak = 0;
    this.lastTime = null;
    this.prefs = null;
    this.frozen = false;
    this.cssW = 1;
    this.cssH = 1;
    this.dpr = 1;
  }

  resize(w, h, dpr) {
    this.cssW = Math.max(1, w);
    this.cssH = Math.max(1, h);
    this.dpr = dpr || 1;
    this.canvas.width = Math.max(1, Math.round(this.cssW * this.dpr));
    this.canvas.height = Math.max(1, Math.round(this.cssH * this.dpr));
    this.draw();
  }

  push(frame, now = performance.now()) {
    const dt = this.lastTime === null ? 0 : (now - this.lastTime) / 1000;
    this.lastTime = now;
    const newest = this.history[this.history.length - 1];
    if (!newest || newest.mode !== frame.mode || newest.source !== frame.source || newest.cycles !== frame.cycles) {
      this.history = [];
      this.autoPeak = frame.peak;
    } else if (frame.peak >= this.autoPeak) {
      this.autoPeak = frame.peak;
    } else {
      this.autoPeak = frame.peak + (this.autoPeak - frame.peak) * Math.exp(-dt / 0.8);
    }
    this.history.push(frame);
    if (this.history.length > 4) this.history.shift();
    this.draw();
  }

  draw() {
    const ctx = this.canvas.getContext?.('2d');
    if (!ctx || !this.prefs) return;
    const w = this.cssW;
    const h = this.cssH;
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    if (this.prefs.mode === 'env') this.drawEnv(ctx, w, h); else this.drawWave(ctx, w, h);
    if (this.frozen) {
      ctx.font = 'bold 8px "Red Hat Mono", monospace';
      ctx.fillStyle = ink(0.75);
      ctx.textAlign = 'right';
      ctx.fillText('HOLD', w - 6, 11);
    }
  }

  drawWave(ctx, w, h) {
    const p = this.prefs;
    const newest = this.history[this.history.length - 1];
    ctx.lineWidth = 1;
    ctx.setLineDash([]);
    ctx.strokeStyle = ink(0.28);
    line(ctx, 0, h / 2, w, h / 2);
    if (p.waveScale === 'fixed') {
      ctx.setLineDash([2, 3]);
      ctx.strokeStyle = ink(0.14);
      for (const s of [1, -1]) line(ctx, 0, h / 2 - s * 0.92 * (h / 2), w, h / 2 - s * 0.92 * (h / 2));
    }
    const cycles = newest?.cycles || p.cycles;
    ctx.setLineDash([3, 3]);
    ctx.strokeStyle = ink(0.2);
    for (let c = 1; c < cycles; ++c) line(ctx, (c / cycles) * w, 0, (c / cycles) * w, h);
    ctx.setLineDash([]);
    if (!newest) return;
    const scale = p.waveScale === 'fixed' ? 1 : 0.9 / Math.max(this.autoPeak, 0.01);
    const y = (v) => h / 2 - v * scale * (h / 2) * 0.92;
    const trace = (f, alpha, width) => {
      ctx.strokeStyle = ink(alpha);
      ctx.lineWidth = width;
      ctx.beginPath();
      for (let i = 0; i < f.columns; ++i) {
        const x = ((i + 0.5) / f.columns) * w;
        const ymax = y(f.max[i]);
        const ymin = y(f.min[i]);
        if (i === 0) ctx.moveTo(x, ymax); else ctx.lineTo(x, ymax);
        if (Math.abs(ymin - ymax) > 0.5) ctx.lineTo(x, ymin);
      }
      ctx.stroke();
    };
    if (newest.status === 'locked') {
      const older = this.history.slice(0, -1);
      const alphas = [0.1, 0.17, 0.28].slice(3 - older.length);
      older.forEach((f, i) => trace(f, alphas[i], 1.2));
    }
    trace(newest, 0.95, 1.4);
  }

  drawEnv(ctx, w, h) {
    const p = this.prefs;
    const f = this.history[this.history.length - 1];
    ctx.lineWidth = 1;
    if (p.envScale === 'db') {
      ctx.setLineDash([2, 3]);
      ctx.strokeStyle = ink(0.14);
      ctx.fillStyle = ink(0.5);
      ctx.font = '8px "Red Hat Mono", monospace';
      for (const db of [-12, -24, -36, -48]) {
        const yy = (db / -60) * h;
        line(ctx, 0, yy, w, yy);
        ctx.fillText(String(db), 2, yy - 2);
      }
    } else {
      ctx.setLineDash([]);
      ctx.strokeStyle = ink(0.22);
      line(ctx, 0, h / 2, w, h / 2);
    }
    const win = f?.windowSeconds || p.envSeconds;
    const step = timeStep(win);
    ctx.setLineDash([2, 3]);
    ctx.strokeStyle = ink(0.16);
    ctx.fillStyle = ink(0.5);
    ctx.font = '8px "Red Hat Mono", monospace';
    for (let t = step; t < win - 1e-9; t += step) {
      const x = (t / win) * w;
      line(ctx, x, 0, x, h);
      ctx.fillText(timeLabel(t), x + 2, h - 3);
    }
    ctx.setLineDash([]);
    if (!f) return;
    const n = Math.floor(f.progress * f.columns);
    if (n >= 1 && f.peak >= 0.0001) {
      ctx.beginPath();
      const x = (i) => ((i + 0.5) / f.columns) * w;
      if (p.envScale === 'db') {
        const yOf = (i) => {
          const a = Math.max(Math.abs(f.min[i]), Math.abs(f.max[i])) / f.peak;
          const db = a > 0 ? 20 * Math.log10(a) : -60;
          return (Math.min(60, Math.max(0, -db)) / 60) * h;
        };
        ctx.moveTo(x(0), h);
        for (let i = 0; i < n; ++i) ctx.lineTo(x(i), yOf(i));
        ctx.lineTo(x(n - 1), h);
      } else {
        const s = (0.92 * (h / 2)) / f.peak;
        for (let i = 0; i < n; ++i) ctx[i ? 'lineTo' : 'moveTo'](x(i), h / 2 - f.max[i] * s);
        for (let i = n - 1; i >= 0; --i) ctx.lineTo(x(i), h / 2 - f.min[i] * s);
      }
      ctx.closePath();
      ctx.fillStyle = ink(0.42);
      ctx.fill();
      ctx.strokeStyle = ink(0.9);
      ctx.stroke();
    }
    if (f.status === 'envFilling') {
      ctx.strokeStyle = ink(0.4);
      line(ctx, f.progress * w, 0, f.progress * w, h);
    }
    if (f.releaseAt >= 0 && f.releaseAt <= 1) {
      ctx.setLineDash([4, 2]);
      ctx.strokeStyle = ink(0.7);
      line(ctx, f.releaseAt * w, 0, f.releaseAt * w, h);
      ctx.setLineDash([]);
      ctx.fillStyle = ink(0.7);
      ctx.fillText('OFF', f.releaseAt * w + 2, 10);
    }
    ctx.font = '10px Jost, sans-serif';
    ctx.fillStyle = ink(0.45);
    ctx.textAlign = 'center';
    if (f.status === 'envExpired') ctx.fillText('Recording is too old. Play again', w / 2, h / 2);
    else if (f.status === 'envRoll' && f.peak < 0.0001) ctx.fillText('Play a note to record', w / 2, h / 2);
    ctx.textAlign = 'left';
  }
}

function line(ctx, x0, y0, x1, y1) {
  ctx.beginPath();
  ctx.moveTo(x0, y0);
  ctx.lineTo(x1, y1);
  ctx.stroke();
}

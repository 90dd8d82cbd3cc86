// Helpers shared by the controls.
import { useEffect, useRef } from 'react';

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const isFine = (e) => e.ctrlKey || e.metaKey || e.shiftKey;

// A colour as the styled boxes take it ("primary.main", "text.secondary" or a
// CSS colour), for the controls drawn as plain elements with inline styles.
export function paletteColor(theme, colour) {
  const [group, shade] = String(colour).split('.');
  const value = shade !== undefined ? theme.palette[group]?.[shade] : undefined;
  return typeof value === 'string' ? value : colour;
}

// Text on a filled accent: white where it reads at 4.5:1 or better (the red
// accent), else the dark ink of the light menus (the bright operator colours).
const linear = (c) => { const v = c / 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
export function inkOn(hex) {
  const n = parseInt(hex.slice(1), 16);
  const lum = 0.2126 * linear((n >> 16) & 255) + 0.7152 * linear((n >> 8) & 255) + 0.0722 * linear(n & 255);
  return 1.05 / (lum + 0.05) >= 4.5 ? '#fff' : '#1a2126';
}

// Two releases within 350 ms and 6 px make a double click; the pair is consumed.
export function useDoubleClick() {
  const last = useRef(null);
  return (e) => {
    const now = performance.now();
    const prev = last.current;
    if (prev && now - prev.t <= 350 && Math.hypot(e.clientX - prev.x, e.clientY - prev.y) <= 6) {
      last.current = null;
      return true;
    }
    last.current = { t: now, x: e.clientX, y: e.clientY };
    return false;
  };
}

// A wheel gesture is a run of wheel events less than this far apart.
export const WHEEL_GESTURE_GAP_MS = 500;

// Whom a wheel gesture belongs to: the control it started over, or the page
// (null) when it started elsewhere. A gesture that scrolls the page keeps
// scrolling while controls pass under the pointer, and one that turns a
// control never turns another, so a wheel turns a control only when it
// starts over it.
export class WheelGestures {
  constructor(gapMs = WHEEL_GESTURE_GAP_MS) {
    this.gapMs = gapMs;
    this.owner = null;
    this.last = -Infinity;
  }

  // A wheel event at time t (ms) over `control` (null: none); the owner.
  note(control, t) {
    if (!(t - this.last < this.gapMs)) this.owner = control;
    this.last = t;
    return this.owner;
  }
}

const wheelControls = new WeakSet();
const gestures = new WheelGestures();
let gestureWatch = false;

function controlUnder(node) {
  for (let n = node; n; n = n.parentNode) if (wheelControls.has(n)) return n;
  return null;
}

// Before any control hears the event.
function watchGestures() {
  if (gestureWatch || typeof window === 'undefined') return;
  gestureWatch = true;
  window.addEventListener('wheel', (e) => { gestures.note(controlUnder(e.target), e.timeStamp); }, { capture: true, passive: true });
}

// Non-passive wheel listener, so the page does not scroll under a control;
// the handler runs only for a gesture that started over this control (or a
// control inside it), and a gesture that scrolls the page goes on scrolling.
export function useWheel(ref, handler) {
  const saved = useRef(handler);
  saved.current = handler;
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    watchGestures();
    wheelControls.add(el);
    const fn = (e) => {
      const owner = gestures.owner;
      if (owner === null) return;
      e.preventDefault();
      if (owner === el || el.contains(owner)) saved.current(e);
    };
    el.addEventListener('wheel', fn, { passive: false });
    return () => {
      el.removeEventListener('wheel', fn);
      wheelControls.delete(el);
    };
  }, [ref]);
}

// Ctrl/Meta press and a release within 3 px of it resets; the press never reaches the control.
export function ctrlClickResetWatch(e, reset) {
  if (!(e.ctrlKey || e.metaKey)) return false;
  e.preventDefault();
  e.stopPropagation();
  const { pointerId, clientX, clientY } = e;
  const up = (ev) => {
    if (ev.pointerId !== pointerId) return;
    done();
    if (Math.hypot(ev.clientX - clientX, ev.clientY - clientY) < 3) reset();
  };
  const cancel = (ev) => { if (ev.pointerId === pointerId) done(); };
  const done = () => {
    document.removeEventListener('pointerup', up, true);
    document.removeEventListener('pointercancel', cancel, true);
  };
  document.addEventListener('pointerup', up, true);
  document.addEventListener('pointercancel', cancel, true);
  return true;
}

import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';

export function computeScales(w, h) {
  const uiScale = Math.max(-1, Math.min((w - 1020) / 280, h >= 620 ? (h - 620) / 200 : (h - 620) / 280));
  const fontScale = h <= 620
    ? uiScale
    : Math.max(uiScale, Math.min(5, (w - 1020) / 175, (Math.min(h, 900) - 620) / 130 + Math.max(0, h - 900) / 26));
  return { uiScale, fontScale };
}

function layoutFor(w, h) {
  return { viewportWidth: w, viewportHeight: h, ...computeScales(w, h), isNarrowBreakpoint: w < 1000 };
}

const initial = typeof window !== 'undefined' ? layoutFor(window.innerWidth, window.innerHeight) : layoutFor(1040, 820);

export const layoutStore = create(subscribeWithSelector((set) => ({
  ...initial,
  isResizing: false,
  setViewport: (w, h) => set(layoutFor(w, h)),
})));

// A value a at scale 0 and b at scale 1.
export const lerp = (a, b, s) => a + (b - a) * s;

// Window resizes recompute the layout once per animation frame.
export function installViewportTracking() {
  let queued = false;
  window.addEventListener('resize', () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      layoutStore.getState().setViewport(window.innerWidth, window.innerHeight);
    });
  });
}

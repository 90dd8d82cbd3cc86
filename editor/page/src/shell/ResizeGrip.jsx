import { useRef } from 'react';
import { hostBridge } from '../bridge/hostBridge.js';
import { EDITOR_MAX, EDITOR_MIN } from '../bridge/tags.js';
import { useTranslate } from '../i18n/translate.js';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function ResizeGrip() {
  const t = useTranslate();
  const drag = useRef(null);
  const flush = () => {
    const g = drag.current;
    if (!g?.pending) return;
    const [w, h] = g.pending;
    g.pending = null;
    if (g.last && g.last[0] === w && g.last[1] === h) return;
    g.last = [w, h];
    hostBridge.requestEditorResize(w, h);
  };
  // Release and cancel both end the drag with its last size sent.
  const end = (e) => {
    const g = drag.current;
    if (!g) return;
    cancelAnimationFrame(g.raf);
    flush();
    drag.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  };
  return (
    <div data-testid="resize-grip" title={t('resizeGripTitle')}
      style={{ position: 'fixed', right: 0, bottom: 0, width: 24, height: 24, cursor: 'nwse-resize', zIndex: 2000, touchAction: 'none' }}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.screenX, y: e.screenY, w: window.innerWidth, h: window.innerHeight, pending: null, last: null, raf: 0 };
      }}
      onPointerMove={(e) => {
        const g = drag.current;
        if (!g) return;
        const w = clamp(Math.round(g.w + e.screenX - g.x), EDITOR_MIN.width, EDITOR_MAX.width);
        const h = clamp(Math.round(g.h + e.screenY - g.y), EDITOR_MIN.height, EDITOR_MAX.height);
        g.pending = [w, h];
        if (!g.raf) g.raf = requestAnimationFrame(() => { g.raf = 0; flush(); });
      }}
      onPointerUp={end}
      onPointerCancel={end}>
      <svg width="24" height="24" style={{ display: 'block' }}>
        {[[18, 18], [12, 18], [18, 12]].map(([x, y]) => <circle key={`${x}${y}`} cx={x} cy={y} r="1.5" fill="#d82332" />)}
      </svg>
    </div>
  );
}

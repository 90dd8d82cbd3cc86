import { useEffect, useRef, useState } from 'react';
import { useTheme } from '@mui/material/styles';
import { meterStore } from '../stores/meterStore.js';
import { clamp, isFine, useWheel } from './common.js';

const SPRING_MS = 140;

export function Wheel({ ctrlTag, defaultValue = 0.5, bipolar = false, springToCenter = false, label, width = 10, height = 75, wheelStep = 0.02, fineWheelStep, onChange }) {
  const theme = useTheme();
  const hostValue = meterStore((s) => s.levels[ctrlTag]);
  const [local, setLocal] = useState(null);
  const drag = useRef(null);
  const spring = useRef(0);
  const wheelTimer = useRef(0);
  const root = useRef(null);
  const cb = useRef(onChange);
  cb.current = onChange;
  const value = local ?? hostValue ?? defaultValue;
  const valueRef = useRef(value);
  valueRef.current = value;
  const show = (v) => { setLocal(v); cb.current?.(v); };

  useEffect(() => () => { cancelAnimationFrame(spring.current); clearTimeout(wheelTimer.current); }, []);

  useWheel(root, (e) => {
    if (drag.current) return;
    const step = isFine(e) ? fineWheelStep ?? wheelStep : wheelStep;
    show(clamp(valueRef.current + (e.deltaY < 0 ? step : -step), 0, 1));
    clearTimeout(wheelTimer.current);
    wheelTimer.current = setTimeout(() => setLocal(null), 250);
  });

  const onPointerDown = (e) => {
    if (e.button !== 0) return;
    cancelAnimationFrame(spring.current);
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, value, h: e.currentTarget.getBoundingClientRect().height };
    setLocal(value);
  };
  const onPointerMove = (e) => {
    const g = drag.current;
    if (!g) return;
    show(clamp(g.value - (e.clientY - g.y) / Math.max(1, g.h), 0, 1));
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    drag.current = null;
    if (!springToCenter) {
      spring.current = requestAnimationFrame(() => setLocal(null));
      return;
    }
    const from = valueRef.current;
    const t0 = performance.now();
    const step = (now) => {
      const t = Math.min(1, (now - t0) / SPRING_MS);
      const eased = 1 - Math.pow(1 - t, 3);
      show(from + (0.5 - from) * eased);
      if (t < 1) spring.current = requestAnimationFrame(step);
      else setLocal(null);
    };
    spring.current = requestAnimationFrame(step);
  };

  const y = (1 - value) * (height - 1);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '4px' }} data-testid={`wheel-${label}`}>
      <div ref={root} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}
        style={{ width, height, position: 'relative', background: 'linear-gradient(90deg,#1b1b1b,#3a3a3a,#1b1b1b)', borderRadius: '8px', cursor: 'ns-resize', touchAction: 'none' }}
        data-testid={`wheel-strip-${label}`} data-value={value}>
        {bipolar && <div style={{ position: 'absolute', left: 0, right: 0, top: (height - 1) / 2, height: '1px', background: 'rgba(255,255,255,0.3)' }} />}
        <div style={{ position: 'absolute', left: 0, right: 0, top: y, height: '2px', background: '#f55c5c' }} />
      </div>
      <div style={{ fontSize: 10, fontWeight: 600, color: theme.palette.text.secondary }}>{label}</div>
    </div>
  );
}

// Wheel positions as the MIDI messages they stand for (channel 1).
export const wheelMidi = {
  volume: (v) => [176, 7, clamp(Math.round(v * 127), 0, 127)],
  modulation: (v) => [176, 1, clamp(Math.round(v * 127), 0, 127)],
  pitchBend: (v) => {
    const b = clamp(Math.round(v * 16383), 0, 16383);
    return [224, b & 0x7f, b >> 7];
  },
};

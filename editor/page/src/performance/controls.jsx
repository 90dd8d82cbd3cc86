// Paced controls of the Performance and table editors: number boxes and
// sliders that send at most every 40 ms and show their sent value for up to
// 1.5 s while the plug-in has not caught up.
import { useEffect, useRef, useState } from 'react';
import { Box, Slider } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { useWheel, isFine } from '../widgets/common.js';

export const PACE_MS = 40;
export const SHOW_SENT_MS = 1500;

// Edits go out only while a Performance is active, with the generation the page last received.
export function sendPerformanceEdit(obj) {
  const lib = libraryStore.getState();
  if (!lib.performanceActive) return;
  hostBridge.requestPresetAction({ ...obj, generation: lib.performanceGeneration });
}
export const editPart = (part, field, value) => sendPerformanceEdit({ operation: 'editPerformancePart', part, field, value });
export const editCommon = (field, value, index) => sendPerformanceEdit(index === undefined
  ? { operation: 'editPerformanceCommon', field, value }
  : { operation: 'editPerformanceCommon', field, index, value });

export function makePacer(send, now = () => Date.now()) {
  let lastSent = -Infinity;
  let timer = null;
  let pending;
  let lastValue;
  return {
    submit(v, final) {
      const t = now();
      // A release right after the same value went out adds nothing.
      if (final && !timer && v === lastValue) return;
      if (final || t - lastSent >= PACE_MS) {
        if (timer) { clearTimeout(timer); timer = null; }
        lastSent = t;
        lastValue = v;
        send(v);
        return;
      }
      pending = v;
      if (!timer) {
        timer = setTimeout(() => { timer = null; lastSent = now(); lastValue = pending; send(pending); }, PACE_MS - (t - lastSent));
      }
    },
    cancel() { if (timer) clearTimeout(timer); timer = null; },
  };
}

export function usePacedValue(storeValue, send) {
  const sendRef = useRef(send);
  sendRef.current = send;
  const pacer = useRef(null);
  if (!pacer.current) pacer.current = makePacer((v) => sendRef.current(v));
  const [shown, setShown] = useState(null);
  useEffect(() => () => pacer.current.cancel(), []);
  useEffect(() => {
    if (!shown) return undefined;
    if (shown.value === storeValue) { setShown(null); return undefined; }
    const id = setTimeout(() => setShown(null), Math.max(0, SHOW_SENT_MS - (Date.now() - shown.at)));
    return () => clearTimeout(id);
  }, [shown, storeValue]);
  const submit = (v, final) => {
    setShown({ value: v, at: Date.now() });
    pacer.current.submit(v, final);
  };
  return [shown ? shown.value : storeValue, submit];
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function NumberBox({ value, min, max, format = String, reset, onSend, label, width = 44, pxPerStep = 4, warn = false, testId, disabled = false }) {
  const [shown, submit] = usePacedValue(value, onSend);
  const ref = useRef(null);
  const drag = useRef(null);
  const set = (v, final) => {
    const c = clamp(Math.round(v), min, max);
    if (c !== shown || final) submit(c, final);
  };
  useWheel(ref, (e) => { if (!disabled) set(shown + (e.deltaY < 0 ? 1 : -1), true); });
  const onPointerDown = (e) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, start: shown, last: shown };
  };
  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const v = clamp(d.start + Math.trunc((d.y - e.clientY) / pxPerStep), min, max);
    if (v !== d.last) { d.last = v; submit(v, false); }
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d && d.last !== d.start) submit(d.last, true);
  };
  return (
    <Box ref={ref} role="spinbutton" tabIndex={disabled ? -1 : 0} aria-label={label} aria-valuenow={shown} aria-valuemin={min} aria-valuemax={max}
      aria-valuetext={format(shown)} aria-disabled={disabled || undefined} data-testid={testId}
      onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}
      onDoubleClick={() => { if (!disabled && reset !== undefined) set(reset, true); }}
      onKeyDown={(e) => {
        if (disabled) return;
        if (e.key === 'ArrowUp' || e.key === 'ArrowRight') { e.preventDefault(); set(shown + 1, true); }
        if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') { e.preventDefault(); set(shown - 1, true); }
      }}
      sx={{
        width, height: 22, lineHeight: '22px', textAlign: 'center', borderRadius: 0.5, cursor: disabled ? 'default' : 'ns-resize', userSelect: 'none',
        fontFamily: '"Red Hat Mono", monospace', fontSize: 12, background: 'rgba(0,0,0,0.28)', border: '1px solid rgba(255,255,255,0.12)',
        color: warn ? '#ffab00' : '#e0e0e0', opacity: disabled ? 0.45 : 1, touchAction: 'none', outline: 'none',
        '&:focus-visible': { borderColor: '#4fc3f7' },
      }}>
      {format(shown)}{warn ? ' !' : ''}
    </Box>
  );
}

export function PacedSlider({ value, min, max, reset, onSend, label, format = String, bipolar = false, testId, moduleId }) {
  const [shown, submit] = usePacedValue(value, onSend);
  const ref = useRef(null);
  const range = max - min;
  useWheel(ref, (e) => {
    const step = isFine(e) ? 1 : Math.max(1, Math.round(range / 50));
    submit(clamp(shown + (e.deltaY < 0 ? step : -step), min, max), true);
  });
  return (
    <Box data-module-id={moduleId} style={{ display: 'contents' }}>
      <Box ref={ref} sx={{ display: 'flex', alignItems: 'center', gap: 1, width: '100%', minWidth: 0, px: 0.75, boxSizing: 'border-box' }} data-testid={testId}
        onDoubleClick={() => submit(reset, true)}>
        <Slider size="small" min={min} max={max} value={shown} track={bipolar ? false : 'normal'} aria-label={label}
          onChange={(_, v) => submit(v, false)} onChangeCommitted={(_, v) => submit(v, true)}
          sx={{ flex: 1, minWidth: 0, py: 0.5, '& .MuiSlider-thumb': { width: 10, height: 10 } }} />
        <Box sx={{ width: 30, fontFamily: '"Red Hat Mono", monospace', fontSize: 11, textAlign: 'right' }} data-testid={testId && `${testId}-readout`}>{format(shown)}</Box>
      </Box>
    </Box>
  );
}

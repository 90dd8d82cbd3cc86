// The knobs' shared input: a vertical drag inside one gesture (3 px before it
// moves, a fifth as far with the fine modifier), wheel notches as plain
// values, and a release without movement handed on as a click.
import { useRef } from 'react';
import { paramStore } from '../stores/paramStore.js';
import { clamp, isFine, useWheel } from './common.js';

export function useKnobGesture({ index, value, disabled, write, wheelStep, onClick }) {
  const drag = useRef(null);
  const root = useRef(null);
  useWheel(root, (e) => {
    if (disabled) return;
    write(clamp(value + wheelStep(isFine(e)) * (e.deltaY < 0 ? 1 : -1), 0, 1));
  });
  const onPointerDown = (e) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, value, moved: false };
    paramStore.getState().beginGesture(index);
  };
  const onPointerMove = (e) => {
    const g = drag.current;
    if (!g) return;
    const dy = e.clientY - g.y;
    if (!g.moved && Math.abs(dy) < 3) return;
    g.moved = true;
    write(clamp(g.value - (dy / 200) * (isFine(e) ? 0.2 : 1), 0, 1));
  };
  const onPointerUp = (e) => {
    const g = drag.current;
    if (!g) return;
    drag.current = null;
    paramStore.getState().endGesture(index);
    if (!g.moved) onClick(e);
  };
  return { root, handlers: { onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp } };
}

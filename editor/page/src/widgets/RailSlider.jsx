import { useRef, useState } from 'react';
import { clamp } from './common.js';
import './controls.css';

// A vertical slider of a value 0..1 drawn as a rail, a filled track and a
// thumb, with a hidden range input inside the thumb for assistive technology
// (the page passes the keys it does not use to the host, arrows included).
// The parameter sliders use it instead of the toolkit's slider, which cost
// the editor's first render several styled parts and a controller each, for
// some forty sliders.
//
// `onChange` is called with each new value of a press or a drag (only when the
// value moved); `onChangeCommitted` when the press ends, with the last value.

// The step's decimals, so that a value rounded to the step keeps no float noise.
function decimals(step) {
  const [mantissa, exponent] = step.toExponential().split('e');
  const digits = (mantissa.split('.')[1] ?? '').length - Number(exponent);
  return Math.max(0, Math.min(20, digits));
}

export function toStep(value, step) {
  if (!(step > 0)) return clamp(value, 0, 1);
  return clamp(Number((Math.round(value / step) * step).toFixed(decimals(step))), 0, 1);
}

export function RailSlider({
  value, step, disabled = false, track = true, color, thumbWidth, thumbHeight, ariaLabel, onChange, onChangeCommitted,
}) {
  const root = useRef(null);
  const input = useRef(null);
  const last = useRef(value);
  const pressed = useRef(false);
  const [active, setActive] = useState(false);
  last.current = value;

  const at = (clientY) => {
    const r = root.current.getBoundingClientRect();
    return toStep(r.height > 0 ? (r.bottom - clientY) / r.height : 0, step);
  };
  const change = (v) => {
    if (v === last.current) return;
    last.current = v;
    onChange?.(v);
  };

  const down = (e) => {
    if (disabled || e.button !== 0) return;
    // No text selection and no focus taken by the press itself: the thumb's input gets it.
    e.preventDefault();
    input.current?.focus({ preventScroll: true });
    root.current.setPointerCapture?.(e.pointerId);
    pressed.current = true;
    setActive(true);
    change(at(e.clientY));
  };
  const move = (e) => {
    if (!pressed.current) return;
    change(at(e.clientY));
  };
  // The press ends once, whichever of release, cancel or lost capture comes first.
  const up = (e) => {
    if (!pressed.current) return;
    pressed.current = false;
    setActive(false);
    root.current.releasePointerCapture?.(e.pointerId);
    if (e.type === 'pointerup') change(at(e.clientY));
    onChangeCommitted?.(last.current);
  };
  const percent = `${clamp(value, 0, 1) * 100}%`;
  return (
    <span ref={root} className="qrvn-slider" data-disabled={disabled || undefined} data-active={active || undefined} style={{ color }}
      onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up} onLostPointerCapture={up}>
      <span className="qrvn-slider-rail" />
      {track && <span className="qrvn-slider-track" style={{ height: percent }} />}
      <span className="qrvn-slider-thumb" style={{ bottom: percent, width: thumbWidth, height: thumbHeight }}>
        <input ref={input} type="range" min={0} max={1} step={step} value={value} disabled={disabled} aria-label={ariaLabel}
          aria-orientation="vertical"
          // A value set from outside the keyboard (assistive technology) is a whole change.
          onChange={(e) => { change(toStep(e.target.valueAsNumber, step)); onChangeCommitted?.(last.current); }} />
      </span>
    </span>
  );
}

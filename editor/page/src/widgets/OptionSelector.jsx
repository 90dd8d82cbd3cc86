import { useRef } from 'react';
import { useTheme } from '@mui/material/styles';
import { paramStore, writeGesture } from '../stores/paramStore.js';
import { displayMeta, toNormalized } from '../model/params.js';
import { Caption } from './Caption.jsx';
import { LazyTooltip } from './LazyTooltip.jsx';
import { Module } from '../learn/Module.jsx';
import { paramModuleId } from '../learn/moduleIds.js';
import { clamp, ctrlClickResetWatch, inkOn, useWheel } from './common.js';

// Button position shown for a normalised value (n > 1), through the value order when given.
export function shownPosition(v, n, valueOrder) {
  const vi = clamp(Math.round(v * (n - 1)), 0, n - 1);
  if (!valueOrder) return vi;
  const p = valueOrder.indexOf(vi);
  return p < 0 ? -1 : p;
}
const valueAt = (p, n, valueOrder) => (valueOrder ? valueOrder[p] : p) / (n - 1);

// A vertical column of toggle buttons, one per option of one parameter.
// `accent` colours the pressed button; `learn` makes the column a MIDI-learn
// target; `idByName` names the buttons' test ids by option text, not position.
export function OptionSelector({
  index, label, hideLabel = false, options, compact = false, renderOption, tooltipPlacement = 'right', itemHeight, rows,
  boxStyle, valueOrder, linkedInverse, gutter = 16, disabled: locked = false, accent, learn = false, testId, idByName = false,
}) {
  const schema = paramStore((s) => s.metas[index]);
  const v = paramStore((s) => s.values[index] ?? 0);
  const box = useRef(null);
  const { palette } = useTheme();
  const n = options.length;
  const disabled = !schema || locked;
  const single = n === 1;
  const on = v >= 0.5;
  const shown = single ? (on ? 0 : -1) : shownPosition(v, n, valueOrder);

  const write = (value) => {
    writeGesture(index, value);
    if (linkedInverse !== undefined) writeGesture(linkedInverse, 1 - value);
  };
  const choose = (p) => {
    if (single) { write(on ? 0 : 1); return; }
    if (n === 2 && p === shown) { write(valueAt(1 - p, n, valueOrder)); return; }
    write(valueAt(p, n, valueOrder));
  };
  const reset = () => {
    const d = displayMeta(index) ?? {};
    if (single) { write(schema.default - schema.min >= 0.5 ? 1 : 0); return; }
    const vi = clamp(Math.round(toNormalized(schema.default, schema.min, schema.max, d) * (n - 1)), 0, n - 1);
    write(vi / (n - 1));
  };

  useWheel(box, (e) => {
    if (disabled) return;
    const down = e.deltaY > 0;
    if (single) { if (down === on) write(down ? 0 : 1); return; }
    const next = clamp((shown < 0 ? 0 : shown) + (down ? 1 : -1), 0, n - 1);
    if (next !== shown) write(valueAt(next, n, valueOrder));
  });

  const h = itemHeight ?? (compact ? 16 : 20);
  // Plain elements with inline styles: the page shows over a hundred of
  // these buttons, and a styled box costs a style rule each at the first render.
  const body = (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2, opacity: disabled ? 0.4 : 1, padding: `0 ${gutter / 2}px` }} data-param={index} data-testid={testId ?? `options-${index}`}>
      {!hideLabel && label !== undefined && <Caption text={label} paramIndex={index} />}
      <div ref={box} style={{ display: 'grid', gridTemplateRows: rows ? `repeat(${rows}, ${h}px)` : undefined, gridAutoFlow: rows ? 'column' : 'row', gap: 2, pointerEvents: locked ? 'none' : undefined, ...boxStyle }}
        onPointerDownCapture={(e) => { if (!disabled) ctrlClickResetWatch(e, reset); }}>
        {options.map((text, p) => {
          const pressed = p === shown;
          const button = (
            <button key={p} type="button" disabled={disabled} aria-pressed={pressed} data-testid={`option-${index}-${idByName ? text : p}`}
              onClick={(e) => { if (!(e.ctrlKey || e.metaKey)) choose(p); }}
              style={{
                height: h, minWidth: 28, padding: '0 4px', whiteSpace: 'nowrap', font: `${compact ? 9 : 10}px "Jost", sans-serif`, cursor: 'pointer', borderRadius: 4,
                border: `1px solid ${pressed && accent ? accent : 'rgba(255,255,255,0.15)'}`,
                // White reads on the red accent; the bright operator colours take the dark ink.
                color: pressed ? (accent ? inkOn(accent) : '#1a2126') : palette.text.primary,
                backgroundColor: pressed ? accent ?? palette.primary.light : 'rgba(0,0,0,0.25)', display: 'flex', alignItems: 'center', justifyContent: 'center',
              }}>
              {renderOption ? renderOption(text, p, pressed) : text}
            </button>
          );
          return renderOption ? (
            <LazyTooltip key={p} title={text} placement={tooltipPlacement} enterDelay={250} enterNextDelay={150}>{button}</LazyTooltip>
          ) : button;
        })}
      </div>
    </div>
  );
  return learn ? <Module id={paramModuleId(index)}>{body}</Module> : body;
}

import { useRef } from 'react';
import { Box, Tooltip } from '@mui/material';
import { paramStore, writeGesture } from '../../stores/paramStore.js';
import { Caption } from '../../widgets/Caption.jsx';
import { clamp, ctrlClickResetWatch, useWheel } from '../../widgets/common.js';
import { Module } from '../../learn/Module.jsx';
import { paramModuleId } from '../../learn/moduleIds.js';

// Vertical column of toggle buttons, one per option. order lists, per button
// position, the value index it stands for; linked gets 1 - value.
export function OptionSelector({ index, label, hideLabel = false, options, order, linked, renderOption, disabled = false, tooltip, accent = '#d82332', itemHeight = 16, moduleId, testId }) {
  const v = paramStore((s) => s.values[index] ?? 0);
  const schema = paramStore((s) => s.metas[index]);
  const box = useRef(null);
  const n = options.length;
  const ord = order ?? options.map((_, i) => i);
  const shownValue = n === 1 ? (v >= 0.5 ? 0 : -1) : clamp(Math.round(v * (n - 1)), 0, n - 1);
  const off = !schema || disabled;
  const write = (valueIdx) => {
    const nv = n === 1 ? valueIdx : valueIdx / (n - 1);
    writeGesture(index, nv);
    if (linked !== undefined) writeGesture(linked, 1 - nv);
  };
  const click = (valueIdx) => {
    if (off) return;
    if (n === 1) write(shownValue === 0 ? 0 : 1);
    else if (n === 2 && valueIdx === shownValue) write(1 - valueIdx);
    else write(valueIdx);
  };
  useWheel(box, (e) => {
    if (off) return;
    if (n === 1) { write(e.deltaY < 0 ? 1 : 0); return; }
    const pos = ord.indexOf(shownValue);
    const next = clamp(pos + (e.deltaY > 0 ? 1 : -1), 0, n - 1);
    if (next !== pos) write(ord[next]);
  });
  const reset = () => {
    const def = schema.default - schema.min;
    const range = schema.max - schema.min || 1;
    write(n === 1 ? (def >= 0.5 ? 1 : 0) : clamp(Math.round((def / range) * (n - 1)), 0, n - 1));
  };
  const body = (
    <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 0.25, opacity: disabled ? 0.35 : 1 }} data-testid={testId ?? `selector-${index}`}>
      {!hideLabel && label !== undefined && <Caption text={label} paramIndex={index} />}
      <Box ref={box} sx={{ display: 'flex', flexDirection: 'column', gap: '2px', pointerEvents: disabled ? 'none' : 'auto' }}
        onPointerDownCapture={(e) => { if (!off) ctrlClickResetWatch(e, reset); }}>
        {ord.map((valueIdx) => {
          const on = valueIdx === shownValue;
          const content = renderOption ? renderOption(valueIdx, on) : options[valueIdx];
          const btn = (
            <Box component="button" key={valueIdx} aria-pressed={on} aria-label={options[valueIdx]} disabled={off}
              data-testid={`option-${index}-${options[valueIdx]}`} onClick={() => click(valueIdx)}
              sx={{ minWidth: 30, height: itemHeight, px: 0.5, font: '10px "Red Hat Mono", monospace', lineHeight: 1, cursor: off ? 'default' : 'pointer',
                color: on ? '#fff' : '#b8c0c4', background: on ? accent : 'rgba(255,255,255,0.06)', border: `1px solid ${on ? accent : 'rgba(255,255,255,0.12)'}`, borderRadius: '3px',
                display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
              {content}
            </Box>
          );
          return renderOption ? <Tooltip key={valueIdx} title={options[valueIdx]} placement="right" enterDelay={250} enterNextDelay={150}>{btn}</Tooltip> : btn;
        })}
      </Box>
    </Box>
  );
  const withTip = tooltip ? <Tooltip title={tooltip}><Box sx={{ display: 'inline-flex' }}>{body}</Box></Tooltip> : body;
  return <Module id={moduleId ?? paramModuleId(index)}>{withTip}</Module>;
}

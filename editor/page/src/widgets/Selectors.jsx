import { useRef, useState } from 'react';
import { Slider, Tooltip, ToggleButton, ToggleButtonGroup } from '@mui/material';
import { useTheme } from '@mui/material/styles';
import { paramStore, writeGesture } from '../stores/paramStore.js';
import { Param } from '../model/params.js';
import { Caption } from './Caption.jsx';
import { ValueEntry } from './ValueEntry.jsx';
import { clamp, isFine, useDoubleClick, useWheel } from './common.js';

export const toggleIndex = (v, n) => clamp(Math.round(v * (n - 1)), 0, n - 1);

export function ToggleSelect({ index, options }) {
  const v = paramStore((s) => s.values[index] ?? 0);
  const schema = paramStore((s) => s.metas[index]);
  const n = options.length;
  const shown = toggleIndex(v, n);
  return (
    <ToggleButtonGroup exclusive size="small" value={shown} disabled={!schema} data-testid={`toggle-${index}`}
      onChange={(_, i) => { if (i === null || i === shown) return; writeGesture(index, n > 1 ? i / (n - 1) : 0); }}>
      {options.map((label, i) => (
        <ToggleButton key={label} value={i} sx={{ px: 0.75, py: 0.1, fontSize: 11, minWidth: 26 }} data-testid={`toggle-${index}-${label}`}>{label}</ToggleButton>
      ))}
    </ToggleButtonGroup>
  );
}

export function PolyphonySelector() {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: '2px' }} data-testid="polyphony">
      <Caption text="POLYPHONY" helpKey="polyphony" />
      <ToggleSelect index={Param.Polyphony} options={['8', '16', '24', '32']} />
    </div>
  );
}

export const tuneStep = (v) => clamp(Math.round(-64 + 127 * v), -64, 63);
export const tuneValue = (step) => (clamp(Math.round(step), -64, 63) + 64) / 127;
export const tuneText = (step) => (step > 0 ? `+${step}` : String(step));
export function parseTune(text) {
  const t = String(text ?? '').trim().replace(/^\+/, '');
  if (!/^-?\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= -64 && n <= 63 ? n : null;
}

export function MasterTune() {
  const index = Param.MasterTune;
  const theme = useTheme();
  const v = paramStore((s) => s.values[index] ?? 0.5039);
  const schema = paramStore((s) => s.metas[index]);
  const step = tuneStep(v);
  const [anchor, setAnchor] = useState(null);
  const inGesture = useRef(false);
  const box = useRef(null);
  const button = useRef(null);
  const isDouble = useDoubleClick();
  useWheel(box, (e) => {
    if (!schema) return;
    const next = clamp(step + (e.deltaY < 0 ? 1 : -1) * (isFine(e) ? 1 : 3), -64, 63);
    if (next !== step) writeGesture(index, tuneValue(next));
  });
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: '2px' }} data-testid="master-tune">
      <Caption text="MASTER TUNE" helpKey="masterTune" />
      <div style={{ display: 'flex', alignItems: 'center', gap: '8px' }}>
        <Tooltip title="Wheel: 3 steps (with Ctrl / Shift: 1). Double-click: 0">
          <div ref={box} style={{ flex: 1, paddingLeft: '4px', paddingRight: '4px' }} onPointerUp={(e) => { if (schema && isDouble(e)) writeGesture(index, tuneValue(0)); }}>
            <Slider size="small" min={-64} max={63} step={1} value={step} disabled={!schema} aria-label="Master tune"
              onChange={(_, s) => {
                if (!inGesture.current) { inGesture.current = true; paramStore.getState().beginGesture(index); }
                paramStore.getState().setFromUI(index, tuneValue(s));
              }}
              onChangeCommitted={(_, s) => {
                if (!inGesture.current) return;
                paramStore.getState().setFromUI(index, tuneValue(s));
                paramStore.getState().endGesture(index);
                inGesture.current = false;
              }} />
          </div>
        </Tooltip>
        <Tooltip title="Click to type a value (-64 … +63)">
          <button ref={button} aria-label="Master tune value" data-testid="master-tune-value" disabled={!schema}
            onClick={() => setAnchor(button.current)}
            style={{ minWidth: 34, font: '11px "Red Hat Mono", monospace', color: theme.palette.text.primary, background: '#1c1c1c', border: '1px solid #444', borderRadius: '8px', cursor: 'text' }}>
            {tuneText(step)}
          </button>
        </Tooltip>
      </div>
      {anchor && (
        <ValueEntry anchorEl={anchor} rangeLabel="-64..+63" initialText={tuneText(step)} parse={parseTune}
          onCommit={(s) => writeGesture(index, tuneValue(s))} onClose={() => setAnchor(null)} />
      )}
    </div>
  );
}

// The parameter slider lives in its own file; callers that know it from here keep working.
export { ParamSlider } from './ParamSlider.jsx';

import { useEffect, useRef, useState } from 'react';
import { useTheme } from '@mui/material/styles';
import { paramStore, writeGesture } from '../stores/paramStore.js';
import { layoutStore } from '../stores/layoutStore.js';
import { displayMeta, toNormalized } from '../model/params.js';
import { readout, rangeLabel, entryToNormalized } from '../model/readout.js';
import { Caption } from './Caption.jsx';
import { ValueEntry } from './ValueEntry.jsx';
import { RailSlider } from './RailSlider.jsx';
import { wheelDelta } from './ParamKnob.jsx';
import { clamp, ctrlClickResetWatch, isFine, paletteColor, useDoubleClick, useWheel } from './common.js';

// Default scale: labelled major marks 10, 5, 0 and a minor mark every tenth.
export const DEFAULT_SLIDER_MARKS = Array.from({ length: 11 }, (_, i) => ({ value: i / 10, label: i % 5 === 0 ? String(i) : undefined }));

const COLOURS = { primary: 'primary.main', secondary: 'secondary.main', white: '#e0e0e0' };

export const sliderStep = (q) => (q > 1 ? 1 / (q - 1) : 0.001);
export const sliderWidth = (width, uiScale, minWidth = 0) => Math.max(minWidth, Math.round(width * (1 + 0.3 * uiScale)));
export const thumbHeight = (uiScale) => Math.round(clamp(18 + 8 * uiScale, 18, 26));

// The scale beside the rail: marks as ticks, labels on the side(s) asked for.
// Plain elements with inline styles: a page holds dozens of sliders, and
// styled boxes cost a style rule each at the first render.
function Scale({ marks, side }) {
  const anchor = side === 'left' ? 'right' : 'left';
  const ink = useTheme().palette.text.secondary;
  return (
    <div style={{ position: 'relative', width: side === 'none' ? 4 : 22, flex: '0 0 auto' }} data-testid={`slider-scale-${side}`}>
      {marks.map((m, i) => (
        <div key={i} style={{ position: 'absolute', top: `${(1 - m.value) * 100}%`, transform: 'translateY(-50%)', [anchor]: 0, display: 'flex', alignItems: 'center', flexDirection: side === 'left' ? 'row' : 'row-reverse', gap: 2 }}>
          {side !== 'none' && m.label !== undefined && (
            <span data-testid="slider-scale-label" style={{ fontSize: 9, lineHeight: 1, color: ink, fontFamily: '"Red Hat Mono", monospace', whiteSpace: 'nowrap' }}>{m.label}</span>
          )}
          <div style={{ width: m.label !== undefined ? 4 : 2, height: 1, background: 'rgba(255,255,255,0.35)' }} />
        </div>
      ))}
    </div>
  );
}

// Vertical slider of one parameter, 0..1 from bottom to top.
export function ParamSlider({
  index, label, hideLabel = false, color = 'primary', scaleLabels = 'right', marks = DEFAULT_SLIDER_MARKS, width = 24, minWidth = 0,
  compact = false, inlineUnit = false, quantizeSteps, readoutOverride, inverted = false, showReadout = true,
}) {
  const schema = paramStore((s) => s.metas[index]);
  const stored = paramStore((s) => s.values[index] ?? 0);
  const real = paramStore((s) => s.realValues[index]);
  const uiScale = layoutStore((s) => (compact ? 0 : s.uiScale));
  const [entryAnchor, setEntryAnchor] = useState(null);
  const inGesture = useRef(false);
  const box = useRef(null);
  const isDouble = useDoubleClick();
  const theme = useTheme();
  const d = displayMeta(index) ?? {};
  const q = quantizeSteps ?? d.quantizeSteps;
  const disabled = !schema;
  const shown = inverted ? 1 - stored : stored;
  const write = (v) => paramStore.getState().setFromUI(index, inverted ? 1 - v : v);
  const canEnter = !d.enumLabels && readoutOverride === undefined;

  // A slider removed in the middle of a drag still ends its gesture.
  useEffect(() => () => {
    if (inGesture.current) paramStore.getState().endGesture(index);
  }, [index]);

  useWheel(box, (e) => {
    if (disabled) return;
    write(clamp(shown + wheelDelta(index, schema, isFine(e)) * (e.deltaY < 0 ? 1 : -1), 0, 1));
  });

  const r = readout(index, stored, real, schema);
  const text = readoutOverride ?? r.text;
  const unit = readoutOverride === undefined ? r.unit : '';
  const bipolar = !!d.bipolar;
  const fillFrom = Math.min(0.5, shown);
  const fillTo = Math.max(0.5, shown);
  const w = sliderWidth(width, uiScale, minWidth);
  const tint = COLOURS[color] ?? COLOURS.primary;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', height: '100%', opacity: disabled ? 0.4 : 1 }} data-param={index} data-testid={`slider-${index}`}>
      {!hideLabel && <Caption text={label ?? schema?.name ?? ''} paramIndex={index} />}
      <div style={{ flex: 1, display: 'flex', minHeight: 60, alignItems: 'stretch', padding: '8px 0' }}>
        {(scaleLabels === 'left' || scaleLabels === 'both') && <Scale marks={marks} side="left" />}
        <div ref={box} style={{ display: 'flex', justifyContent: 'center', width: w, position: 'relative' }}
          onPointerDownCapture={(e) => {
            if (!disabled) ctrlClickResetWatch(e, () => writeGesture(index, toNormalized(schema.default, schema.min, schema.max, d)));
          }}
          onPointerUp={(e) => { if (!disabled && canEnter && isDouble(e)) setEntryAnchor(box.current); }}>
          {bipolar && Math.abs(shown - 0.5) >= 0.0001 && (
            <div data-testid={`slider-fill-${index}`} style={{ position: 'absolute', left: '50%', width: 4, marginLeft: -2, background: paletteColor(theme, tint), borderRadius: theme.shape.borderRadius, bottom: `${fillFrom * 100}%`, height: `${(fillTo - fillFrom) * 100}%`, pointerEvents: 'none', zIndex: 1 }} />
          )}
          <RailSlider step={sliderStep(q)} value={shown} disabled={disabled} ariaLabel={label ?? schema?.name ?? `parameter ${index}`}
            track={!bipolar} color={paletteColor(theme, tint)} thumbHeight={thumbHeight(uiScale)} thumbWidth={Math.max(12, Math.round(w * 0.6))}
            onChange={(s) => {
              if (!inGesture.current) { inGesture.current = true; paramStore.getState().beginGesture(index); }
              write(s);
            }}
            onChangeCommitted={(s) => {
              if (!inGesture.current) return;
              write(s);
              paramStore.getState().endGesture(index);
              inGesture.current = false;
            }} />
        </div>
        {(scaleLabels === 'right' || scaleLabels === 'both') && <Scale marks={marks} side="right" />}
      </div>
      {showReadout && <span data-testid={`slider-readout-${index}`} onClick={() => { if (!disabled && canEnter) setEntryAnchor(box.current); }}
        style={{ fontSize: 10, fontFamily: '"Red Hat Mono", monospace', cursor: canEnter ? 'text' : 'default', textAlign: 'center', lineHeight: 1.2 }}>
        {text}{unit ? (inlineUnit ? ` ${unit}` : <><br />{unit}</>) : ''}
      </span>}
      {entryAnchor && schema && (
        <ValueEntry anchorEl={entryAnchor} rangeLabel={rangeLabel(index, schema)} initialText={text}
          parse={(t) => entryToNormalized(index, schema, t, inverted)}
          onCommit={(v) => writeGesture(index, v)} onClose={() => setEntryAnchor(null)} />
      )}
    </div>
  );
}

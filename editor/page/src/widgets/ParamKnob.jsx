import { useState } from 'react';
import { paramStore, writeGesture } from '../stores/paramStore.js';
import { layoutStore } from '../stores/layoutStore.js';
import { displayMeta, toNormalized, Param } from '../model/params.js';
import { readout, rangeLabel, entryToNormalized, parseEntry } from '../model/readout.js';
import { layoutDefault, layoutRangeLabel, layoutText, layoutToNormalized, layoutToReal } from '../model/effectKnob.js';
import { KnobRing } from './KnobRing.jsx';
import { ValueEntry } from './ValueEntry.jsx';
import { Caption } from './Caption.jsx';
import { clamp, useDoubleClick } from './common.js';
import { useKnobGesture } from './knobGesture.js';
import { Module } from '../learn/Module.jsx';

// Normalised wheel step of one notch.
export function wheelDelta(index, schema, fine) {
  const d = displayMeta(index) ?? {};
  const step = fine ? d.wheelFineStep : d.wheelStep;
  if (step && schema && schema.max > schema.min) return step / (schema.max - schema.min);
  return fine ? 0.004 : 0.02;
}

// The drag, wheel and click handling every knob shares. `shown` and `write`
// work on the value the knob draws (already inverted where asked).
function KnobControl({
  index, testId, shown, write, notch, reset, disabled, size, bipolar, color, caption, readoutText, readoutLift = 0,
  entry, canEnter,
}) {
  const [entryAnchor, setEntryAnchor] = useState(null);
  const isDouble = useDoubleClick();
  const { root, handlers } = useKnobGesture({
    index, value: shown, disabled, write, wheelStep: notch,
    onClick: (e) => {
      // The reset is a gesture of its own, after the press's gesture has ended.
      if (e.ctrlKey || e.metaKey) { reset(); return; }
      if (isDouble(e) && canEnter) setEntryAnchor(root.current);
    },
  });

  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', opacity: disabled ? 0.4 : 1, userSelect: 'none' }} data-param={index} data-testid={`${testId}-${index}`}>
      {caption}
      <div ref={root} {...handlers}
        style={{ cursor: disabled ? 'default' : 'ns-resize', touchAction: 'none' }} data-testid={`${testId}-dial-${index}`}>
        <KnobRing value={shown} size={size} color={color} disabled={disabled} bipolar={bipolar} />
      </div>
      <span data-testid={`${testId}-readout-${index}`} onClick={() => { if (!disabled && canEnter) setEntryAnchor(root.current); }}
        style={{ fontSize: 11, fontFamily: '"Red Hat Mono", monospace', cursor: canEnter ? 'text' : 'default', marginTop: -readoutLift, whiteSpace: 'nowrap' }}>
        {readoutText}
      </span>
      {entryAnchor && entry && (
        <ValueEntry anchorEl={entryAnchor} rangeLabel={entry.rangeLabel} initialText={entry.initialText} parse={entry.parse}
          onCommit={(v) => writeGesture(index, v)} onClose={() => setEntryAnchor(null)} />
      )}
    </div>
  );
}

export function ParamKnob({ index, label, size = 40, compact = false, color, inverted = false, readoutOverride }) {
  const schema = paramStore((s) => s.metas[index]);
  const stored = paramStore((s) => s.values[index] ?? 0);
  const real = paramStore((s) => s.realValues[index]);
  const uiScale = layoutStore((s) => s.uiScale);
  const disabled = !schema;
  const d = displayMeta(index) ?? {};
  const r = readout(index, stored, real, schema);
  const text = readoutOverride ?? r.text;
  const unit = readoutOverride === undefined ? r.unit : '';
  return (
    <KnobControl index={index} testId="knob" disabled={disabled} color={color} bipolar={!!d.bipolar}
      size={Math.round(size * (1 + 0.3 * (compact ? 0 : uiScale)))}
      shown={disabled ? 0 : inverted ? 1 - stored : stored}
      write={(v) => paramStore.getState().setFromUI(index, inverted ? 1 - v : v)}
      notch={(fine) => wheelDelta(index, schema, fine)}
      reset={() => writeGesture(index, toNormalized(schema.default, schema.min, schema.max, d))}
      caption={<Caption text={label ?? schema?.name ?? ''} paramIndex={index} />}
      readoutText={`${text}${unit ? ` ${unit}` : ''}`}
      canEnter={!d.enumLabels && readoutOverride === undefined}
      entry={schema && { rangeLabel: rangeLabel(index, schema), initialText: text, parse: (t) => entryToNormalized(index, schema, t, inverted) }} />
  );
}

// The knob of one effect parameter, shown and converted through its knob layout.
// `scaled` lets it grow with the page's UI scale; `moduleId` makes it a
// MIDI-learn target.
export function EffectKnob({ index, layout, size = 36, scaled = false, moduleId, testId = 'fx-knob' }) {
  const schema = paramStore((s) => s.metas[index]);
  const stored = paramStore((s) => s.values[index] ?? 0);
  const uiScale = layoutStore((s) => (scaled ? s.uiScale : 0));
  const disabled = !schema;
  const selector = Array.isArray(layout.enumOptions);
  const decimals = layout.precision ?? 2;
  const knob = (
    <KnobControl index={index} testId={testId} disabled={disabled} size={Math.round(size * (1 + 0.3 * uiScale))} bipolar={layout.bipolarCenter !== undefined}
      shown={disabled ? 0 : stored}
      write={(v) => paramStore.getState().setFromUI(index, v)}
      notch={(fine) => (fine ? 0.004 : 0.02)}
      reset={() => writeGesture(index, layoutDefault(layout))}
      caption={(
        <div style={{ fontSize: 10, fontWeight: 700, textTransform: 'uppercase', minHeight: '2.4em', lineHeight: 1.2, textAlign: 'center', whiteSpace: 'pre-line', display: 'flex', alignItems: 'flex-end' }}>
          <Caption text={layout.label} helpKey={layout.hintKey} sx={{ fontSize: 10, fontWeight: 700, color: 'text.primary' }} />
        </div>
      )}
      readoutText={layoutText(layout, stored)}
      readoutLift={Math.max(0, Math.round(0.225 * size - 2))}
      canEnter={!selector}
      entry={!selector && {
        rangeLabel: layoutRangeLabel(layout),
        initialText: layoutToReal(layout, stored).toFixed(decimals),
        parse: (t) => {
          const n = parseEntry(t);
          return n === null ? null : clamp(layoutToNormalized(layout, n), 0, 1);
        },
      }} />
  );
  return moduleId ? <Module id={moduleId}>{knob}</Module> : knob;
}

// Patch Volume (parameter 106): a bipolar effect-style knob in dB.
export const patchVolumeText = (v, schema) => {
  const db = schema.min + v * (schema.max - schema.min);
  return `${db >= 0 ? '+' : ''}${db.toFixed(1)} dB`;
};

export function PatchVolumeKnob({ testId = 'patch-volume', scaled = false }) {
  const index = Param.PatchVolume;
  const schema = paramStore((s) => s.metas[index]);
  const uiScale = layoutStore((s) => (scaled ? s.uiScale : 0));
  const stored = paramStore((s) => s.values[index] ?? 0.5);
  const disabled = !schema;
  return (
    <KnobControl index={index} testId={testId} disabled={disabled} size={Math.round(36 * (1 + 0.3 * uiScale))} bipolar
      shown={disabled ? 0 : stored}
      write={(v) => paramStore.getState().setFromUI(index, v)}
      notch={(fine) => (schema && schema.max > schema.min ? (fine ? 0.1 : 1) / (schema.max - schema.min) : 0)}
      reset={() => writeGesture(index, 0.5)}
      caption={<Caption text={'PATCH\nVOLUME'} paramIndex={index} sx={{ whiteSpace: 'pre-line', textAlign: 'center', fontSize: 10, fontWeight: 700, lineHeight: 1.2 }} />}
      readoutText={schema ? patchVolumeText(stored, schema) : ''}
      readoutLift={Math.max(0, Math.round(0.225 * 36 - 2))}
      canEnter
      entry={schema && {
        rangeLabel: rangeLabel(index, schema),
        initialText: patchVolumeText(stored, schema).replace(/ dB$/, ''),
        parse: (t) => entryToNormalized(index, schema, t),
      }} />
  );
}

import { useState } from 'react';
import { Box } from '@mui/material';
import { paramStore, writeGesture } from '../stores/paramStore.js';
import { layoutStore } from '../stores/layoutStore.js';
import { displayMeta, toNormalized } from '../model/params.js';
import { readout, rangeLabel, entryToNormalized } from '../model/readout.js';
import { KnobRing } from './KnobRing.jsx';
import { ValueEntry } from './ValueEntry.jsx';
import { Caption } from './Caption.jsx';
import { useDoubleClick } from './common.js';
import { useKnobGesture } from './knobGesture.js';

// Normalised wheel step of one notch.
export function wheelDelta(index, schema, fine) {
  const d = displayMeta(index) ?? {};
  const step = fine ? d.wheelFineStep : d.wheelStep;
  if (step && schema && schema.max > schema.min) return step / (schema.max - schema.min);
  return fine ? 0.004 : 0.02;
}

export function ParamKnob({ index, label, size = 40, compact = false, color, inverted = false, readoutOverride }) {
  const schema = paramStore((s) => s.metas[index]);
  const stored = paramStore((s) => s.values[index] ?? 0);
  const real = paramStore((s) => s.realValues[index]);
  const uiScale = layoutStore((s) => s.uiScale);
  const [entryAnchor, setEntryAnchor] = useState(null);
  const isDouble = useDoubleClick();
  const disabled = !schema;
  const shown = disabled ? 0 : inverted ? 1 - stored : stored;
  const write = (v) => paramStore.getState().setFromUI(index, inverted ? 1 - v : v);
  const d = displayMeta(index) ?? {};
  const canEnter = !d.enumLabels && readoutOverride === undefined;
  const drawn = Math.round(size * (1 + 0.3 * (compact ? 0 : uiScale)));

  const { root, handlers } = useKnobGesture({
    index, value: shown, disabled, write,
    wheelStep: (fine) => wheelDelta(index, schema, fine),
    onClick: (e) => {
      if (e.ctrlKey || e.metaKey) {
        // The reset is a gesture of its own, like the sliders' reset.
        writeGesture(index, toNormalized(schema.default, schema.min, schema.max, d));
        return;
      }
      if (isDouble(e) && canEnter) setEntryAnchor(root.current);
    },
  });

  const text = readoutOverride ?? readout(index, stored, real, schema).text;
  const unit = readoutOverride === undefined ? readout(index, stored, real, schema).unit : '';
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', opacity: disabled ? 0.4 : 1, userSelect: 'none' }} data-param={index} data-testid={`knob-${index}`}>
      <Caption text={label ?? schema?.name ?? ''} paramIndex={index} />
      <Box ref={root} {...handlers}
        sx={{ cursor: disabled ? 'default' : 'ns-resize', touchAction: 'none' }} data-testid={`knob-dial-${index}`}>
        <KnobRing value={shown} size={drawn} color={color} disabled={disabled} bipolar={!!d.bipolar} />
      </Box>
      <Box component="span" data-testid={`knob-readout-${index}`} onClick={() => { if (!disabled && canEnter) setEntryAnchor(root.current); }}
        sx={{ fontSize: 11, fontFamily: '"Red Hat Mono", monospace', cursor: canEnter ? 'text' : 'default' }}>
        {text}{unit ? ` ${unit}` : ''}
      </Box>
      {entryAnchor && schema && (
        <ValueEntry anchorEl={entryAnchor} rangeLabel={rangeLabel(index, schema)} initialText={text}
          parse={(t) => entryToNormalized(index, schema, t, inverted)}
          onCommit={(v) => writeGesture(index, v)} onClose={() => setEntryAnchor(null)} />
      )}
    </Box>
  );
}

import { useState } from 'react';
import { Box } from '@mui/material';
import { paramStore, writeGesture } from '../../stores/paramStore.js';
import { layoutStore } from '../../stores/layoutStore.js';
import { KnobRing } from '../../widgets/KnobRing.jsx';
import { ValueEntry } from '../../widgets/ValueEntry.jsx';
import { Caption } from '../../widgets/Caption.jsx';
import { parseEntry } from '../../model/readout.js';
import { clamp, useDoubleClick } from '../../widgets/common.js';
import { useKnobGesture } from '../../widgets/knobGesture.js';
import { knobRangeLabel, knobText, knobToReal, realToKnob } from '../effects/definitions.js';
import { Module } from '../../learn/Module.jsx';

// A knob driven by an effect knob spec: its own ranges, texts and default.
export function EffectKnob({ index, spec, size = 36, moduleId, color = '#d82332' }) {
  const schema = paramStore((s) => s.metas[index]);
  const v = paramStore((s) => s.values[index] ?? 0);
  const uiScale = layoutStore((s) => s.uiScale);
  const [anchor, setAnchor] = useState(null);
  const isDouble = useDoubleClick();
  const disabled = !schema;
  const canEnter = !spec.enumOptions;
  const drawn = Math.round(size * (1 + 0.3 * uiScale));
  const write = (x) => paramStore.getState().setFromUI(index, x);
  const { root, handlers } = useKnobGesture({
    index, value: v, disabled, write,
    wheelStep: (fine) => (fine ? 0.004 : 0.02),
    onClick: (e) => {
      if (e.ctrlKey || e.metaKey) { writeGesture(index, spec.defaultValue ?? 0); return; }
      if (isDouble(e) && canEnter) setAnchor(root.current);
    },
  });
  const text = knobText(spec, v);
  const lines = spec.label.split('\n');
  return (
    <Module id={moduleId}>
      <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', opacity: disabled ? 0.4 : 1, userSelect: 'none' }} data-testid={`fxknob-${index}`}>
        <Box sx={{ minHeight: 26, display: 'flex', alignItems: 'flex-end', textAlign: 'center' }}>
          <Caption text={lines.map((l, i) => <span key={i} style={{ display: 'block' }}>{l}</span>)} helpKey={spec.hintKey} sx={{ textTransform: 'uppercase', fontWeight: 700, lineHeight: 1.1 }} />
        </Box>
        <Box ref={root} {...handlers} sx={{ cursor: 'ns-resize', touchAction: 'none' }} data-testid={`fxknob-dial-${index}`}>
          <KnobRing value={v} size={drawn} color={color} disabled={disabled} bipolar={spec.bipolarCenter !== undefined} />
        </Box>
        <Box component="span" data-testid={`fxknob-readout-${index}`} onClick={() => { if (!disabled && canEnter) setAnchor(root.current); }}
          sx={{ mt: `-${Math.max(0, Math.round(0.225 * size - 2))}px`, font: '10px "Red Hat Mono", monospace', color: '#e0e0e0', whiteSpace: 'nowrap', cursor: canEnter ? 'text' : 'default' }}>{text}</Box>
        {anchor && (
          <ValueEntry anchorEl={anchor} rangeLabel={knobRangeLabel(spec)} initialText={knobToReal(spec, v).toFixed(spec.precision ?? 2)}
            parse={(t) => { const n = parseEntry(t); return n === null ? null : clamp(realToKnob(spec, n), 0, 1); }}
            onCommit={(x) => writeGesture(index, x)} onClose={() => setAnchor(null)} />
        )}
      </Box>
    </Module>
  );
}

import { useRef, useState } from 'react';
import { Tooltip } from '@mui/material';
import { paramStore } from '../../stores/paramStore.js';
import { opParamIndex } from '../../model/params.js';
import { ValueEntry } from '../../widgets/ValueEntry.jsx';
import { isFine, useDoubleClick, useWheel } from '../../widgets/common.js';
import { entryWrites, freqText, parseFreqText, stepEntry } from './freq.js';
import { useOpValues, whole } from './opValues.js';

const MAX = { 4: 63, 5: 15 };

function writeEntry(op, values, entry) {
  for (const [k, n] of entryWrites(values, entry)) paramStore.getState().setFromUI(opParamIndex(op, k), n / MAX[k]);
}
const gestures = (op, fn) => { for (const k of [4, 5]) fn(opParamIndex(op, k)); };

export function FreqDisplay({ op, color }) {
  const values = useOpValues(op);
  const [anchor, setAnchor] = useState(null);
  const drag = useRef(null);
  const box = useRef(null);
  const isDouble = useDoubleClick();
  const text = freqText(values);
  const step = (dir, fine) => {
    const cur = { ...values, coarse: whole(op, 4), fine: whole(op, 5) };
    writeEntry(op, cur, stepEntry(cur, dir, fine));
  };
  useWheel(box, (e) => {
    gestures(op, paramStore.getState().beginGesture);
    step(e.deltaY < 0 ? 1 : -1, isFine(e));
    gestures(op, paramStore.getState().endGesture);
  });
  const down = (e) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, steps: 0 };
    gestures(op, paramStore.getState().beginGesture);
  };
  const move = (e) => {
    const g = drag.current;
    if (!g) return;
    const px = isFine(e) ? 6 : 12;
    while (g.y - e.clientY >= px) { g.y -= px; g.steps += 1; step(1, isFine(e)); }
    while (e.clientY - g.y >= px) { g.y += px; g.steps += 1; step(-1, isFine(e)); }
  };
  const up = (e) => {
    const g = drag.current;
    if (!g) return;
    drag.current = null;
    gestures(op, paramStore.getState().endGesture);
    if (g.steps === 0 && isDouble(e)) setAnchor(box.current);
  };
  const tip = values.fixed
    ? 'Drag / wheel: 16 steps, +modifier: 1 step. Double-click to type.'
    : 'Drag / wheel: whole ratio, +modifier: finest step. Double-click to type.';
  return (
    <>
      {/* Above the display and letting the pointer through: below it the tip would cover Ratio/Fixed and the copy buttons. */}
      <Tooltip title={tip} placement="top" disableInteractive>
        <div ref={box} role="spinbutton" aria-label={`OP${op} frequency`} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}
          data-testid={`freq-${op}`}
          style={{ font: '11px "Red Hat Mono", monospace', fontWeight: 700, color, background: '#1a1d20', border: '1px solid rgba(255,255,255,0.12)', borderRadius: '3px', paddingLeft: '2px', paddingRight: '2px', paddingTop: '2px', paddingBottom: '2px', minWidth: 60, whiteSpace: 'nowrap', textAlign: 'center', cursor: 'ns-resize', touchAction: 'none', userSelect: 'none' }}>
          {text}
        </div>
      </Tooltip>
      {anchor && (
        <ValueEntry anchorEl={anchor} rangeLabel={values.fixed ? 'Hz' : 'ratio'} initialText={text}
          parse={(t) => parseFreqText(values, t)}
          onCommit={(entry) => {
            gestures(op, paramStore.getState().beginGesture);
            writeEntry(op, values, entry);
            gestures(op, paramStore.getState().endGesture);
          }}
          onClose={() => setAnchor(null)} />
      )}
    </>
  );
}

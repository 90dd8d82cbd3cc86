import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Tooltip } from '@mui/material';
import { paramStore, writeGesture } from '../../stores/paramStore.js';
import { Param, opParamIndex } from '../../model/params.js';
import { ParamKnob } from '../../widgets/ParamKnob.jsx';
import { Caption } from '../../widgets/Caption.jsx';
import { Module } from '../../learn/Module.jsx';
import { paramModuleId } from '../../learn/moduleIds.js';
import { OptionSelector } from '../../widgets/OptionSelector.jsx';
import { VSlider } from '../controls/VSlider.jsx';
import { sliderWidth } from '../../widgets/ParamSlider.jsx';
import { layoutStore } from '../../stores/layoutStore.js';
import { ClipboardButtons, ModuleClipboard } from '../../widgets/ClipboardButtons.jsx';
import { decodeEnvelope, decodeFrequency, encodeEnvelope, encodeFrequency } from '../../clipboard/formats.js';
import { ALGORITHMS, algorithmIndex } from '../voice/algorithms.js';
import { FreqDisplay } from './FreqDisplay.jsx';
import { EnvelopeView } from './EnvelopeView.jsx';
import { wavePath } from './waves.js';
import { LazyTooltip } from '../../widgets/LazyTooltip.jsx';
import { useOpValues, whole } from './opValues.js';

export const OP_COLORS = ['#29bfff', '#00d5c3', '#e4df00', '#ff681c'];
export const OP_PALE = ['#4eb0da', '#25b0a4', '#bcb928', '#d77544'];
const MOD_COLOR = '#ff6b6b';
const AUDIO_COLOR = '#64a8ff';
const SIDE = 40;

const GAP = 3;

// The strips' columns: fixed ones grow with the UI scale, Coarse to Velocity
// Sens share the free width equally above their minimums and the envelope
// takes four shares. A slider column is never narrower than its slider.
export function operatorColumns(uiScale) {
  const u = Math.max(0, uiScale);
  const g = Math.min(1, u);
  const slider = sliderWidth(24, u) + 4;
  const px = (a, b) => `${Math.round(Math.max(a + (b - a) * g, 0))}px`;
  const share = (min, n = 1) => `minmax(${min}px,${n}fr)`;
  // The two scaling columns leave their titles' longer line ("Scaling") room
  // at the smallest sizes (FitTitle narrows what still does not fit).
  const scaling = `${Math.max(slider, 36)}px`;
  return [px(40, 60), '68px', px(66, 100), `${slider}px`, share(slider), share(slider), share(30), share(slider), share(slider),
    share(110, 4), px(36, 46), scaling, scaling].join(' ');
}
// A column title that a browser draws wider than its column (small text
// drawn at a zoom below 1 keeps whole-pixel glyph advances, so it grows) is
// narrowed to the column, never cut and never over its neighbour.
function FitTitle({ children }) {
  const box = useRef(null);
  const inner = useRef(null);
  useLayoutEffect(() => {
    const fit = () => {
      const el = inner.current;
      if (!el || !box.current) return;
      el.style.transform = '';
      const room = box.current.clientWidth;
      const need = el.scrollWidth;
      if (need > room && need > 0) el.style.transform = `scaleX(${room / need})`;
    };
    const ro = new ResizeObserver(fit);
    ro.observe(box.current);
    fit();
    return () => ro.disconnect();
  }, []);
  return (
    <div ref={box} style={{ textAlign: 'center', lineHeight: 1.05, minWidth: 0, display: 'flex', justifyContent: 'center' }}>
      <div ref={inner} style={{ width: 'max-content', transformOrigin: 'center bottom' }}>{children}</div>
    </div>
  );
}

const HEADERS = [
  [''], ['Wave Form', 1], ['Freq', 'opFreq'], ['Fixed\nRange', 3], ['Coarse', 4], ['Fine', 5], ['Detune', 6], ['Output', 7],
  ['Velocity\nSens', 8], ['Envelope Generator', 'opEnvelope'], ['EG\nShift', 14], ['Rate\nScaling', 15], ['Level\nScaling', 16],
];

// Solo: this operator alone, or all four when it already plays alone.
export function soloWrites(op, enabled) {
  const alone = enabled.every((on, i) => (i === op - 1 ? on === 1 : on === 0));
  const want = enabled.map((_, i) => (alone || i === op - 1 ? 1 : 0));
  const ons = [];
  const offs = [];
  want.forEach((w, i) => { if (w !== enabled[i]) (w ? ons : offs).push([opParamIndex(i + 1, 0), w]); });
  return [...ons, ...offs];
}
const enabledNow = () => [1, 2, 3, 4].map((o) => whole(o, 0));
const toggleSolo = (op) => { for (const [i, v] of soloWrites(op, enabledNow())) writeGesture(i, v); };
const toggleEnable = (op) => writeGesture(opParamIndex(op, 0), whole(op, 0) ? 0 : 1);
const withMod = (e) => e.ctrlKey || e.metaKey || e.shiftKey;

function WaveButtons({ op, color }) {
  const index = opParamIndex(op, Param.Waveform);
  const v = paramStore((s) => s.values[index] ?? 0);
  const shown = Math.round(7 * v);
  return (
    <Module id={paramModuleId(index)}>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(2, 32px)', gap: '2px' }} data-testid={`waves-${op}`}>
        {Array.from({ length: 8 }, (_, w) => (
          <LazyTooltip key={w} title={`W${w + 1}`} enterDelay={250}>
            <button type="button" aria-label={`Wave form W${w + 1}`} aria-pressed={w === shown} onClick={() => writeGesture(index, w / 7)}
              data-testid={`wave-${op}-${w + 1}`}
              style={{ padding: 0, width: 32, height: 17, background: w === shown ? 'rgba(255,255,255,0.1)' : 'transparent', border: `1px solid ${w === shown ? color : 'rgba(255,255,255,0.12)'}`, borderRadius: '3px', cursor: 'pointer' }}>
              <svg width="30" height="15" viewBox="0 0 30 15" style={{ display: 'block' }}>
                <line x1="0" x2="30" y1="7.5" y2="7.5" stroke="rgba(255,255,255,0.15)" />
                <path d={wavePath(w)} fill="none" stroke={w === shown ? color : '#8c979d'} strokeWidth="1.2" />
              </svg>
            </button>
          </LazyTooltip>
        ))}
      </div>
    </Module>
  );
}

function Strip({ op, stripRef, columns }) {
  const color = OP_COLORS[op - 1];
  const values = useOpValues(op);
  const [hoverOp, setHoverOp] = useState(false);
  const [hoverFreq, setHoverFreq] = useState(false);
  const [hoverEg, setHoverEg] = useState(false);
  const ctrlPrimary = useRef(0);
  const idx = (k) => opParamIndex(op, k);
  const onContextMenu = (e) => {
    e.preventDefault();
    if (ctrlPrimary.current && performance.now() - ctrlPrimary.current < 1000) { ctrlPrimary.current = 0; return; }
    if (withMod(e)) toggleSolo(op); else toggleEnable(op);
  };
  const opCellDown = (e) => {
    if (!withMod(e) || e.button !== 0 || e.target.closest('[data-clip]')) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.ctrlKey) ctrlPrimary.current = performance.now();
    toggleSolo(op);
  };
  const cell = { display: 'flex', alignItems: 'center', justifyContent: 'center', minWidth: 0, height: '100%' };
  const freqHover = { onPointerEnter: () => setHoverFreq(true), onPointerLeave: () => setHoverFreq(false) };
  return (
    <div ref={stripRef} onContextMenu={onContextMenu} data-testid={`op-strip-${op}`}
      style={{ display: 'grid', gridTemplateColumns: columns, columnGap: GAP, alignItems: 'center', flex: '1 0 auto', minHeight: 96, padding: '1px 0', borderTop: '1px solid rgba(255,255,255,0.06)', opacity: values.enabled ? 1 : 0.55, '--op-accent': color }}>
      <Module id={`op-${op}`} kind="section">
        <div style={{ ...cell, flexDirection: 'column', justifyContent: 'flex-start', paddingTop: 4, gap: 4 }} onPointerDownCapture={opCellDown} onClickCapture={(e) => { if (withMod(e)) { e.preventDefault(); e.stopPropagation(); } }}
          onPointerEnter={() => setHoverOp(true)} onPointerLeave={() => setHoverOp(false)} data-testid={`op-cell-${op}`}>
          <div style={{ font: '700 13px Jost, sans-serif', color }}>OP{op}</div>
          <OptionSelector index={idx(0)} hideLabel options={['On', 'Off']} valueOrder={[1, 0]} accent={color} itemHeight={16} idByName learn gutter={0} />
          <div data-clip style={{ display: 'flex', justifyContent: 'center' }}><ModuleClipboard kind="op" op={op} visible={hoverOp} testId={`clip-op${op}`} holdMs={1100} column /></div>
        </div>
      </Module>
      <div style={cell}><WaveButtons op={op} color={color} /></div>
      <div style={{ ...cell, flexDirection: 'column', gap: 4 }} {...freqHover}>
        <FreqDisplay op={op} color={color} />
        <div style={{ display: 'flex', gap: 4 }}>
          <OptionSelector index={idx(2)} hideLabel options={['Ratio', 'Fixed']} accent={color} itemHeight={14} idByName learn gutter={0} />
        </div>
        <ClipboardButtons visible={hoverFreq} testId={`clip-freq${op}`} copyTip="clipboardCopyFreq" pasteTip="clipboardPasteFreq" holdMs={1100} greenWhenDone
          encode={() => encodeFrequency(op)} decode={(text) => decodeFrequency(text, op)} />
      </div>
      <div style={cell} {...freqHover}><VSlider index={idx(3)} dim={!values.fixed} /></div>
      <div style={cell} {...freqHover}><VSlider index={idx(4)} /></div>
      <div style={cell} {...freqHover}><VSlider index={idx(5)} /></div>
      <div style={cell}><OptionSelector index={idx(6)} hideLabel options={['+3', '+2', '+1', '0', '-1', '-2', '-3']} valueOrder={[6, 5, 4, 3, 2, 1, 0]} accent={color} itemHeight={12} idByName learn gutter={0} /></div>
      <div style={cell}><VSlider index={idx(7)} /></div>
      <div style={cell}><VSlider index={idx(8)} /></div>
      <div style={{ ...cell, flexDirection: 'column', alignItems: 'stretch' }} onPointerEnter={() => setHoverEg(true)} onPointerLeave={() => setHoverEg(false)}>
        <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
          <ClipboardButtons visible={hoverEg} testId={`clip-eg${op}`} copyTip="clipboardCopyEnvelope" pasteTip="clipboardPasteEnvelope" holdMs={1100} greenWhenDone
              encode={() => encodeEnvelope(op)} decode={(text) => decodeEnvelope(text, op)} />
        </div>
        <div style={{ position: 'relative', flex: 1, minHeight: 28 }}>
          <EnvelopeView op={op} color={color} />
        </div>
        <div style={{ display: 'flex', justifyContent: 'space-around' }}>
          {[[9, 'AR'], [10, 'D1R'], [11, 'D1L'], [12, 'D2R'], [13, 'RR']].map(([k, label]) => (
            <Module key={k} id={paramModuleId(idx(k))}><ParamKnob index={idx(k)} label={label} size={20} compact color={color} /></Module>
          ))}
        </div>
      </div>
      <div style={cell}>
        {op === 1 ? (
          <Tooltip title="OP1 is fixed to Off on the hardware">
            <div data-testid="egshift-op1-locked"><OptionSelector index={idx(14)} hideLabel options={['12dB', '24dB', '48dB', 'Off']} valueOrder={[3, 2, 1, 0]} disabled accent={color} itemHeight={14} idByName learn gutter={0} /></div>
          </Tooltip>
        ) : (
          <OptionSelector index={idx(14)} hideLabel options={['12dB', '24dB', '48dB', 'Off']} valueOrder={[3, 2, 1, 0]} accent={color} itemHeight={14} idByName learn gutter={0} />
        )}
      </div>
      <div style={cell}><VSlider index={idx(15)} /></div>
      <div style={cell}><VSlider index={idx(16)} /></div>
    </div>
  );
}

function arrow(x, y, dir, color, key) {
  const d = dir === 'right' ? `M ${x} ${y} l -5 -3 l 0 6 Z` : `M ${x} ${y} l 5 -3 l 0 6 Z`;
  return <path key={key} d={d} fill={color} />;
}

// Modulation lanes (left) and carrier outputs (right) beside the strips.
export function modulationLanes(mods, centres) {
  const spans = mods.map(([a, b]) => ({ a, b, span: Math.abs(centres[a - 1] - centres[b - 1]) }));
  spans.sort((x, y) => y.span - x.span);
  const n = spans.length;
  const s = n > 1 ? Math.min(12, (SIDE - 24) / (n - 1)) : 0;
  return spans.map((m, i) => ({ ...m, x: SIDE - 12 - (n - 1 - i) * s }));
}

function SideLines({ centres, side }) {
  const alg = algorithmIndex(paramStore((s) => s.values[Param.Algorithm] ?? 0));
  const fb = paramStore((s) => s.values[Param.Feedback] ?? 0);
  if (!centres) return <div style={{ width: SIDE }} />;
  const { mods, carriers } = ALGORITHMS[alg];
  const h = Math.max(...centres) + 60;
  if (side === 'right') {
    return (
      <svg width={SIDE} height={h} style={{ position: 'absolute', right: 0, top: 0, pointerEvents: 'none' }} data-testid="alg-lines-right">
        {carriers.map((c) => {
          const y = centres[c - 1] - 4;
          return <g key={c} opacity={0.6} data-carrier={c}><line x1={0} x2={SIDE - 6} y1={y} y2={y} stroke={OP_PALE[c - 1]} strokeWidth={1.6} />{arrow(SIDE - 1, y, 'right', OP_PALE[c - 1])}</g>;
        })}
      </svg>
    );
  }
  const lanes = modulationLanes(mods, centres);
  const y4 = centres[3];
  return (
    <svg width={SIDE} height={h} style={{ position: 'absolute', left: 0, top: 0, pointerEvents: 'none' }} data-testid="alg-lines-left">
      {lanes.map(({ a, b, x }) => {
        const ya = centres[a - 1] - 4;
        const yb = centres[b - 1] + 4;
        return (
          <g key={`${a}-${b}`} data-mod={`${a}-${b}`}>
            <path d={`M ${SIDE} ${ya} H ${x} V ${yb} H ${SIDE - 1}`} fill="none" stroke={MOD_COLOR} strokeWidth={1.4} />
            {arrow(SIDE, yb, 'right', MOD_COLOR)}
          </g>
        );
      })}
      <g opacity={fb > 0 ? 1 : 0.25} data-testid="feedback-loop">
        <path d={`M ${SIDE} ${y4 - 7} H 4 V ${y4 + 7} H ${SIDE - 1}`} fill="none" stroke={MOD_COLOR} strokeWidth={1.4} strokeDasharray="3 2" />
        {fb > 0 && arrow(SIDE, y4 + 7, 'right', MOD_COLOR)}
      </g>
    </svg>
  );
}

export function OperatorPanel() {
  const strips = [useRef(null), useRef(null), useRef(null), useRef(null)];
  const body = useRef(null);
  const [centres, setCentres] = useState(null);
  const uiScale = layoutStore((s) => s.uiScale);
  const columns = operatorColumns(uiScale);
  const titleFont = { fontSize: 8.5 + 1.5 * Math.min(1, Math.max(0, uiScale)), letterSpacing: Math.min(1, Math.max(0, uiScale)) * 0.5 };
  // The strips are measured where the browser has just laid them out (a
  // ResizeObserver reports after layout, before the frame is painted), never
  // by forcing a layout of the whole page while it renders; the lines are
  // drawn at once, in that same frame. The strips themselves are not rendered
  // again for it.
  useLayoutEffect(() => {
    const measure = () => {
      const top = body.current?.getBoundingClientRect().top ?? 0;
      const next = strips.map((r) => { const b = r.current?.getBoundingClientRect(); return b ? b.top - top + b.height / 2 : 0; });
      flushSync(() => setCentres((old) => (old && old.every((c, i) => Math.abs(c - next[i]) <= 0.5) ? old : next)));
    };
    const ro = new ResizeObserver(measure);
    ro.observe(body.current);
    strips.forEach((r) => r.current && ro.observe(r.current));
    return () => ro.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const header = useMemo(() => (
    <div style={{ display: 'grid', gridTemplateColumns: columns, columnGap: `${GAP}px`, marginLeft: `${SIDE}px`, marginRight: `${SIDE}px`, alignItems: 'end', minHeight: 24 }}>
      {HEADERS.map(([title, help], i) => (
        <FitTitle key={i}>
          {title && <Caption text={title.split('\n').map((l, j) => <span key={j} style={{ display: 'block' }}>{l}</span>)} {...(typeof help === 'number' ? { paramIndex: help } : { helpKey: help })} sx={titleFont} />}
        </FitTitle>
      ))}
    </div>
  ), [columns, uiScale]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(() => [1, 2, 3, 4].map((op) => <Strip key={op} op={op} stripRef={strips[op - 1]} columns={columns} />), [columns]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div style={{ flex: '1 1 0', display: 'flex', flexDirection: 'column' }} data-testid="operator-panel">
      {header}
      <div ref={body} style={{ position: 'relative', paddingLeft: `${SIDE}px`, paddingRight: `${SIDE}px`, flex: 1, display: 'flex', flexDirection: 'column' }}>
        <SideLines centres={centres} side="left" />
        {rows}
        <SideLines centres={centres} side="right" />
      </div>
    </div>
  );
}

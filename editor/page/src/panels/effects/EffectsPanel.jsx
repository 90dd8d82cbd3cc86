import { useRef, useState } from 'react';
import { Menu, MenuItem } from '@mui/material';
import { useTheme } from '@mui/material/styles';
import { useShallow } from 'zustand/react/shallow';
import { paramStore } from '../../stores/paramStore.js';
import { layoutStore, lerp } from '../../stores/layoutStore.js';
import { Param, slotBypassIndex, slotParamIndex, slotTypeIndex } from '../../model/params.js';
import { Module } from '../../learn/Module.jsx';
import { effectBypassModuleId, effectParamModuleId, effectTypeModuleId } from '../../learn/moduleIds.js';
import { EffectKnob } from '../../widgets/ParamKnob.jsx';
import { ClipboardButtons } from '../../widgets/ClipboardButtons.jsx';
import { decodeEffectChain, encodeEffectChain } from '../../clipboard/formats.js';
import { definitionFor, effectDefinitions, effectTypeOf, visibleKnobs } from './definitions.js';
import { chooseType, moveSlot, selectionAfterMove, toggleParam } from './chain.js';
import { useTranslate } from '../../i18n/translate.js';
import { useOpenedOnce } from '../../widgets/openedOnce.js';

const ACCENT = '#d82332';

function useSlot(s) {
  return paramStore(useShallow((st) => ({
    type: effectTypeOf(st.values[slotTypeIndex(s)] ?? 0),
    bypass: Math.round(st.values[slotBypassIndex(s)] ?? 0),
    params: Array.from({ length: 8 }, (_, p) => st.values[slotParamIndex(s, p)] ?? 0).join(','),
  })));
}

function SlotHeader({ s, selected, onSelect, onMenu, dragState, noAnim, onDragStart, headerRef, master }) {
  const { type, bypass } = useSlot(s);
  const uiScale = layoutStore((st) => st.uiScale);
  const def = definitionFor(type);
  const dot = Math.round(Math.min(18, Math.max(12, lerp(12, 18, uiScale))));
  const font = Math.min(10, Math.max(8.5, lerp(8.5, 10, uiScale)));
  const dimmed = bypass || master;
  const dragging = dragState?.from === s;
  const opacity = dragging ? 0.35 : dimmed ? (selected ? 0.7 : 0.5) : 1;
  const press = useRef(null);
  const down = (e) => {
    if (e.button !== 0) return;
    press.current = { x: e.clientX, id: e.pointerId };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e) => {
    const p = press.current;
    if (!p || dragState) { if (dragState) dragState.move(e.clientX); return; }
    if (Math.abs(e.clientX - p.x) >= 5) onDragStart(s, e.clientX);
  };
  const up = (e) => {
    const p = press.current;
    press.current = null;
    if (dragState) { dragState.drop(e.clientX); return; }
    if (p) onSelect(s);
  };
  return (
    <div ref={headerRef} style={{ flex: 1, minWidth: 0, height: 22, display: 'flex', alignItems: 'center', borderRadius: '4px', opacity,
      border: `1px solid ${selected ? ACCENT : 'rgba(255,255,255,0.14)'}`, background: selected ? 'rgba(216,35,50,0.22)' : 'rgba(0,0,0,0.18)',
      transition: noAnim ? 'none' : 'background 0.15s, opacity 0.15s' }} data-testid={`fx-slot-${s}`} data-selected={selected}>
      <Module id={effectBypassModuleId(s)}>
        <button aria-label={`Slot ${s + 1} bypass`} aria-pressed={!bypass} onClick={() => { toggleParam(slotBypassIndex(s)); onSelect(s); }} data-testid={`fx-bypass-${s}`}
          style={{ width: dot, height: '100%', padding: 0, border: '0px solid', background: 'none', cursor: 'pointer', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <div style={{ width: 8, height: 8, borderRadius: '50%', border: `1.5px solid ${selected ? '#ff8a8a' : '#cfd8dc'}`, background: bypass ? 'transparent' : selected ? '#ff8a8a' : '#cfd8dc' }} />
        </button>
      </Module>
      <Module id={effectTypeModuleId(s)}>
        <div onPointerDown={down} onPointerMove={move} onPointerUp={up} data-testid={`fx-name-${s}`}
          style={{ flex: 1, minWidth: 0, fontSize: font, fontWeight: 600, letterSpacing: 0.3, color: type === 0 || type > 12 ? 'rgba(224,224,224,0.65)' : '#e0e0e0', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', cursor: 'grab', touchAction: 'none', userSelect: 'none' }}>
          {def.name}
        </div>
      </Module>
      <button aria-label={`Slot ${s + 1} type`} onClick={() => onMenu(s)} data-testid={`fx-menu-${s}`}
        style={{ width: dot, height: '100%', padding: 0, border: '0px solid', background: 'none', color: '#cfd8dc', cursor: 'pointer', fontSize: 9 }}>▾</button>
    </div>
  );
}

function KnobGrid({ s, master }) {
  const t = useTranslate();
  const theme = useTheme();
  const { type, bypass, params } = useSlot(s);
  const def = definitionFor(type);
  const knobs = visibleKnobs(def, params.split(',').map(Number));
  const dim = bypass || master;
  if (!knobs.length) {
    return <div style={{ fontSize: 11, fontStyle: 'italic', color: theme.palette.text.secondary, textAlign: 'center', paddingTop: '24px', paddingBottom: '24px', opacity: dim ? 0.45 : 1 }} data-testid="fx-off-line">{t('fxOffSlot', { slot: s + 1, name: def.name })}</div>;
  }
  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'repeat(8, 1fr)', paddingTop: '4px', opacity: dim ? 0.45 : 1 }} data-testid="fx-knobs">
      {knobs.map((knob, k) => (
        <EffectKnob key={`${type}-${knob.paramOffset}`} index={slotParamIndex(s, knob.paramOffset)} layout={knob} moduleId={effectParamModuleId(s, k)} scaled testId="fxknob" />
      ))}
    </div>
  );
}

export function EffectsPanel() {
  const theme = useTheme();
  const [selected, setSelected] = useState(0);
  const [menu, setMenu] = useState(null);
  const menuOpened = useOpenedOnce(!!menu);
  const [drag, setDrag] = useState(null);
  const [noAnim, setNoAnim] = useState(false);
  const headers = [useRef(null), useRef(null), useRef(null), useRef(null), useRef(null)];
  const master = paramStore((st) => Math.round(st.values[Param.EffectsMasterBypass] ?? 0) === 1);
  const slotAt = (x) => {
    let best = 0;
    let dist = Infinity;
    headers.forEach((r, i) => {
      const b = r.current?.getBoundingClientRect();
      if (!b) return;
      const d = x < b.left ? b.left - x : x > b.right ? x - b.right : 0;
      if (d < dist) { dist = d; best = i; }
    });
    return best;
  };
  const startDrag = (from) => {
    const state = {
      from,
      move: () => {},
      drop: (x) => {
        const to = slotAt(x);
        setNoAnim(true);
        setDrag(null);
        if (to !== from) {
          moveSlot(from, to);
          setSelected((sel) => selectionAfterMove(sel, from, to));
        }
        requestAnimationFrame(() => requestAnimationFrame(() => setNoAnim(false)));
      },
    };
    setDrag(state);
  };
  // The type menu opens under the whole slot header, at its left edge.
  const menuTop = (anchor) => {
    const r = anchor.getBoundingClientRect();
    const wh = window.innerHeight;
    return Math.max(4, Math.min(r.bottom, wh - 4 - Math.min(13 * 22 + 8, wh - 8)));
  };
  const current = menu ? effectTypeOf(paramStore.getState().values[slotTypeIndex(menu.s)] ?? 0) : -1;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0, padding: '6px' }} data-testid="effects-panel">
      <div style={{ display: 'flex', alignItems: 'center', gap: '4px' }}>
        {[0, 1, 2, 3, 4].map((s) => (
          <div key={s} style={{ display: 'contents' }}>
            {s > 0 && <div style={{ color: theme.palette.text.secondary, fontSize: 11 }}>→</div>}
            <SlotHeader s={s} selected={s === selected} master={master} headerRef={headers[s]} onSelect={setSelected}
              onMenu={(slot) => setMenu({ s: slot, el: headers[slot].current })} dragState={drag} noAnim={noAnim} onDragStart={startDrag} />
          </div>
        ))}
      </div>
      <div style={{ flex: 1 }}><KnobGrid s={selected} master={master} /></div>
      <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
        <ClipboardButtons testId="fx-chain" copyTip="fxCopyChain" pasteTip="fxPasteChain" holdMs={1100}
          encode={encodeEffectChain} decode={decodeEffectChain} />
      </div>
      {menuOpened && <Menu open={!!menu} anchorReference="anchorPosition" anchorPosition={menu ? { left: menu.el.getBoundingClientRect().left, top: menuTop(menu.el) } : undefined}
        onClose={() => setMenu(null)} slotProps={{ paper: { 'data-testid': 'fx-type-menu' } }}>
        {effectDefinitions.map((d) => (
          <MenuItem key={d.id} dense selected={d.id === current} sx={{ minHeight: 22, py: 0, fontSize: 12 }} data-testid={`fx-type-${d.id}`}
            onClick={() => { const s = menu.s; chooseType(s, d.id); setMenu(null); setSelected(s); }}>{d.name}</MenuItem>
        ))}
      </Menu>}
    </div>
  );
}

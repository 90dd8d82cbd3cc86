import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Box, Tooltip } from '@mui/material';
import { useTranslate } from '../i18n/translate.js';
import { KnobModeSelector } from '../shell/Settings.jsx';
import { layoutStore } from '../stores/layoutStore.js';
import { midiLearnStore, moduleRegistry } from './midiLearnStore.js';
import { moduleIdToTarget } from './moduleIds.js';

const small = { font: '600 9px Jost, sans-serif', px: 0.5, py: 0.25, border: '1px solid rgba(255,255,255,0.25)', borderRadius: '3px', background: 'rgba(0,0,0,0.25)', color: '#e0e0e0', cursor: 'pointer', flex: 1 };

export function LearnToolbar() {
  const t = useTranslate();
  const s = midiLearnStore.getState();
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, width: '100%' }} data-testid="learn-toolbar">
      <Box sx={{ display: 'flex', gap: 0.5 }}>
        <Box component="button" sx={small} onClick={() => s.save()} data-testid="learn-save">SAVE</Box>
        <Box component="button" sx={small} onClick={() => s.load()} data-testid="learn-load">LOAD</Box>
      </Box>
      <Box sx={{ display: 'flex', gap: 0.5 }}>
        <Box component="button" sx={small} onClick={() => s.clearAll()} data-testid="learn-clear">CLEAR</Box>
        <Box component="button" sx={{ ...small, background: '#d82332', borderColor: '#d82332' }} onClick={() => s.close()} data-testid="learn-close">CLOSE</Box>
      </Box>
      <Tooltip title={t('midiLearnSetDefaultTooltip')}>
        <Box component="button" sx={small} onClick={() => s.setAsDefault()} data-testid="learn-default">SET DEFAULT</Box>
      </Tooltip>
      <KnobModeSelector />
    </Box>
  );
}

function visible(el) {
  for (let e = el; e && e !== document.body; e = e.parentElement) {
    const cs = getComputedStyle(e);
    if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return false;
  }
  return true;
}

// The element's rectangle, or the union of its descendants' for a wrapper without a box.
function rectOf(el) {
  const own = el.getBoundingClientRect();
  if (own.width > 0 && own.height > 0) return own;
  let r = null;
  for (const child of el.querySelectorAll('*')) {
    const b = child.getBoundingClientRect();
    if (!(b.width > 0 && b.height > 0)) continue;
    r = r ? { left: Math.min(r.left, b.left), top: Math.min(r.top, b.top), right: Math.max(r.right, b.right), bottom: Math.max(r.bottom, b.bottom) } : { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
  }
  return r;
}

export function measureTargets(container) {
  const base = container.getBoundingClientRect();
  const out = [];
  for (const [id, { element }] of Object.entries(moduleRegistry.getState().entries)) {
    const target = moduleIdToTarget(id);
    if (target === null || !element?.isConnected || !visible(element)) continue;
    const r = rectOf(element);
    if (!r) continue;
    out.push({ id, target, left: r.left - base.left - 2, top: r.top - base.top - 2, width: r.right - r.left + 4, height: r.bottom - r.top + 4 });
  }
  return out;
}

function Popup({ box, cc, onClose }) {
  const [text, setText] = useState(cc === undefined ? '' : String(cc));
  const ref = useRef(null);
  const [pos, setPos] = useState({ left: box.left, top: box.top + box.height + 6 });
  useLayoutEffect(() => {
    const el = ref.current;
    const parent = el.offsetParent?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const W = window.innerWidth;
    const H = window.innerHeight;
    let left = box.left + box.width / 2 - w / 2;
    let top = box.top + box.height + 6;
    if (parent.top + top + h > H - 8) top = box.top - 6 - h;
    if (parent.top + top < 8) {
      top = box.top;
      left = parent.left + box.left + box.width + 6 + w <= W - 8 ? box.left + box.width + 6 : box.left - 6 - w;
    }
    left = Math.min(Math.max(left, 8 - parent.left), W - 8 - w - parent.left);
    top = Math.min(Math.max(top, 8 - parent.top), H - 8 - h - parent.top);
    setPos({ left, top });
  }, [box.left, box.top, box.width, box.height]);
  const commit = () => {
    const n = Number(text);
    if (text.trim() === '' || !Number.isFinite(n)) return;
    midiLearnStore.getState().assignTarget(box.target, Math.min(119, Math.max(0, Math.round(n))));
  };
  const bump = (d) => { const n = Number(text); setText(String(Math.min(119, Math.max(0, (Number.isFinite(n) && text !== '' ? Math.round(n) : 0) + d)))); };
  const btn = { border: '1px solid #4fc3f7', background: '#1f2429', color: '#e0e0e0', cursor: 'pointer', font: '700 11px "Red Hat Mono", monospace', px: 0.5 };
  return (
    <Box ref={ref} className="block-host-shortcuts" onPointerDown={(e) => e.stopPropagation()} data-testid="learn-popup"
      sx={{ position: 'absolute', left: pos.left, top: pos.top, zIndex: 51, pointerEvents: 'auto', display: 'flex', gap: 0.5, p: 0.5, background: '#1f2429', border: '1px solid #4fc3f7', borderRadius: 1 }}>
      <Box component="button" sx={btn} onClick={() => bump(-1)}>−</Box>
      <input autoFocus inputMode="numeric" value={text} placeholder="--" data-testid="learn-popup-input"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); commit(); } else if (e.key === 'Escape') { e.preventDefault(); onClose(); } }}
        style={{ width: 46, background: '#111', color: '#e0e0e0', border: '1px solid #555', borderRadius: 3, font: '12px "Red Hat Mono", monospace' }} />
      <Box component="button" sx={btn} onClick={() => bump(1)}>+</Box>
      <Box component="button" sx={{ ...btn, background: '#4fc3f7', color: '#111' }} onClick={commit} data-testid="learn-popup-set">SET</Box>
    </Box>
  );
}

export function LearnOverlay({ containerRef }) {
  const t = useTranslate();
  const active = midiLearnStore((s) => s.active);
  const selected = midiLearnStore((s) => s.selectedParamIdx);
  const assignments = midiLearnStore((s) => s.assignments);
  const revision = moduleRegistry((s) => s.revision);
  // The panels rescale with the viewport after the container has already resized.
  const scale = layoutStore((s) => `${s.uiScale}:${s.fontScale}`);
  const [boxes, setBoxes] = useState([]);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    const el = containerRef.current;
    const ro = new ResizeObserver(() => setTick((n) => n + 1));
    ro.observe(el);
    const onResize = () => setTick((n) => n + 1);
    window.addEventListener('resize', onResize);
    return () => { ro.disconnect(); window.removeEventListener('resize', onResize); };
  }, [active, containerRef]);
  useLayoutEffect(() => {
    if (!active || !containerRef.current) { setBoxes([]); return undefined; }
    setBoxes(measureTargets(containerRef.current));
    const frame = requestAnimationFrame(() => containerRef.current && setBoxes(measureTargets(containerRef.current)));
    return () => cancelAnimationFrame(frame);
  }, [active, revision, tick, selected, assignments, containerRef, scale]);
  if (!active) return null;
  return (
    <Box sx={{ position: 'absolute', inset: 0, zIndex: 50, pointerEvents: 'none' }} data-testid="learn-overlay">
      {boxes.map((b) => {
        const cc = assignments[b.target];
        const isSel = selected === b.target;
        const assigned = cc !== undefined;
        const fill = isSel ? 'rgba(255,171,0,0.5)' : assigned ? 'rgba(79,195,247,0.52)' : 'rgba(79,195,247,0.45)';
        const hover = isSel ? 'rgba(255,171,0,0.6)' : 'rgba(79,195,247,0.62)';
        return (
          <Box key={b.id} data-testid={`learn-box-${b.id}`} data-target={b.target}
            onPointerDown={(e) => { e.preventDefault(); e.stopPropagation(); }}
            onClick={(e) => { e.stopPropagation(); midiLearnStore.getState().selectTarget(b.target); }}
            sx={{ position: 'absolute', left: b.left, top: b.top, width: b.width, height: b.height, boxSizing: 'border-box', pointerEvents: 'auto', cursor: 'pointer', borderRadius: '4px',
              background: fill, border: `1px solid ${isSel ? '#ffab00' : assigned ? '#4fc3f7' : 'rgba(79,195,247,0.5)'}`, boxShadow: isSel ? '0 0 8px #ffab00' : 'none',
              display: 'flex', alignItems: 'center', justifyContent: 'center', '&:hover': { background: hover } }}>
            <Box sx={{ minWidth: 15, height: 15, px: '3px', borderRadius: '8px', font: '800 11px "Red Hat Mono", monospace', lineHeight: '15px', textAlign: 'center',
              background: isSel ? '#ffab00' : assigned ? '#ffab00' : '#757575', color: '#111' }} data-testid="learn-badge">{isSel ? '?' : assigned ? cc : '—'}</Box>
            {assigned && (
              <Tooltip title={t('midiLearnClearTooltip')}>
                <Box component="button" aria-label={t('midiLearnClearTooltip')} data-testid={`learn-clear-${b.target}`}
                  onClick={(e) => { e.stopPropagation(); midiLearnStore.getState().clearTarget(b.target); }}
                  sx={{ position: 'absolute', top: -8, right: -8, width: 16, height: 16, p: 0, borderRadius: '50%', border: 0, background: '#37474f', color: '#fff', fontSize: 10, lineHeight: '16px', cursor: 'pointer', '&:hover': { background: '#e53935' } }}>×</Box>
              </Tooltip>
            )}
          </Box>
        );
      })}
      {boxes.filter((b) => b.target === selected).map((b) => (
        <Popup key={`popup-${b.target}`} box={b} cc={assignments[b.target]} onClose={() => midiLearnStore.getState().selectTarget(null)} />
      ))}
    </Box>
  );
}

import { useEffect, useLayoutEffect, useRef } from 'react';
import { Tooltip } from '@mui/material';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { useTranslate } from '../i18n/translate.js';
import { sanitizeScopePrefs, readoutMain, peakText } from './frame.js';
import { addFrameListener, markCanvas, scopeFreezeStore, scopeReadoutStore } from './scopeStores.js';
import { ScopeRenderer } from './renderer.js';

const usePrefs = () => sanitizeScopePrefs(uiPrefsStore((s) => s.scope));
const setPrefs = (p) => uiPrefsStore.getState().setScopePrefs(p);

function Group({ tip, items, value, onPick, testId }) {
  return (
    <Tooltip title={tip}>
      <div style={{ display: 'flex', border: '1px solid rgba(26,36,43,0.35)', borderRadius: '3px', overflow: 'hidden' }} data-testid={testId}>
        {items.map(([label, v]) => (
          <button key={label} aria-pressed={v === value} onClick={() => onPick(v)} data-testid={`${testId}-${label}`}
            style={{ border: '0px solid', paddingLeft: '4.8px', paddingRight: '4.8px', height: 20, font: '600 9px "Red Hat Mono", monospace', cursor: 'pointer', color: v === value ? '#fff' : '#1a242b', background: v === value ? '#1a242b' : 'transparent' }}>{label}</button>
        ))}
      </div>
    </Tooltip>
  );
}

function Readout({ mode }) {
  const r = scopeReadoutStore();
  const status = typeof r.status === 'string' ? r.status : 'none';
  return (
    <div style={{ marginLeft: 'auto', font: '10px "Red Hat Mono", monospace', color: '#1a242b', whiteSpace: 'pre' }} data-testid="scope-readout">
      <span data-testid="scope-readout-main">{readoutMain(mode, { ...r, status })}</span>{'  '}<span data-testid="scope-readout-peak">{peakText(r.peak)}</span>
    </div>
  );
}

export function ScopeView() {
  const p = usePrefs();
  const frozen = scopeFreezeStore((s) => s.frozen);
  const lang = uiPrefsStore((s) => s.lang);
  const t = useTranslate();
  const canvas = useRef(null);
  const holder = useRef(null);
  const renderer = useRef(null);
  useLayoutEffect(() => {
    const r = new ScopeRenderer(canvas.current);
    renderer.current = r;
    r.prefs = sanitizeScopePrefs(uiPrefsStore.getState().scope);
    markCanvas(1);
    const off = addFrameListener((f) => r.push(f));
    let dpr = window.devicePixelRatio || 1;
    const size = () => { const b = holder.current.getBoundingClientRect(); r.resize(b.width, b.height, window.devicePixelRatio || 1); };
    const ro = new ResizeObserver(size);
    ro.observe(holder.current);
    size();
    const mq = () => { if ((window.devicePixelRatio || 1) !== dpr) { dpr = window.devicePixelRatio || 1; size(); } };
    window.addEventListener('resize', mq);
    return () => {
      off();
      ro.disconnect();
      window.removeEventListener('resize', mq);
      markCanvas(-1);
      scopeFreezeStore.getState().setFrozen(false);
      renderer.current = null;
    };
  }, []);
  useEffect(() => {
    const r = renderer.current;
    if (!r) return;
    r.prefs = p;
    r.frozen = frozen;
    r.draw();
  }, [p.mode, p.cycles, p.envSeconds, p.source, p.waveScale, p.envScale, frozen, lang]); // eslint-disable-line react-hooks/exhaustive-deps
  const wave = p.mode === 'wave';
  return (
    <div style={{ display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0, background: '#dfe6e9', borderRadius: '8px', padding: '4px', gap: '4px' }} data-testid="scope-view">
      <div style={{ display: 'flex', alignItems: 'center', gap: '6px', height: 22 }}>
        <Group tip={t('scopeModeTooltip')} items={[['WAVE', 'wave'], ['ENV', 'env']]} value={p.mode} onPick={(mode) => setPrefs({ mode })} testId="scope-mode" />
        {wave
          ? <Group tip={t('scopeCyclesTooltip')} items={[1, 2, 4, 8].map((c) => [String(c), c])} value={p.cycles} onPick={(cycles) => setPrefs({ cycles })} testId="scope-cycles" />
          : <Group tip={t('scopeEnvSecondsTooltip')} items={[['.25', 0.25], ['.5', 0.5], ['1', 1], ['2', 2], ['5', 5], ['10', 10]]} value={p.envSeconds} onPick={(envSeconds) => setPrefs({ envSeconds })} testId="scope-seconds" />}
        <Group tip={t('scopeSourceTooltip')} items={[['PRE', 'pre'], ['POST', 'post']]} value={p.source} onPick={(source) => setPrefs({ source })} testId="scope-source" />
        {wave
          ? <Group tip={t('scopeWaveScaleTooltip')} items={[['AUTO', 'auto'], ['FIX', 'fixed']]} value={p.waveScale} onPick={(waveScale) => setPrefs({ waveScale })} testId="scope-wavescale" />
          : <Group tip={t('scopeEnvScaleTooltip')} items={[['LIN', 'lin'], ['dB', 'db']]} value={p.envScale} onPick={(envScale) => setPrefs({ envScale })} testId="scope-envscale" />}
        <Group tip={t('scopeHoldTooltip')} items={[['HOLD', true]]} value={frozen} onPick={() => scopeFreezeStore.getState().toggleFrozen()} testId="scope-hold" />
        <Readout mode={p.mode} />
      </div>
      <div ref={holder} style={{ flex: 1, minHeight: 60, position: 'relative', cursor: 'pointer' }} onClick={() => scopeFreezeStore.getState().toggleFrozen()}>
        <canvas ref={canvas} style={{ position: 'absolute', inset: 0, width: '100%', height: '100%' }} data-testid="scope-canvas" />
      </div>
    </div>
  );
}

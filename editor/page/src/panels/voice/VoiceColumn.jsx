import { useLayoutEffect, useRef, useState } from 'react';
import { Box, Dialog, DialogTitle, DialogContent, Popover } from '@mui/material';
import { useShallow } from 'zustand/react/shallow';
import { paramStore, writeGesture } from '../../stores/paramStore.js';
import { layoutStore } from '../../stores/layoutStore.js';
import { Param, opParamIndex } from '../../model/params.js';
import { Caption } from '../../widgets/Caption.jsx';
import { Module } from '../../learn/Module.jsx';
import { OptionSelector } from '../../widgets/OptionSelector.jsx';
import { PanelFrame } from '../controls/PanelFrame.jsx';
import { VSlider } from '../controls/VSlider.jsx';
import { WaveIcon } from '../../widgets/WaveIcon.jsx';
import { freqText } from '../operator/freq.js';
import { wholeOf } from '../operator/opValues.js';
import { algorithmIndex } from './algorithms.js';
import { AlgorithmDiagram, diagramSize } from './AlgorithmDiagram.jsx';
import { useOpenedOnce } from '../../widgets/openedOnce.js';

const LFO_WAVES = ['Saw Up', 'Square', 'Triangle', 'S/Hold'];
// The pressed colour of the column's selectors.
const ACCENT = '#d82332';

// Each operator's frequency text without blanks, for the diagram's captions.
function useCaptions() {
  return paramStore(useShallow((s) => [1, 2, 3, 4].map((op) => {
    const w = (k) => wholeOf(opParamIndex(op, k), s.values[opParamIndex(op, k)] ?? 0);
    return freqText({ fixed: w(2), range: w(3), coarse: w(4), fine: w(5) }).replace(/ /g, '');
  })));
}

function AlgorithmPicker({ open, onClose, current }) {
  if (!useOpenedOnce(open)) return null;
  return (
    <Dialog open={open} onClose={onClose} maxWidth="md" data-testid="algorithm-picker">
      <DialogTitle sx={{ fontSize: 14, letterSpacing: 1 }}>ALGORITHM</DialogTitle>
      <DialogContent sx={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 1 }}>
        {Array.from({ length: 8 }, (_, a) => {
          const { width, height } = diagramSize(22);
          const scale = Math.min(108 / width, 116 / height);
          return (
            <Box key={a} component="button" onClick={() => { writeGesture(Param.Algorithm, a / 7); onClose(); }} data-testid={`algorithm-card-${a + 1}`}
              sx={{ p: 1, background: a === current ? 'rgba(216,35,50,0.18)' : 'rgba(255,255,255,0.04)', border: `1px solid ${a === current ? '#d82332' : 'rgba(255,255,255,0.12)'}`, borderRadius: 1, cursor: 'pointer', color: '#e0e0e0', display: 'flex', flexDirection: 'column', alignItems: 'center' }}>
              <Box sx={{ font: '700 13px Jost, sans-serif', color: a === current ? '#f55c5c' : '#e0e0e0' }}>{a + 1}</Box>
              <Box sx={{ width: 108, height: 116, display: 'flex', alignItems: 'flex-end', justifyContent: 'center' }}>
                <AlgorithmDiagram alg={a} box={22} selected={a === current} scale={scale} />
              </Box>
            </Box>
          );
        })}
      </DialogContent>
    </Dialog>
  );
}

function AlgorithmPanel() {
  const alg = algorithmIndex(paramStore((s) => s.values[Param.Algorithm] ?? 0));
  const captions = useCaptions();
  const [open, setOpen] = useState(false);
  const area = useRef(null);
  const [avail, setAvail] = useState({ w: 160, h: 100 });
  useLayoutEffect(() => {
    const el = area.current;
    const ro = new ResizeObserver(() => {
      const r = el.getBoundingClientRect();
      setAvail((a) => (Math.abs(a.w - r.width) > 0.5 || Math.abs(a.h - r.height) > 0.5 ? { w: r.width, h: r.height } : a));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const fit = (caps) => { const { width, height } = diagramSize(18, caps); return Math.min(avail.w / width, (avail.h - 14) / height); };
  const withCaps = fit(true) >= 0.55;
  const scale = Math.max(0.1, fit(withCaps));
  return (
    <PanelFrame title="ALGORITHM" moduleId="algorithm" clipboard="algorithm" style={{ flex: 1 }}>
      <div style={{ display: 'flex', flex: 1, gap: '8px', minHeight: 0, minWidth: 0 }}>
        {/* The diagram scales into the room the panel has; it never sizes the panel itself. */}
        <div ref={area} style={{ flex: 1, minWidth: 0, minHeight: 0, position: 'relative' }}>
          <div style={{ position: 'absolute', inset: 0, display: 'flex' }}>
          <Module id="param:voice.algorithm">
            <div role="button" tabIndex={0} aria-label={`Algorithm ${alg + 1} — click to change`} onClick={() => setOpen(true)}
              onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); setOpen(true); } }}
              style={{ cursor: 'pointer', display: 'flex', flexDirection: 'column', alignItems: 'center', margin: 'auto' }} data-testid="algorithm-button">
              <AlgorithmDiagram alg={alg} box={18} captions={withCaps ? captions : undefined} scale={scale} testId="algorithm-diagram" />
              <div style={{ font: '700 11px "Red Hat Mono", monospace', color: '#cfd8dc' }} data-testid="algorithm-number">{alg + 1}</div>
            </div>
          </Module>
          </div>
        </div>
        <VSlider index={Param.Feedback} label="Feedback" height={110} />
      </div>
      <AlgorithmPicker open={open} onClose={() => setOpen(false)} current={alg} />
    </PanelFrame>
  );
}

function LfoPanel() {
  return (
    <PanelFrame title="LFO" moduleId="lfo" clipboard="lfo" style={{ flex: 1 }}>
      <div style={{ display: 'flex', gap: '2px', alignItems: 'flex-start', flex: 1, justifyContent: 'space-between' }}>
        <div style={{ display: 'flex', flexDirection: 'column', gap: '2px' }}>
          <OptionSelector index={Param.LfoWave} label="Wave Form" options={LFO_WAVES} renderOption={(name) => <WaveIcon name={name} />} itemHeight={14} accent={ACCENT} idByName learn gutter={0} />
          <OptionSelector index={Param.LfoSync} label="Sync" options={['On', 'Off']} valueOrder={[1, 0]} itemHeight={14} accent={ACCENT} idByName learn gutter={0} />
        </div>
        {[[80, 'Speed'], [81, 'Delay'], [82, 'Pitch\nDepth'], [83, 'Pitch\nSens'], [84, 'Amp\nDepth'], [85, 'Amp\nSens']].map(([i, l]) => (
          <VSlider key={i} index={i} label={<TwoLines text={l} compact />} height={104} width={16} />
        ))}
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '2px' }} data-testid="amp-enable">
          <Caption text={<TwoLines text={'Amp\nEnable'} />} paramIndex={opParamIndex(1, Param.AmplitudeModEnable)} />
          {[1, 2, 3, 4].map((op) => (
            <OptionSelector key={op} index={opParamIndex(op, Param.AmplitudeModEnable)} hideLabel options={[`OP${op}`]} itemHeight={16} testId={`ame-${op}`} accent={ACCENT} idByName learn gutter={0} />
          ))}
        </div>
      </div>
    </PanelFrame>
  );
}

// compact: a little smaller and unspaced, for a row of sliders whose labels
// would otherwise run into each other in a narrow window (the LFO's six).
const TwoLines = ({ text, compact = false }) => text.split('\n').map((l, i) => (
  <span key={i} style={{ display: 'block', textAlign: 'center', lineHeight: 1.05, ...(compact ? { fontSize: '0.9em', letterSpacing: 0 } : {}) }}>{l}</span>
));

function HardwareParams() {
  const [anchor, setAnchor] = useState(null);
  const opened = useOpenedOnce(!!anchor);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: '4px' }}>
      <Caption text={<TwoLines text={'Hardware\nParams'} />} helpKey="hardwareParams" />
      <button aria-label="Open hardware compatibility parameters" onClick={(e) => setAnchor(anchor ? null : e.currentTarget)} data-testid="hardware-params-button"
        style={{ font: '10px "Red Hat Mono", monospace', color: '#e0e0e0', background: 'rgba(255,255,255,0.08)', border: '1px solid rgba(255,255,255,0.2)', borderRadius: '3px', paddingLeft: '6px', paddingRight: '6px', cursor: 'pointer' }}>Open ▲</button>
      {opened && <Popover open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)} anchorOrigin={{ vertical: 'top', horizontal: 'center' }} transformOrigin={{ vertical: 'bottom', horizontal: 'center' }}
        slotProps={{ paper: { sx: { backgroundColor: '#22272a', backgroundImage: 'none', opacity: 1, p: 1.25, border: '1px solid rgba(255,255,255,0.12)' } } }}>
        <Box data-testid="hardware-params">
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
            <Caption text="Hardware Params" helpKey="hardwareParams" sx={{ fontSize: 12, color: '#e0e0e0' }} />
            <Box sx={{ fontSize: 11, color: 'text.secondary', flex: 1 }}>TX81Z hardware / SysEx compatibility</Box>
            <Box component="button" aria-label="Close" onClick={() => setAnchor(null)} data-testid="hardware-params-close" sx={{ background: 'none', border: 0, color: '#e0e0e0', cursor: 'pointer' }}>✕</Box>
          </Box>
          <Box sx={{ display: 'flex', gap: 1 }}>
            <PanelFrame title="FOOT CONTROL" moduleId="foot-control" clipboard="foot-control" dense style={{ height: 200 }}>
              <Box sx={{ display: 'flex', gap: 0.5 }}>
                <VSlider index={88} label={<TwoLines text={'Pitch\nRange'} />} height={170} />
                <VSlider index={89} label={<TwoLines text={'Amp\nRange'} />} height={170} />
                <VSlider index={103} label={<TwoLines text={'Volume\nRange'} />} height={170} />
              </Box>
            </PanelFrame>
            <PanelFrame title="BREATH CONTROL" moduleId="breath-control" clipboard="breath-control" dense style={{ height: 200 }}>
              <Box sx={{ display: 'flex', gap: 0.5 }}>
                {[[90, 'Pitch\nRange'], [91, 'Amp\nRange'], [92, 'Pitch\nBias'], [93, 'EG\nBias']].map(([i, l]) => <VSlider key={i} index={i} label={<TwoLines text={l} />} height={170} />)}
              </Box>
            </PanelFrame>
            <PanelFrame title="BREATH EG BIAS SENS" moduleId="breath-eg-bias" dense style={{ height: 200 }}>
              <Box sx={{ display: 'flex', gap: 0.5 }}>
                {[1, 2, 3, 4].map((op) => <VSlider key={op} index={opParamIndex(op, Param.EgBiasSensitivity)} label={`OP${op}`} height={170} />)}
              </Box>
            </PanelFrame>
            <PanelFrame title="FOOT SW / REVERB" moduleId="foot-sw-reverb" dense style={{ height: 200 }}>
              <Box sx={{ display: 'flex', gap: 1 }}>
                <OptionSelector index={Param.Sustain} label="Foot SW" options={['Sustain', 'Porta']} valueOrder={[1, 0]} linkedInverse={Param.PortamentoFootSwitch} itemHeight={16} testId="foot-sw" accent={ACCENT} idByName learn gutter={0} />
                <VSlider index={Param.ReverbRate} label={<TwoLines text={'Reverb\nRate'} />} height={170} />
              </Box>
            </PanelFrame>
          </Box>
          <Box sx={{ fontSize: 11, color: 'text.secondary', mt: 1 }}>Stored in the voice and included in SysEx dumps, like every other parameter.</Box>
        </Box>
      </Popover>}
    </div>
  );
}

export function VoiceColumn() {
  const uiScale = layoutStore((s) => s.uiScale);
  const fontScale = layoutStore((s) => s.fontScale);
  const caption = 9.5 + Math.max(0, Math.min(fontScale, 1)) * 0.5;
  const base = Math.max(254, Math.min(322, 254 + 68 * Math.max(0, uiScale))) + 40 * Math.max(0, caption - 9.5);
  return (
    <div style={{ minWidth: base, maxWidth: base + 100, flex: `0 1 ${base + 60}px`, display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gridTemplateRows: 'auto auto auto', gap: '4px' }} data-testid="voice-column">
      <AlgorithmPanel />
      <LfoPanel />
      <div style={{ display: 'grid', gridTemplateColumns: 'min-content min-content minmax(min-content, 1fr)', gap: '4px' }}>
        <PanelFrame title="MOD WHEEL" moduleId="mod-wheel" clipboard="mod-wheel" dense>
          <div style={{ display: 'flex', gap: '6px' }}>
            <VSlider index={86} label={<TwoLines text={'Pitch\nRange'} />} height={112} width={20} />
            <VSlider index={87} label={<TwoLines text={'Amp\nRange'} />} height={112} width={20} />
          </div>
        </PanelFrame>
        <PanelFrame title="PORTAMENT" moduleId="portamento" clipboard="portamento" dense>
          <div style={{ display: 'flex', gap: '4px' }}>
            <div style={{ display: 'flex', flexDirection: 'column', gap: '4px' }}>
              <OptionSelector index={Param.PolyMono} label={<TwoLines text={'Mono/\nPoly'} />} options={['Mono', 'Poly']} valueOrder={[1, 0]} itemHeight={14} accent={ACCENT} idByName learn gutter={0} />
              <OptionSelector index={Param.PortamentoMode} label={<TwoLines text={'Porta\nMode'} />} options={['Full Time', 'Fingered']} itemHeight={14} accent={ACCENT} idByName learn gutter={0} />
            </div>
            <VSlider index={96} label={<TwoLines text={'Porta\nTime'} />} height={112} width={20} />
          </div>
        </PanelFrame>
        <PanelFrame title="FUNCTION" moduleId="function" clipboard="function" dense>
          <div style={{ display: 'flex', flexWrap: 'wrap', columnGap: '2px', rowGap: '2px', justifyContent: 'center', alignContent: 'flex-start' }}>
            <VSlider index={99} label={<TwoLines text={'Bend\nRange'} />} height={112} width={20} />
            <VSlider index={100} label="Transpose" height={112} width={20} />
            <HardwareParams />
          </div>
        </PanelFrame>
      </div>
    </div>
  );
}

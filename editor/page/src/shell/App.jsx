import { useRef, useState } from 'react';
import { Box, ToggleButton, ToggleButtonGroup } from '@mui/material';
import { paramStore } from '../stores/paramStore.js';
import { layoutStore, lerp } from '../stores/layoutStore.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { hostBridge } from '../bridge/hostBridge.js';
import { CtrlTag } from '../bridge/tags.js';
import { Param } from '../model/params.js';
import { Wheel, wheelMidi } from '../widgets/Wheel.jsx';
import { StereoMeter } from '../widgets/StereoMeter.jsx';
import { MasterTune, PolyphonySelector } from '../widgets/Selectors.jsx';
import { ParamSlider } from '../widgets/ParamSlider.jsx';
import { Caption } from '../widgets/Caption.jsx';
import { ConfirmDialog } from './ConfirmDialog.jsx';
import { ResizeGrip } from './ResizeGrip.jsx';
import { AboutDialog, ManualMenu, UpdateBadge } from './Settings.jsx';
import { WidgetGallery } from './WidgetGallery.jsx';
import { Logo } from './Logo.jsx';
import { VoiceEditor, EffectsArea, LearnOverlay, Module } from '../panels/index.js';
import { PresetBar } from '../presets/PresetBar.jsx';
import { BrowserSlot, PerformanceSlot } from '../presets/Slots.jsx';
import { SysexPanel } from '../midi/SysexPanel.jsx';

// A fine grain for the main surface (an SVG turbulence tile, no image file).
const NOISE = `url("data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="140" height="140"><filter id="n"><feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" stitchTiles="stitch"/><feColorMatrix values="0 0 0 0 1  0 0 0 0 1  0 0 0 0 1  0 0 0 0.05 0"/></filter><rect width="100%" height="100%" filter="url(#n)"/></svg>')}")`;

// Master Volume marks: each level at (12 - dB) / 42 from the top.
const VOLUME_MARKS = [12, 0, -8, -16, -24].map((db) => ({ value: 1 - (12 - db) / 42, label: db > 0 ? `+${db}` : String(db) }));

const send = (msg) => hostBridge.sendMidi(...msg);

function LanguageSwitch() {
  const lang = uiPrefsStore((s) => s.lang);
  return (
    <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'flex-end' }} data-testid="language-switch">
      <Box>
        <Caption text="HINT" helpKey="hintLanguage" block />
        <ToggleButtonGroup exclusive size="small" value={lang} onChange={(_, l) => l && uiPrefsStore.getState().setLang(l)}>
          <ToggleButton value="en" sx={{ py: 0.1, px: 0.75, fontSize: 11 }} data-testid="lang-en">Eng</ToggleButton>
          <ToggleButton value="ja" sx={{ py: 0.1, px: 0.75, fontSize: 11 }} data-testid="lang-ja">Jp</ToggleButton>
        </ToggleButtonGroup>
      </Box>
      <Box>
        <Caption text="HELP" block />
        <Box><ManualMenu /></Box>
      </Box>
    </Box>
  );
}

function SideColumn() {
  return (
    <Box sx={{ width: 143, flex: '0 0 143px', display: 'flex', flexDirection: 'column', gap: 0.5 }} data-testid="side-column">
      <Module id="param:master-tune"><MasterTune /></Module>
      <Module id="param:polyphony"><PolyphonySelector /></Module>
      <SysexPanel />
      <LanguageSwitch />
    </Box>
  );
}

function BottomRow() {
  const fontScale = layoutStore((s) => s.fontScale);
  return (
    <Box sx={{ display: 'flex', gap: 2, minHeight: 115, mt: 1, alignItems: 'stretch' }} data-testid="bottom-row">
      <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'flex-end' }}>
        <Wheel ctrlTag={CtrlTag.PitchBend} label="BEND" defaultValue={0.5} bipolar springToCenter wheelStep={64 / 16383} fineWheelStep={8 / 16383} onChange={(v) => send(wheelMidi.pitchBend(v))} />
        <Wheel ctrlTag={CtrlTag.ModWheel} label="MOD" defaultValue={0} wheelStep={2 / 127} fineWheelStep={1 / 127} onChange={(v) => send(wheelMidi.modulation(v))} />
        <Wheel ctrlTag={CtrlTag.PerfVolume} label="VOL" defaultValue={1} wheelStep={2 / 127} fineWheelStep={1 / 127} onChange={(v) => send(wheelMidi.volume(v))} />
      </Box>
      <Box sx={{ flex: 1, display: 'flex', fontSize: lerp(9, 14, Math.min(fontScale, 1)) }}><EffectsArea /></Box>
      <SideColumn />
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'stretch' }} data-testid="master-volume">
        <Module id="param:master-volume"><ParamSlider index={Param.MasterVolume} label="VOLUME" marks={VOLUME_MARKS} scaleLabels="left" inlineUnit /></Module>
        <StereoMeter barWidth={8} />
      </Box>
    </Box>
  );
}

export function App() {
  const ready = paramStore((s) => s.isInitialized);
  const [aboutOpen, setAboutOpen] = useState(false);
  const surface = useRef(null);
  const gallery = typeof location !== 'undefined' && location.hash === '#widget-gallery';
  return (
    <Box sx={{ minHeight: '100%', display: 'flex', flexDirection: 'column', px: 2, pb: 2, boxSizing: 'border-box' }} data-testid="app-shell">
      <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', height: 28, flex: '0 0 auto' }} data-testid="header">
        <Logo />
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <UpdateBadge />
          <Box component="span" title="Licenses" onClick={() => setAboutOpen(true)} data-testid="about-link"
            sx={{ fontSize: 11, color: '#fff', cursor: 'pointer' }}>by Kestrelworks</Box>
        </Box>
      </Box>
      <Box sx={{ position: 'relative', flex: '1 0 auto', display: 'flex', flexDirection: 'column', p: 2, borderRadius: 2, background: `radial-gradient(circle at 20% 0%, rgba(255,255,255,0.06), transparent 60%), radial-gradient(circle at 85% 100%, rgba(79,195,247,0.04), transparent 55%), ${NOISE}, #2b2f33`, boxShadow: 'inset 0 1px 0 rgba(255,255,255,0.06)' }} data-testid="main-surface" ref={surface}>
        {!ready && (
          <Box sx={{ border: '1px dashed rgba(255,255,255,0.3)', p: 2, mb: 2, textAlign: 'center', color: 'text.secondary' }} data-testid="waiting-schema">
            waiting for parameter schema from host...
          </Box>
        )}
        <Box data-testid="preset-bar"><PresetBar /></Box>
        <Box sx={{ flex: '1 0 auto', minHeight: 380, position: 'relative', display: 'flex', flexDirection: 'column' }} data-testid="editor-area"><PerformanceSlot>{gallery ? <WidgetGallery /> : <VoiceEditor />}</PerformanceSlot><BrowserSlot /></Box>
        <BottomRow />
        <LearnOverlay containerRef={surface} />
      </Box>
      <ConfirmDialog />
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <ResizeGrip />
    </Box>
  );
}

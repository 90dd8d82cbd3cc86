import { useRef, useState } from 'react';
import { ToggleButton, ToggleButtonGroup } from '@mui/material';
import { useTheme } from '@mui/material/styles';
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
import { VENDOR_CAPTION } from './credits.js';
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
    <div style={{ display: 'flex', gap: '12px', alignItems: 'flex-end' }} data-testid="language-switch">
      <div>
        <Caption text="HINT" helpKey="hintLanguage" block />
        <ToggleButtonGroup exclusive size="small" value={lang} onChange={(_, l) => l && uiPrefsStore.getState().setLang(l)}>
          <ToggleButton value="en" sx={{ py: 0.1, px: 0.75, fontSize: 11 }} data-testid="lang-en">Eng</ToggleButton>
          <ToggleButton value="ja" sx={{ py: 0.1, px: 0.75, fontSize: 11 }} data-testid="lang-ja">Jp</ToggleButton>
        </ToggleButtonGroup>
      </div>
      <div>
        <Caption text="HELP" block />
        <div><ManualMenu /></div>
      </div>
    </div>
  );
}

function SideColumn() {
  return (
    <div style={{ width: 143, flex: '0 0 143px', display: 'flex', flexDirection: 'column', gap: '4px' }} data-testid="side-column">
      <Module id="param:master-tune"><MasterTune /></Module>
      <Module id="param:polyphony"><PolyphonySelector /></Module>
      <SysexPanel />
      <LanguageSwitch />
    </div>
  );
}

function BottomRow() {
  const fontScale = layoutStore((s) => s.fontScale);
  return (
    <div style={{ display: 'flex', gap: '16px', minHeight: 115, marginTop: '8px', alignItems: 'stretch' }} data-testid="bottom-row">
      <div style={{ display: 'flex', gap: '12px', alignItems: 'flex-end' }}>
        <Wheel ctrlTag={CtrlTag.PitchBend} label="BEND" defaultValue={0.5} bipolar springToCenter wheelStep={64 / 16383} fineWheelStep={8 / 16383} onChange={(v) => send(wheelMidi.pitchBend(v))} />
        <Wheel ctrlTag={CtrlTag.ModWheel} label="MOD" defaultValue={0} wheelStep={2 / 127} fineWheelStep={1 / 127} onChange={(v) => send(wheelMidi.modulation(v))} />
        <Wheel ctrlTag={CtrlTag.PerfVolume} label="VOL" defaultValue={1} wheelStep={2 / 127} fineWheelStep={1 / 127} onChange={(v) => send(wheelMidi.volume(v))} />
      </div>
      <div style={{ flex: 1, display: 'flex', fontSize: lerp(9, 14, Math.min(fontScale, 1)) }}><EffectsArea /></div>
      <SideColumn />
      <div style={{ display: 'flex', gap: '8px', alignItems: 'stretch' }} data-testid="master-volume">
        <Module id="param:master-volume"><ParamSlider index={Param.MasterVolume} label="VOLUME" marks={VOLUME_MARKS} scaleLabels="left" inlineUnit /></Module>
        <StereoMeter barWidth={8} />
      </div>
    </div>
  );
}

export function App() {
  const ready = paramStore((s) => s.isInitialized);
  const [aboutOpen, setAboutOpen] = useState(false);
  const surface = useRef(null);
  const gallery = typeof location !== 'undefined' && location.hash === '#widget-gallery';
  const theme = useTheme();
  return (
    <div style={{ minHeight: '100%', display: 'flex', flexDirection: 'column', paddingLeft: '16px', paddingRight: '16px', paddingBottom: '16px', boxSizing: 'border-box' }} data-testid="app-shell">
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', height: 28, flex: '0 0 auto' }} data-testid="header">
        <Logo />
        <div style={{ display: 'flex', alignItems: 'center', gap: '8px' }}>
          <UpdateBadge />
          <span title="Licenses" onClick={() => setAboutOpen(true)} data-testid="about-link"
            style={{ fontSize: 11, color: '#fff', cursor: 'pointer' }}>{VENDOR_CAPTION}</span>
        </div>
      </div>
      <div style={{ position: 'relative', flex: '1 0 auto', display: 'flex', flexDirection: 'column', padding: '16px', borderRadius: '16px', background: `radial-gradient(circle at 20% 0%, rgba(255,255,255,0.06), transparent 60%), radial-gradient(circle at 85% 100%, rgba(79,195,247,0.04), transparent 55%), ${NOISE}, #2b2f33`, boxShadow: 'inset 0 1px 0 rgba(255,255,255,0.06)' }} data-testid="main-surface" ref={surface}>
        {!ready && (
          <div style={{ border: '1px dashed rgba(255,255,255,0.3)', padding: '16px', marginBottom: '16px', textAlign: 'center', color: theme.palette.text.secondary }} data-testid="waiting-schema">
            waiting for parameter schema from host...
          </div>
        )}
        <div data-testid="preset-bar"><PresetBar /></div>
        <div style={{ flex: '1 0 auto', minHeight: 380, position: 'relative', display: 'flex', flexDirection: 'column' }} data-testid="editor-area"><PerformanceSlot>{gallery ? <WidgetGallery /> : <VoiceEditor />}</PerformanceSlot><BrowserSlot /></div>
        <BottomRow />
        <LearnOverlay containerRef={surface} />
      </div>
      <ConfirmDialog />
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <ResizeGrip />
    </div>
  );
}

import { Box } from '@mui/material';
import { ParamKnob, EffectKnob, PatchVolumeKnob } from '../widgets/ParamKnob.jsx';
import { ToggleSelect } from '../widgets/Selectors.jsx';
import { ParamSlider } from '../widgets/ParamSlider.jsx';
import { OptionSelector } from '../widgets/OptionSelector.jsx';
import { PanelFrame } from '../widgets/PanelFrame.jsx';
import { WaveIcon, WAVE_ICON_POINTS } from '../widgets/WaveIcon.jsx';
import { KnobModeSelector } from './Settings.jsx';
import { Param, opParamIndex, slotParamIndex } from '../model/params.js';
import { definitionFor } from '../panels/effects/definitions.js';

// Knob layouts of the effect knobs here: a Delay's mode and free time, an EQ's low gain.
const knobOf = (type, hintKey) => definitionFor(type).knobs.find((k) => k.hintKey === hintKey);
export const GALLERY_LAYOUTS = {
  mode: knobOf(4, 'fx.delay.mode'),
  time: knobOf(4, 'fx.delay.timeFree'),
  gain: knobOf(7, 'fx.eq3band.lowGain'),
};

// Every control on one surface, for the page's browser tests (address "#widget-gallery").
export function WidgetGallery() {
  return (
    <Box sx={{ display: 'flex', gap: 2, flexWrap: 'wrap', alignItems: 'flex-start', p: 1 }} data-testid="widget-gallery">
      <ParamKnob index={opParamIndex(1, Param.OutputLevel)} label="OUT" />
      <ParamKnob index={opParamIndex(1, Param.Detune)} label="DET" />
      <ParamKnob index={Param.Transpose} label="TRPS" />
      <ParamKnob index={Param.MasterVolume} label="MASTER" />
      <ParamKnob index={Param.Algorithm} label="ALG" />
      <PatchVolumeKnob />
      <EffectKnob index={slotParamIndex(0, 0)} layout={GALLERY_LAYOUTS.mode} />
      <EffectKnob index={slotParamIndex(0, 2)} layout={GALLERY_LAYOUTS.time} />
      <EffectKnob index={slotParamIndex(0, 1)} layout={GALLERY_LAYOUTS.gain} />
      <ToggleSelect index={Param.LfoWave} options={['Saw Up', 'Square', 'Triangle', 'S/Hold']} />
      <OptionSelector index={opParamIndex(2, Param.Detune)} label="Detune" options={['+3', '+2', '+1', '0', '-1', '-2', '-3']} valueOrder={[6, 5, 4, 3, 2, 1, 0]} />
      <OptionSelector index={Param.Sustain} label="Foot SW" options={['Sustain', 'Porta']} valueOrder={[1, 0]} linkedInverse={Param.PortamentoFootSwitch} />
      <OptionSelector index={Param.LfoSync} label="Sync" options={['On']} />
      <OptionSelector index={Param.LfoWave} label="Wave" options={['Saw Up', 'Square', 'Triangle', 'S/Hold']} renderOption={(name) => <WaveIcon name={name} />} />
      <Box sx={{ height: 180, display: 'flex', gap: 1 }}>
        <ParamSlider index={opParamIndex(1, Param.Frequency)} label="Coarse" />
        <ParamSlider index={Param.Transpose} label="Transpose" scaleLabels="both" />
      </Box>
      <PanelFrame title="ALGORITHM" moduleId="algorithm" clipboard={{ kind: 'algorithm' }}>
        <ParamKnob index={Param.Feedback} label="FB" size={30} />
      </PanelFrame>
      <Box sx={{ display: 'flex', gap: 1 }} data-testid="wave-icons">
        {[...Object.keys(WAVE_ICON_POINTS), 'Unknown'].map((n) => <WaveIcon key={n} name={n} />)}
      </Box>
      <KnobModeSelector />
    </Box>
  );
}

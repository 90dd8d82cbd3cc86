import { Box } from '@mui/material';
import { ParamKnob } from '../widgets/ParamKnob.jsx';
import { ToggleSelect } from '../widgets/Selectors.jsx';
import { KnobModeSelector } from './Settings.jsx';
import { Param, opParamIndex } from '../model/params.js';

// Every control on one surface, for the page's browser tests (address "#widget-gallery").
export function WidgetGallery() {
  return (
    <Box sx={{ display: 'flex', gap: 2, flexWrap: 'wrap', p: 1 }} data-testid="widget-gallery">
      <ParamKnob index={opParamIndex(1, Param.OutputLevel)} label="OUT" />
      <ParamKnob index={opParamIndex(1, Param.Detune)} label="DET" />
      <ParamKnob index={Param.Transpose} label="TRPS" />
      <ParamKnob index={Param.MasterVolume} label="MASTER" />
      <ParamKnob index={Param.Algorithm} label="ALG" />
      <ParamKnob index={Param.PatchVolume} label="PATCH VOLUME" />
      <ToggleSelect index={Param.LfoWave} options={['Saw Up', 'Square', 'Triangle', 'S/Hold']} />
      <KnobModeSelector />
    </Box>
  );
}

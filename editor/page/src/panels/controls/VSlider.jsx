import { Box } from '@mui/material';
import { paramStore } from '../../stores/paramStore.js';
import { readout } from '../../model/readout.js';
import { ParamSlider } from '../../widgets/Selectors.jsx';
import { Module } from '../../learn/Module.jsx';
import { paramModuleId } from '../../learn/moduleIds.js';

// A learnable vertical parameter slider with its readout under it.
export function VSlider({ index, label = '', height = 92, width = 24, dim = false, moduleId }) {
  const v = paramStore((s) => s.values[index] ?? 0);
  const real = paramStore((s) => s.realValues[index]);
  const schema = paramStore((s) => s.metas[index]);
  const text = schema ? readout(index, v, real, schema).text : '';
  return (
    <Module id={moduleId ?? paramModuleId(index)}>
      <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', height, minWidth: width + 4, opacity: dim ? 0.45 : 1 }} data-testid={`vslider-${index}`}>
        <ParamSlider index={index} label={label} width={width} />
        <Box component="span" sx={{ font: '10px "Red Hat Mono", monospace', color: '#cfd8dc', mt: '9px', lineHeight: 1 }} data-testid={`vslider-readout-${index}`}>{text}</Box>
      </Box>
    </Module>
  );
}

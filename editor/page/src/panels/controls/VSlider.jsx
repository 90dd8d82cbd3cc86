import { paramStore } from '../../stores/paramStore.js';
import { readout } from '../../model/readout.js';
import { ParamSlider, sliderWidth } from '../../widgets/ParamSlider.jsx';
import { layoutStore } from '../../stores/layoutStore.js';
import { Module } from '../../learn/Module.jsx';
import { paramModuleId } from '../../learn/moduleIds.js';

// A learnable vertical parameter slider with its readout under it: the panels'
// strips are narrow, so no scale beside the rail and one readout only.
export function VSlider({ index, label = '', height = 92, width = 24, dim = false, moduleId }) {
  const v = paramStore((s) => s.values[index] ?? 0);
  const real = paramStore((s) => s.realValues[index]);
  const schema = paramStore((s) => s.metas[index]);
  const text = schema ? readout(index, v, real, schema).text : '';
  // The slider grows with the UI scale; its box must grow with it, or the
  // learn box drawn around the box would miss the rail.
  const uiScale = layoutStore((s) => s.uiScale);
  return (
    <Module id={moduleId ?? paramModuleId(index)}>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', height, minWidth: sliderWidth(width, uiScale) + 4, opacity: dim ? 0.65 : 1 }} data-testid={`vslider-${index}`}>
        <ParamSlider index={index} label={label} width={width} scaleLabels="none" showReadout={false} />
        <span style={{ font: '10px "Red Hat Mono", monospace', color: '#cfd8dc', marginTop: 9, lineHeight: 1 }} data-testid={`vslider-readout-${index}`}>{text}</span>
      </div>
    </Module>
  );
}

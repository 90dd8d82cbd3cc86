import { useState } from 'react';
import { Caption } from '../../widgets/Caption.jsx';
import { Module } from '../../learn/Module.jsx';
import { ModuleClipboard } from '../../widgets/ClipboardButtons.jsx';
import '../../widgets/controls.css';

// A titled box around a group of controls; with a clipboard kind it offers
// module copy and paste while the pointer is over it; `style` adds to the
// frame's own (plain elements, as the page shows a dozen of these at start).
export function PanelFrame({ title, helpKey, moduleId, clipboard, dense = false, children, style, testId }) {
  const [hover, setHover] = useState(false);
  return (
    <Module id={moduleId} kind="section">
      <div onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)} data-testid={testId ?? `panel-${moduleId}`}
        style={{ position: 'relative', border: '1px solid rgba(255,255,255,0.08)', borderRadius: '8px', background: 'rgba(37,37,37,0.55)', padding: dense ? '4px' : '6px', paddingTop: '2px', display: 'flex', flexDirection: 'column', minWidth: 0, ...style }}>
        {/* The copy and paste buttons float over the title's right end while shown, so a narrow panel keeps a one-line title row. */}
        <div className="qrvn-panel-title" style={{ position: 'relative', display: 'flex', alignItems: 'center', minHeight: 18 }}>
          <Caption text={title} helpKey={helpKey} sx={{ color: '#cfd8dc', letterSpacing: 1 }} />
          {clipboard && <ModuleClipboard kind={clipboard} visible={hover} testId={`clip-${clipboard}`} holdMs={1100} />}
        </div>
        <div style={{ flex: 1, display: 'flex', minHeight: 0, minWidth: 0 }}>{children}</div>
      </div>
    </Module>
  );
}

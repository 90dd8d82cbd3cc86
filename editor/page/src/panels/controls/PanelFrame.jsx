import { useState } from 'react';
import { Box } from '@mui/material';
import { Caption } from '../../widgets/Caption.jsx';
import { Module } from '../../learn/Module.jsx';
import { ModuleClipboard } from '../../widgets/ClipboardButtons.jsx';

// A titled box around a group of controls; with a clipboard kind it offers
// module copy and paste while the pointer is over it.
export function PanelFrame({ title, helpKey, moduleId, clipboard, dense = false, children, sx, testId }) {
  const [hover, setHover] = useState(false);
  return (
    <Module id={moduleId} kind="section">
      <Box onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)} data-testid={testId ?? `panel-${moduleId}`}
        sx={{ position: 'relative', border: '1px solid rgba(255,255,255,0.08)', borderRadius: 1, background: 'rgba(37,37,37,0.55)', p: dense ? 0.5 : 0.75, pt: 0.25, display: 'flex', flexDirection: 'column', minWidth: 0, ...sx }}>
        {/* The copy and paste buttons float over the title's right end while shown, so a narrow panel keeps a one-line title row. */}
        <Box sx={{ position: 'relative', display: 'flex', alignItems: 'center', minHeight: 18, '& > span': { whiteSpace: 'nowrap' }, '& > [data-testid^="clip-"]': { position: 'absolute', right: 0, top: 1, bgcolor: '#262a2e', borderRadius: '4px' } }}>
          <Caption text={title} helpKey={helpKey} sx={{ color: '#cfd8dc', letterSpacing: 1 }} />
          {clipboard && <ModuleClipboard kind={clipboard} visible={hover} testId={`clip-${clipboard}`} holdMs={1100} />}
        </Box>
        <Box sx={{ flex: 1, display: 'flex', minHeight: 0, minWidth: 0 }}>{children}</Box>
      </Box>
    </Module>
  );
}

import { createContext, useEffect, useRef, useState } from 'react';
import { Box } from '@mui/material';
import { ModuleClipboard } from './ClipboardButtons.jsx';

// The label height of the frame around a control, so captions line up.
export const LabelHeightContext = createContext(31);

const FADE_IN_MS = 350;

// A titled box around a group of controls. `clipboard` {kind, op} adds the
// module copy and paste buttons, shown a moment after the pointer enters.
export function PanelFrame({
  title, accentColor, stripColor, connected = [], frameAlpha, disabled = false, dense = false, bodyFill, labelHeight = 31,
  moduleId, clipboard, titlePlacement = 'top', children, sx,
}) {
  const [hover, setHover] = useState(false);
  const [showButtons, setShowButtons] = useState(false);
  const timer = useRef(null);
  useEffect(() => {
    clearTimeout(timer.current);
    if (hover) timer.current = setTimeout(() => setShowButtons(true), FADE_IN_MS);
    else setShowButtons(false);
    return () => clearTimeout(timer.current);
  }, [hover]);

  const sides = Array.isArray(connected) ? connected : [connected];
  const alpha = frameAlpha ?? (stripColor ? 0.1 : 0.08);
  const line = `1px solid rgba(255,255,255,${alpha})`;
  const pad = dense ? 0.5 : 1;
  const withButtons = clipboard && titlePlacement === 'top';
  return (
    <Box data-testid={moduleId ? `frame-${moduleId}` : 'panel-frame'} data-module-id={moduleId} data-module-kind="section"
      onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}
      sx={{
        position: 'relative', display: 'flex', flexDirection: 'column', borderRadius: 1, overflow: 'hidden',
        bgcolor: stripColor ? 'transparent' : bodyFill ?? 'background.paper',
        borderTop: sides.includes('top') ? 'none' : line, borderLeft: sides.includes('left') ? 'none' : line, borderRight: line, borderBottom: line,
        opacity: disabled ? 0.45 : 1, pointerEvents: disabled ? 'none' : 'auto', ...sx,
      }}>
      {title !== undefined && (
        <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', minHeight: stripColor ? 18 : 0, px: pad, pt: stripColor ? 0 : pad, bgcolor: stripColor, color: stripColor ? '#1a2126' : accentColor ?? 'text.secondary', fontSize: 10, fontWeight: 700, letterSpacing: 0.6 }}>
          <Box component="span" data-testid="panel-title">{title}</Box>
          {withButtons && (
            <Box sx={{ opacity: showButtons ? 1 : 0, visibility: showButtons ? 'visible' : 'hidden', transition: 'opacity 150ms' }} data-testid="panel-clipboard">
              <ModuleClipboard kind={clipboard.kind} op={clipboard.op} />
            </Box>
          )}
        </Box>
      )}
      <LabelHeightContext.Provider value={labelHeight}>
        <Box sx={{ p: pad, flex: 1, bgcolor: stripColor ? bodyFill : undefined }}>{children}</Box>
      </LabelHeightContext.Provider>
    </Box>
  );
}

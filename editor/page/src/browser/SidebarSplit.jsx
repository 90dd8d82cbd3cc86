// A sidebar and the rest of a row, with a sash between them that drags the
// sidebar's width (double click: back to the default). Laid out by CSS
// alone, so the two panes sit where they belong in the very frame they
// first show: a layout measured by a script after a frame (a resize
// observer) is not there on a page drawn seconds apart or not drawn at all.
import { useRef, useState } from 'react';
import { Box } from '@mui/material';
import { sanitizeSidebarWidth } from '../stores/uiPrefsStore.js';

export const SIDEBAR_DEFAULT_PX = 200;
const REST_MIN_PX = 240;
const SASH_PX = 8;
const SEPARATOR = 'rgba(128, 128, 128, 0.35)';
const SASH_HOVER = '#007fd4';

// width: the stored width; onWidth(width) once a drag ends or on a reset.
export function SidebarSplit({ width, onWidth, sidebar, children }) {
  const rowRef = useRef(null);
  const drag = useRef(null);
  const [dragged, setDragged] = useState(null);
  const shown = dragged ?? sanitizeSidebarWidth(width);

  // The widest the sidebar may be while the rest keeps its minimum.
  const widthAt = (clientX) => {
    const d = drag.current;
    const room = (rowRef.current?.clientWidth ?? Infinity) - REST_MIN_PX;
    return sanitizeSidebarWidth(Math.min(room, d.from + clientX - d.x));
  };
  const onPointerDown = (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, from: shown };
    setDragged(shown);
  };
  const onPointerMove = (e) => { if (drag.current) setDragged(widthAt(e.clientX)); };
  const onPointerUp = (e) => {
    if (!drag.current) return;
    const w = widthAt(e.clientX);
    drag.current = null;
    setDragged(null);
    onWidth(w);
  };

  return (
    <Box ref={rowRef} sx={{ display: 'flex', height: '100%', minWidth: 0, position: 'relative' }}>
      <Box sx={{ flex: `0 1 ${shown}px`, minWidth: 140, maxWidth: 480, height: '100%', overflow: 'hidden' }}>{sidebar}</Box>
      <Box sx={{ flex: '0 0 0px', position: 'relative', zIndex: 5 }}>
        <Box className="sash-vertical" role="separator" aria-orientation="vertical" aria-valuenow={shown}
          onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}
          onDoubleClick={() => onWidth(SIDEBAR_DEFAULT_PX)}
          sx={{ position: 'absolute', top: 0, bottom: 0, left: -SASH_PX / 2, width: SASH_PX, cursor: 'col-resize', touchAction: 'none',
            '&::after': { content: '""', position: 'absolute', top: 0, bottom: 0, left: SASH_PX / 2, width: '1px', background: SEPARATOR },
            '&:hover::after': { left: SASH_PX / 2 - 2, width: '4px', background: SASH_HOVER } }} />
      </Box>
      <Box sx={{ flex: '1 1 0px', minWidth: REST_MIN_PX, height: '100%', overflow: 'hidden' }}>{children}</Box>
    </Box>
  );
}

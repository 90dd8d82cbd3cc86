import { cloneElement, useEffect, useRef, useState } from 'react';
import { Tooltip } from '@mui/material';

// A tooltip for controls the page shows by the dozen (wave pictures, copy and
// paste buttons): the toolkit's tooltip costs each of them a controller and a
// second render when the page first renders, so it is mounted only once the
// pointer (or the keyboard's focus) first comes to the control, then opened
// and closed from here, anchored to the control. It takes the toolkit
// tooltip's props; the control is named by the title, as the toolkit does,
// unless it has a name of its own.

// Moving from one tip to the next soon after opens the next with
// `enterNextDelay`, as the toolkit's tips do.
const NEXT_WITHIN_MS = 800;
let lastClosedAt = -Infinity;

function withHandler(own, added) {
  return (e) => {
    own?.(e);
    added(e);
  };
}

export function LazyTooltip({ children, title, enterDelay = 100, enterNextDelay = 0, leaveDelay = 0, slotProps, ...rest }) {
  const [open, setOpen] = useState(null); // null until first asked
  const [anchor, setAnchor] = useState(null);
  const timer = useRef(0);
  useEffect(() => () => clearTimeout(timer.current), []);

  const show = (e) => {
    const el = e.currentTarget;
    clearTimeout(timer.current);
    const delay = performance.now() - lastClosedAt < NEXT_WITHIN_MS && enterNextDelay ? enterNextDelay : enterDelay;
    timer.current = setTimeout(() => { setAnchor(el); setOpen(true); }, delay);
  };
  const hide = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setOpen((was) => {
        if (was) lastClosedAt = performance.now();
        return was === null ? null : false;
      });
    }, leaveDelay);
  };
  const own = children.props;
  const named = typeof title === 'string' && own['aria-label'] === undefined ? { 'aria-label': title } : {};
  const control = cloneElement(children, {
    ...named,
    onMouseEnter: withHandler(own.onMouseEnter, show),
    onMouseLeave: withHandler(own.onMouseLeave, hide),
    onFocus: withHandler(own.onFocus, (e) => { if (e.currentTarget.matches(':focus-visible')) show(e); }),
    onBlur: withHandler(own.onBlur, hide),
  });
  return (
    <>
      {control}
      {open !== null && anchor && title !== '' && (
        <Tooltip open={open} title={title} {...rest} slotProps={{ ...slotProps, popper: { ...slotProps?.popper, anchorEl: anchor } }}>
          <span hidden />
        </Tooltip>
      )}
    </>
  );
}

import { useRef } from 'react';

// Whether a menu, popover or dialog has been open: one that never was renders
// nothing, yet a closed MUI Modal still runs all its hooks on every render of
// its owner (a page has dozens of them, help popovers on every caption).
// Mounted from its first opening on, and kept, so that it closes with its
// transition as before.
export function useOpenedOnce(open) {
  const opened = useRef(false);
  if (open) opened.current = true;
  return opened.current;
}

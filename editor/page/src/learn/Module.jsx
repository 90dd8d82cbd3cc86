import { useLayoutEffect, useRef } from 'react';
import { moduleRegistry } from './midiLearnStore.js';

// Wraps a control under a module identifier without adding a box of its own.
export function Module({ id, kind = 'param', children }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    if (!id) return undefined;
    moduleRegistry.getState().register(id, ref.current, kind);
    return () => moduleRegistry.getState().unregister(id);
  }, [id, kind]);
  return <div ref={ref} data-module-id={id} style={{ display: 'contents' }}>{children}</div>;
}

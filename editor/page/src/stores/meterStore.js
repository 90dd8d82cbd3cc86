import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';

// A value that is already shown changes nothing: its listeners (the meter's
// canvas, the wheels) are not woken for it.
export const meterStore = create(subscribeWithSelector((set, get) => ({
  levels: {},
  updateMeter: (tag, value) => {
    const levels = get().levels;
    if (levels[tag] === value) return;
    set({ levels: { ...levels, [tag]: value } });
  },
})));

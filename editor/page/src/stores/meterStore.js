import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';

export const meterStore = create(subscribeWithSelector((set, get) => ({
  levels: {},
  updateMeter: (tag, value) => set({ levels: { ...get().levels, [tag]: value } }),
})));

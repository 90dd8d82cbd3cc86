import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { displayMeta, toNormalized, toReal } from '../model/params.js';
import { hostBridge } from '../bridge/hostBridge.js';

const realOf = (meta, index, v) => (meta ? toReal(v, meta.min, meta.max, displayMeta(index)) : undefined);

export const paramStore = create(subscribeWithSelector((set, get) => ({
  metas: {},
  values: {},
  realValues: {},
  isInitialized: false,
  lastChangeSource: 'host',

  registerParams(entries) {
    const metas = {};
    const values = {};
    const realValues = {};
    entries.forEach((entry, i) => {
      const index = i;
      const min = Number(entry?.min) || 0;
      const max = Number(entry?.max);
      const def = Number(entry?.default) || 0;
      metas[index] = { ...entry, min, max: Number.isFinite(max) ? max : 1, default: def };
      values[index] = toNormalized(def, min, metas[index].max, displayMeta(index));
      realValues[index] = def;
    });
    set({ metas, values, realValues, isInitialized: true, lastChangeSource: 'host' });
  },

  setFromHost(index, v) {
    const meta = get().metas[index];
    const patch = { values: { ...get().values, [index]: v }, lastChangeSource: 'host' };
    if (meta) patch.realValues = { ...get().realValues, [index]: realOf(meta, index, v) };
    set(patch);
  },

  setManyFromHost(map) {
    const values = { ...get().values };
    const realValues = { ...get().realValues };
    for (const [k, v] of Object.entries(map)) {
      const index = Number(k);
      values[index] = v;
      const meta = get().metas[index];
      if (meta) realValues[index] = realOf(meta, index, v);
    }
    set({ values, realValues, lastChangeSource: 'host' });
  },

  // Real values move the controls too: the initial state carries every
  // parameter only as a real value, so a value the host, a restore, a preset
  // or MIDI set before the page loaded is what each control draws.
  setRealValueFromHost(index, r) {
    get().setManyRealValuesFromHost({ [index]: r });
  },
  setManyRealValuesFromHost(map) {
    const { metas } = get();
    const values = { ...get().values };
    const realValues = { ...get().realValues };
    for (const [k, r] of Object.entries(map)) {
      const index = Number(k);
      realValues[index] = r;
      const meta = metas[index];
      if (meta && Number.isFinite(r)) values[index] = toNormalized(r, meta.min, meta.max, displayMeta(index));
    }
    set({ values, realValues, lastChangeSource: 'host' });
  },

  setFromUI(index, v, source = 'user') {
    const meta = get().metas[index];
    const patch = { values: { ...get().values, [index]: v }, lastChangeSource: source };
    if (meta) patch.realValues = { ...get().realValues, [index]: realOf(meta, index, v) };
    set(patch);
    hostBridge.setParamValue(index, v);
  },
  setFromUIRaw(index, v, source = 'user') {
    get().setFromUI(index, v, source);
  },
  beginGesture: (index) => hostBridge.beginParamChange(index),
  endGesture: (index) => hostBridge.endParamChange(index),
})));

// One complete click-change: begin, value, end.
export function writeGesture(index, v) {
  const s = paramStore.getState();
  s.beginGesture(index);
  s.setFromUI(index, v);
  s.endGesture(index);
}

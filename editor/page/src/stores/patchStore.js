import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { paramStore } from './paramStore.js';
import { TRACKED } from '../model/params.js';

export function currentTrackedValues() {
  const { values } = paramStore.getState();
  const out = {};
  for (const i of TRACKED) if (values[i] !== undefined) out[i] = values[i];
  return out;
}

const fromFileRef = (ref) => {
  const patch = { name: String(ref?.name ?? ''), path: ref?.path ?? null };
  if (ref?.isBuiltin) patch.isBuiltin = true;
  if (ref?.isExternal) patch.isExternal = true;
  return patch;
};

export const patchStore = create(subscribeWithSelector((set) => ({
  patch: { name: 'Init', path: null },
  loadedPatchParams: {},
  isLoadingPreset: false,
  patchNavCursor: -1,
  setLoadingPreset: (flag) => set({ isLoadingPreset: !!flag }),
  savePatchAs(name) {
    const trimmed = String(name ?? '').trim();
    if (!trimmed) return;
    set({ patch: { name: trimmed, path: null }, loadedPatchParams: currentTrackedValues() });
  },
  markPatchSaved: (ref) => set({ patch: fromFileRef(ref), loadedPatchParams: currentTrackedValues() }),
  markPatchLoaded: (ref) => set({ patch: fromFileRef(ref), loadedPatchParams: currentTrackedValues() }),
  setPatchNavCursor: (n) => set({ patchNavCursor: Math.trunc(n) }),
})));

export const takeBaseline = () => patchStore.setState({ loadedPatchParams: currentTrackedValues() });
export const replacePatchAndBaseline = (patch, loadedPatchParams) =>
  patchStore.setState({ patch, loadedPatchParams });

// The single voice's dirty mark.
export function isVoiceDirty(patchState = patchStore.getState(), values = paramStore.getState().values) {
  if (patchState.isLoadingPreset) return false;
  const base = patchState.loadedPatchParams;
  if (!base || Object.keys(base).length === 0) return false;
  for (const i of TRACKED) {
    if (Math.abs((base[i] ?? 0) - (values[i] ?? 0)) > 0.000001) return true;
  }
  return false;
}

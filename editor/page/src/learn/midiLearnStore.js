// MIDI learn on the page: the plug-in holds the assignments and captures
// controllers; this store mirrors its state and sends the requests.
import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { hostBridge } from '../bridge/hostBridge.js';
import { extensionHandlers } from '../bridge/incoming.js';

const send = (obj) => hostBridge.sendMidiLearnRequest(obj);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function sanitizeAssignments(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj)) {
    if (/^\d+$/.test(k) && Number.isInteger(v) && v >= 0 && v <= 127) out[Number(k)] = v;
  }
  return out;
}

export function isValidLearnState(s) {
  return isObj(s) && typeof s.active === 'boolean' &&
    (s.selectedParamIdx === null || typeof s.selectedParamIdx === 'number') &&
    isObj(s.assignments) && Object.values(s.assignments).every((v) => typeof v === 'number');
}

export function isValidActionResult(r) {
  return isObj(r) && ['save', 'load', 'setDefault'].includes(r.op) && ['ok', 'error', 'cancel'].includes(r.status) &&
    (r.message === undefined || typeof r.message === 'string') && (r.filePath === undefined || typeof r.filePath === 'string');
}

export const midiLearnStore = create(subscribeWithSelector((set, get) => ({
  active: false,
  selectedParamIdx: null,
  assignments: {},
  lastResult: null,
  open() { set({ active: true }); send({ op: 'setActive', active: true }); },
  close() { set({ active: false, selectedParamIdx: null }); send({ op: 'setActive', active: false }); },
  selectTarget(target) {
    const next = target === null || target === get().selectedParamIdx ? null : target;
    set({ selectedParamIdx: next });
    send({ op: 'selectTarget', paramIdx: next });
  },
  assignTarget(target, cc) {
    const c = Math.min(127, Math.max(0, Math.round(cc)));
    set({ assignments: { ...get().assignments, [target]: c }, selectedParamIdx: null });
    send({ op: 'assign', paramIdx: target, cc: c });
  },
  clearTarget(target) { send({ op: 'clearTarget', paramIdx: target }); },
  clearAll() { send({ op: 'clearAll' }); },
  save() { send({ op: 'save' }); },
  load() { send({ op: 'load' }); },
  setAsDefault() { send({ op: 'setDefault' }); },
  applyHostState(s) {
    if (!isValidLearnState(s)) return;
    set({ active: s.active, selectedParamIdx: s.selectedParamIdx, assignments: sanitizeAssignments(s.assignments) });
  },
  applyActionResult(r) { if (isValidActionResult(r)) set({ lastResult: r }); },
})));

extensionHandlers.midiLearnState = (s) => midiLearnStore.getState().applyHostState(s);
extensionHandlers.midiLearnActionResult = (r) => midiLearnStore.getState().applyActionResult(r);

// Learnable controls declare themselves here; the overlay draws a box per entry.
export const moduleRegistry = create((set, get) => ({
  entries: {},
  revision: 0,
  register(id, element, kind = 'param') {
    const old = get().entries[id];
    if (old && old.element === element && old.kind === kind) return;
    set({ entries: { ...get().entries, [id]: { element, kind } }, revision: get().revision + 1 });
  },
  unregister(id) {
    if (!(id in get().entries)) return;
    const entries = { ...get().entries };
    delete entries[id];
    set({ entries, revision: get().revision + 1 });
  },
}));

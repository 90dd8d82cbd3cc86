import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';

export const INIT_VOICE = Object.freeze({ name: 'Init', path: 'builtin:init', isBuiltin: true });

const text = (v) => (typeof v === 'string' ? v : '');
const arr = (v) => (Array.isArray(v) ? v : []);

export const libraryStore = create(subscribeWithSelector((set, get) => ({
  hasReceivedHostState: false,
  performanceGeneration: '0',
  performanceParts: [],
  performanceCommon: null,
  performanceEditableParameters: [],
  performanceActive: false,
  performanceName: '',
  performanceDormant: false,
  performanceDormantName: '',
  performancePath: '',
  performanceDirty: false,
  performanceMultiTimbral: true,
  performanceSolo: -1,
  polyphony: 16,
  performanceOverCapacity: false,
  hardwareVmemReceived: false,
  hardwarePmemReceived: false,
  hardwareBasicChannel: 16,
  hardwareOutPort: '',
  hardwareInPort: '',
  hardwareMode: 'unknown',
  hardwareMasterTune: null,
  presetRoot: '',
  voices: [INIT_VOICE],
  performances: [],
  accessError: false,

  setFromHost(msg) {
    const m = msg && typeof msg === 'object' ? msg : {};
    const next = {};
    if ('voices' in m) {
      next.presetRoot = text(m.presetRoot);
      next.voices = [...arr(m.voices).filter((e) => e?.path !== 'builtin:init'), INIT_VOICE];
      next.performances = arr(m.performances);
      next.accessError = m.accessError === true;
    }
    const active = m.performanceActive === true;
    next.hasReceivedHostState = true;
    next.performanceGeneration = m.performanceGeneration !== undefined ? String(m.performanceGeneration) : '0';
    next.performanceActive = active;
    next.performanceParts = active ? arr(m.performanceParts) : [];
    next.performanceCommon = active && m.performanceCommon && typeof m.performanceCommon === 'object' ? m.performanceCommon : null;
    next.performanceEditableParameters = active ? arr(m.performanceEditableParameters) : [];
    next.performanceSolo = active && Number.isInteger(m.performanceSolo) ? m.performanceSolo : -1;
    next.performanceName = text(m.performanceName).trim();
    next.performanceDormantName = text(m.performanceDormantName).trim();
    next.performanceDormant = !active && m.performanceDormant === true;
    next.performancePath = text(m.performancePath);
    next.performanceDirty = m.performanceDirty === true;
    next.performanceMultiTimbral = m.performanceMultiTimbral === undefined ? true : m.performanceMultiTimbral === true;
    next.polyphony = Number.isFinite(m.polyphony) ? m.polyphony : 8;
    next.performanceOverCapacity = active && m.performanceOverCapacity === true;
    next.hardwareVmemReceived = m.hardwareVmemReceived === true;
    next.hardwarePmemReceived = m.hardwarePmemReceived === true;
    next.hardwareBasicChannel = Number.isFinite(m.hardwareBasicChannel) ? m.hardwareBasicChannel : 16;
    next.hardwareOutPort = text(m.hardwareOutPort);
    next.hardwareInPort = text(m.hardwareInPort);
    next.hardwareMode = typeof m.hardwareMode === 'string' ? m.hardwareMode : 'unknown';
    next.hardwareMasterTune = m.hardwareMasterTune ?? null;
    set(next);
  },

  setEntryTags(kind, path, tags) {
    const key = kind === 'performance' ? 'performances' : 'voices';
    const list = get()[key];
    const at = list.findIndex((e) => e.path === path);
    if (at < 0) return;
    const entry = { ...list[at] };
    if (tags === null) delete entry.tags;
    else entry.tags = tags;
    const copy = list.slice();
    copy[at] = entry;
    set({ [key]: copy });
  },
})));

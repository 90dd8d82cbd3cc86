// Oscilloscope state on the page: HOLD, the throttled readout, the frame
// listeners and the ScopeConfig that asks the plug-in for frames.
import { create } from 'zustand';
import { hostBridge, hasHostBridge } from '../bridge/hostBridge.js';
import { extensionHandlers } from '../bridge/incoming.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { decodeScopeFrame, sanitizeScopePrefs } from './frame.js';

export const scopeFreezeStore = create((set, get) => ({
  frozen: false,
  setFrozen: (f) => set({ frozen: !!f }),
  toggleFrozen: () => set({ frozen: !get().frozen }),
}));

export const scopeReadoutStore = create(() => ({ freqHz: 0, peak: 0, status: 0, windowSeconds: 0 }));

const listeners = new Set();
export function addFrameListener(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

const round = (v, step) => Math.round(v / step) * step;
let lastReadout = -Infinity;
let pendingReadout = null;
let readoutTimer = 0;
function applyReadout(frame) {
  lastReadout = performance.now();
  const next = { freqHz: round(frame.freqHz, 0.01), peak: round(frame.peak, 0.001), status: frame.status, windowSeconds: round(frame.windowSeconds, 0.0001) };
  const cur = scopeReadoutStore.getState();
  if (Object.keys(next).some((k) => next[k] !== cur[k])) scopeReadoutStore.setState(next);
}
function updateReadout(frame) {
  const wait = 100 - (performance.now() - lastReadout);
  if (wait <= 0) { applyReadout(frame); return; }
  pendingReadout = frame;
  if (!readoutTimer) {
    readoutTimer = setTimeout(() => {
      readoutTimer = 0;
      if (pendingReadout) applyReadout(pendingReadout);
      pendingReadout = null;
    }, wait);
  }
}

export function receiveScopeFrame(bytes) {
  const frame = decodeScopeFrame(bytes);
  if (!frame || scopeFreezeStore.getState().frozen) return;
  for (const fn of listeners) fn(frame);
  updateReadout(frame);
}
extensionHandlers.scopeFrame = receiveScopeFrame;

export const scopePrefs = () => sanitizeScopePrefs(uiPrefsStore.getState().scope);

// The canvas's presence is counted by the renderers that exist.
const canvasStore = create(() => ({ shown: 0 }));
export const markCanvas = (delta) => canvasStore.setState((s) => ({ shown: s.shown + delta }));

// The plug-in starts without capturing, so the first inactive config need not be sent.
let lastSent = JSON.stringify({ active: false, mode: 'wave', source: 'pre', cycles: 2, envSeconds: 2 });
function syncConfig() {
  if (!hasHostBridge()) return;
  const p = scopePrefs();
  const active = canvasStore.getState().shown > 0 && p.view === 'scope' && !scopeFreezeStore.getState().frozen;
  const text = JSON.stringify({ active, mode: p.mode, source: p.source, cycles: p.cycles, envSeconds: p.envSeconds });
  if (text === lastSent) return;
  lastSent = text;
  hostBridge.sendScopeConfig(JSON.parse(text));
}
uiPrefsStore.subscribe((s) => s.scope, syncConfig);
scopeFreezeStore.subscribe(syncConfig);
canvasStore.subscribe(syncConfig);

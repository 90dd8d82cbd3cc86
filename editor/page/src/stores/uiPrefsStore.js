import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { hostBridge, hasHostBridge } from '../bridge/hostBridge.js';
import { sanitizeScopePrefs } from '../scope/frame.js';

export const LOCAL_KEY = 'quorvane.ui-prefs.dev';
export const KNOB_MODES = ['jump', 'pickup', 'scaling'];
const RECENT_MAX = 30;

export const sanitizeKnobMode = (m) => (KNOB_MODES.includes(m) ? m : 'scaling');
export const sanitizeSidebarWidth = (w) =>
  typeof w === 'number' && Number.isFinite(w) ? Math.min(480, Math.max(140, Math.round(w))) : 200;
export function sanitizePaths(list, max = Infinity) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const p of list) {
    if (typeof p !== 'string' || p === '' || out.includes(p)) continue;
    out.push(p);
    if (out.length >= max) break;
  }
  return out;
}
const sanitizeScope = sanitizeScopePrefs;

function browserLang() {
  const langs = typeof navigator !== 'undefined' ? navigator.languages ?? [navigator.language] : [];
  return langs.some((l) => typeof l === 'string' && l.startsWith('ja')) ? 'ja' : 'en';
}

export function defaultPrefs() {
  return {
    lang: browserLang(),
    knobMode: 'scaling',
    performanceHardwareOpen: false,
    presetMenuPinned: false,
    presetBrowserSidebarWidth: 200,
    favoriteVoices: [],
    favoritePerformances: [],
    recentVoices: [],
    recentPerformances: [],
    scope: sanitizeScopePrefs({}),
  };
}

// Each key of a parsed object, sanitised; keys absent or invalid are left out.
export function sanitizePrefs(obj) {
  const out = {};
  if (!obj || typeof obj !== 'object') return out;
  if (obj.lang === 'en' || obj.lang === 'ja') out.lang = obj.lang;
  if ('knobMode' in obj) out.knobMode = sanitizeKnobMode(obj.knobMode);
  for (const k of ['performanceHardwareOpen', 'presetMenuPinned']) if (typeof obj[k] === 'boolean') out[k] = obj[k];
  if ('presetBrowserSidebarWidth' in obj) out.presetBrowserSidebarWidth = sanitizeSidebarWidth(obj.presetBrowserSidebarWidth);
  for (const k of ['favoriteVoices', 'favoritePerformances']) if (k in obj) out[k] = sanitizePaths(obj[k]);
  for (const k of ['recentVoices', 'recentPerformances']) if (k in obj) out[k] = sanitizePaths(obj[k], RECENT_MAX);
  if ('scope' in obj) out.scope = sanitizeScope(obj.scope);
  return out;
}

function readLocal() {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(LOCAL_KEY));
    if (parsed && (parsed.lang === 'en' || parsed.lang === 'ja')) return { ...defaultPrefs(), ...sanitizePrefs(parsed) };
  } catch { /* no storage: defaults */ }
  return defaultPrefs();
}

const PREF_KEYS = Object.keys(defaultPrefs());
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export const uiPrefsStore = create(subscribeWithSelector((set, get) => {
  const persist = (key) => {
    if (hasHostBridge()) {
      hostBridge.sendUIPrefs(JSON.stringify({ [key]: get()[key] }));
      return;
    }
    try {
      const whole = {};
      for (const k of PREF_KEYS) whole[k] = get()[k];
      window.localStorage.setItem(LOCAL_KEY, JSON.stringify(whole));
    } catch { /* write errors are ignored */ }
  };
  // Keys the user changed on this page. The plug-in sends its stored
  // preferences once the page has started; on a busy machine they can come
  // after the user's first change, which the plug-in has already saved, so
  // that change must not be undone on screen by the older text.
  const changedHere = new Set();
  const change = (key, value) => {
    if (same(get()[key], value)) return;
    changedHere.add(key);
    set({ [key]: value });
    persist(key);
  };
  // A list changed by one entry: shown at once, and sent as that one change,
  // which the plug-in merges into the file as it is then (another editor may
  // have changed the list meanwhile) and answers with the merged whole. The
  // key is not marked as changed here, so that answer, and what other
  // editors save later, take its place.
  const editList = (key, value, edit) => {
    if (same(get()[key], value)) return;
    set({ [key]: value });
    if (hasHostBridge()) hostBridge.sendUIPrefs(JSON.stringify({ listEdits: [{ key, ...edit }] }));
    else persist(key);
  };
  const favKey = (kind) => (kind === 'performance' ? 'favoritePerformances' : 'favoriteVoices');
  const recentKey = (kind) => (kind === 'performance' ? 'recentPerformances' : 'recentVoices');

  return {
    ...(typeof window !== 'undefined' && !hasHostBridge() ? readLocal() : defaultPrefs()),
    setLang: (lang) => { if (lang === 'en' || lang === 'ja') change('lang', lang); },
    setKnobMode: (mode) => change('knobMode', sanitizeKnobMode(mode)),
    setPerformanceHardwareOpen: (f) => change('performanceHardwareOpen', !!f),
    setPresetMenuPinned: (f) => change('presetMenuPinned', !!f),
    setPresetBrowserSidebarWidth: (w) => change('presetBrowserSidebarWidth', sanitizeSidebarWidth(w)),
    toggleFavorite(kind, path) {
      if (!path) return;
      const key = favKey(kind);
      const list = get()[key];
      if (list.includes(path)) editList(key, list.filter((p) => p !== path), { remove: path });
      else editList(key, [...list, path], { add: path });
    },
    setFavorites: (kind, paths) => change(favKey(kind), sanitizePaths(paths)),
    pushRecentPreset(kind, path) {
      if (typeof path !== 'string' || !path) return;
      const key = recentKey(kind);
      const list = get()[key];
      if (list[0] === path) return;
      editList(key, [path, ...list.filter((p) => p !== path)].slice(0, RECENT_MAX), { front: path, limit: RECENT_MAX });
    },
    setScopePrefs: (partial) => change('scope', sanitizeScope({ ...get().scope, ...partial })),
    hydrateFromHost(text) {
      let parsed;
      try {
        parsed = JSON.parse(text);
      } catch {
        console.warn('[uiPrefsStore] failed to parse host prefs JSON');
        return;
      }
      const clean = sanitizePrefs(parsed);
      const changed = {};
      for (const [k, v] of Object.entries(clean)) if (!changedHere.has(k) && !same(get()[k], v)) changed[k] = v;
      if (Object.keys(changed).length) set(changed);
    },
  };
}));

// The preset browser's store: what is shown and chosen, the restore point
// taken when it opened, the navigation scope the plug-in's preset steps
// follow, and the copy of this state that the plug-in keeps for the page.
import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from './libraryStore.js';
import { patchStore, isVoiceDirty, replacePatchAndBaseline } from './patchStore.js';
import { paramStore } from './paramStore.js';
import { uiPrefsStore } from './uiPrefsStore.js';
import {
  decorateAndSort, defaultFilter, filterIsActive, filterList, scopeLabel, normalizeTags, sanitizeFilter,
} from '../model/presetLibrary.js';

export const SCOPE_DELAY_MS = 300;
export const KINDS = ['voice', 'performance'];

export const currentKind = () => (libraryStore.getState().performanceActive ? 'performance' : 'voice');
const action = (obj) => hostBridge.requestPresetAction(obj);

export function currentPresetPath(kind) {
  if (kind === 'performance') return libraryStore.getState().performancePath || null;
  return patchStore.getState().patch.path ?? null;
}

// Decorated lists, rebuilt only when the library's lists change.
const cache = { voices: null, performances: null, voiceList: [], performanceList: [] };
export function decoratedList(kind) {
  const lib = libraryStore.getState();
  if (kind === 'performance') {
    if (cache.performances !== lib.performances) {
      cache.performances = lib.performances;
      cache.performanceList = decorateAndSort(lib.performances);
    }
    return cache.performanceList;
  }
  if (cache.voices !== lib.voices) {
    cache.voices = lib.voices;
    cache.voiceList = decorateAndSort(lib.voices);
  }
  return cache.voiceList;
}

export function favoritesAndRecents(kind) {
  const p = uiPrefsStore.getState();
  return kind === 'performance'
    ? { favorites: p.favoritePerformances, recents: p.recentPerformances }
    : { favorites: p.favoriteVoices, recents: p.recentVoices };
}

export function computeScope(kind, filter) {
  if (!filterIsActive(filter)) return null;
  const { favorites, recents } = favoritesAndRecents(kind);
  return { label: scopeLabel(filter), paths: filterList(decoratedList(kind), filter, favorites, recents).map((d) => d.path) };
}

export const sameScope = (a, b) => (a === null || b === null
  ? a === b
  : a.label === b.label && a.paths.length === b.paths.length && a.paths.every((p, i) => p === b.paths[i]));

// Replace-and-restart debouncer with now, extend, flush and cancel.
export function makeDebouncer(delayMs, send) {
  let timer = null;
  let pending;
  const fire = () => { timer = null; const v = pending; pending = undefined; send(v); };
  return {
    queue(v) { pending = v; if (timer) clearTimeout(timer); timer = setTimeout(fire, delayMs); },
    now(v) { this.cancel(); send(v); },
    extend() { if (timer) { clearTimeout(timer); timer = setTimeout(fire, delayMs); } },
    flush() { if (timer) { clearTimeout(timer); fire(); } },
    cancel() { if (timer) clearTimeout(timer); timer = null; pending = undefined; },
    get pending() { return timer !== null; },
  };
}

const scopeSenders = Object.fromEntries(KINDS.map((kind) => [kind, makeDebouncer(SCOPE_DELAY_MS, (scope) =>
  action({ operation: 'setNavScope', kind, paths: scope ? scope.paths : null }))]));

const noUntagged = (filters) => ({
  voice: filters.voice.untagged ? { ...filters.voice, untagged: false } : filters.voice,
  performance: filters.performance.untagged ? { ...filters.performance, untagged: false } : filters.performance,
});

export const presetBrowserStore = create(subscribeWithSelector((set, get) => ({
  open: false,
  filters: { voice: defaultFilter(), performance: defaultFilter() },
  selectedPath: null,
  stickyPath: null,
  tagEdit: false,
  restorePoint: null,
  auditioned: false,
  navScopes: { voice: null, performance: null },

  openBrowser() {
    if (get().open) return;
    action({ operation: 'captureSnapshot' });
    action({ operation: 'refreshLibrary', includeTags: true });
    const lib = libraryStore.getState();
    let restorePoint;
    if (lib.performanceActive) {
      restorePoint = { kind: 'performance', bank: null, name: lib.performanceName || 'Performance', path: lib.performancePath || null, dirty: lib.performanceDirty };
    } else {
      const ps = patchStore.getState();
      restorePoint = {
        kind: 'voice', bank: { patch: ps.patch, loadedPatchParams: ps.loadedPatchParams },
        name: ps.patch.name, path: ps.patch.path ?? null, dirty: isVoiceDirty(),
      };
    }
    set({
      open: true, filters: noUntagged(get().filters), selectedPath: restorePoint.path, stickyPath: null,
      tagEdit: false, auditioned: false, restorePoint,
    });
  },

  closeBrowser() {
    if (!get().open) return;
    for (const k of KINDS) scopeSenders[k].flush();
    action({ operation: 'discardSnapshot' });
    set({ open: false, filters: noUntagged(get().filters), restorePoint: null, auditioned: false, tagEdit: false, stickyPath: null });
  },

  confirmAndClose() {
    if (!get().open) return;
    const kind = currentKind();
    uiPrefsStore.getState().pushRecentPreset(kind, currentPresetPath(kind));
    get().closeBrowser();
  },

  toggleBrowser() { if (get().open) get().closeBrowser(); else get().openBrowser(); },

  setFilter(partial) {
    const kind = currentKind();
    const s = get();
    const next = { ...s.filters[kind], ...partial };
    if (partial.untagged === true) next.tags = [];
    if (Array.isArray(partial.tags) && partial.tags.length) next.untagged = false;
    const onlyQuery = Object.keys(partial).every((k) => k === 'query');
    const scope = computeScope(kind, next);
    const filters = { ...s.filters, [kind]: next };
    if (sameScope(scope, s.navScopes[kind])) {
      set({ filters });
      if (onlyQuery) scopeSenders[kind].extend(); else scopeSenders[kind].flush();
      return;
    }
    set({ filters, navScopes: { ...s.navScopes, [kind]: scope } });
    if (onlyQuery) scopeSenders[kind].queue(scope); else scopeSenders[kind].now(scope);
  },

  resetFilter() {
    const kind = currentKind();
    set({ filters: { ...get().filters, [kind]: defaultFilter() } });
    get().syncNavScope(kind);
  },

  syncNavScope(kind = currentKind()) {
    const s = get();
    const scope = computeScope(kind, s.filters[kind]);
    if (sameScope(scope, s.navScopes[kind])) { scopeSenders[kind].flush(); return; }
    set({ navScopes: { ...s.navScopes, [kind]: scope } });
    scopeSenders[kind].now(scope);
  },

  select(path) {
    const s = get();
    if (path === s.selectedPath) return;
    set({ selectedPath: path, stickyPath: s.stickyPath === path ? path : null });
  },

  loadPreset(path) {
    const kind = currentKind();
    patchStore.getState().setLoadingPreset(true);
    get().syncNavScope(kind);
    action({ operation: kind === 'performance' ? 'loadPerformance' : 'loadVoice', path });
    const s = get();
    set({ selectedPath: path, stickyPath: s.stickyPath === path ? path : null, auditioned: true });
  },

  restore() {
    const rp = get().restorePoint;
    if (!rp) return;
    patchStore.getState().setLoadingPreset(true);
    action({ operation: 'restoreSnapshot' });
    const patch = { auditioned: false };
    if (currentKind() === rp.kind) patch.selectedPath = rp.path;
    set(patch);
  },

  openLibraryFolder() { action({ operation: 'openLibraryFolder' }); },

  setTagEdit(flag) {
    const on = !!flag;
    if (on === get().tagEdit) return;
    if (on) { set({ tagEdit: true }); return; }
    const kind = currentKind();
    const filters = get().filters;
    set({ tagEdit: false, stickyPath: null, filters: { ...filters, [kind]: { ...filters[kind], untagged: false } } });
    get().syncNavScope(kind);
  },

  toggleTag(path, tag) {
    const d = decoratedList(currentKind()).find((e) => e.path === path);
    if (!d || !d.isEditable) return;
    get().setTags(path, d.tags.includes(tag) ? d.tags.filter((t) => t !== tag) : [...d.tags, tag]);
  },

  setTags(path, tags) {
    const kind = currentKind();
    const d = decoratedList(kind).find((e) => e.path === path);
    if (!d || !d.isEditable) return;
    const clean = normalizeTags(tags);
    libraryStore.getState().setEntryTags(kind, path, clean);
    action({ operation: 'setTags', kind, path, tags: clean });
    set({ selectedPath: path, stickyPath: path });
  },

  clearNavScope(kind) {
    const s = get();
    if (!s.navScopes[kind]) return;
    set({ navScopes: { ...s.navScopes, [kind]: null } });
    scopeSenders[kind].now(null);
  },
})));

// A scope from the plug-in's copy: a label and at least one text path.
function sanitizeScope(scope) {
  if (!scope || typeof scope !== 'object' || typeof scope.label !== 'string' || !Array.isArray(scope.paths)) return null;
  const paths = scope.paths.filter((p) => typeof p === 'string');
  return paths.length ? { label: scope.label, paths } : null;
}

function sanitizeRestorePoint(rp) {
  if (!rp || typeof rp !== 'object' || (rp.kind !== 'voice' && rp.kind !== 'performance') || typeof rp.name !== 'string') return null;
  if (rp.kind === 'voice' && (!rp.bank || typeof rp.bank !== 'object')) return null;
  return {
    kind: rp.kind, bank: rp.kind === 'voice' ? rp.bank : null, name: rp.name,
    path: typeof rp.path === 'string' ? rp.path : null, dirty: rp.dirty === true,
  };
}

let applyingPersisted = false;

export function applyPersistedState(state) {
  if (!state || typeof state !== 'object' || Array.isArray(state)) return;
  const open = state.open === true;
  const filters = state.filters && typeof state.filters === 'object' ? state.filters : {};
  const scopes = state.navScopes && typeof state.navScopes === 'object' ? state.navScopes : {};
  const navScopes = { voice: sanitizeScope(scopes.voice), performance: sanitizeScope(scopes.performance) };
  applyingPersisted = true;
  try {
    presetBrowserStore.setState({
      open,
      filters: { voice: sanitizeFilter(filters.voice), performance: sanitizeFilter(filters.performance) },
      navScopes,
      tagEdit: open && state.tagEdit === true,
      auditioned: open && state.auditioned === true,
      restorePoint: open ? sanitizeRestorePoint(state.restorePoint) : null,
      selectedPath: currentPresetPath(currentKind()),
      stickyPath: null,
    });
  } finally {
    applyingPersisted = false;
  }
  for (const k of KINDS) scopeSenders[k].now(navScopes[k]);
}

const persistedOf = (s) => ({
  open: s.open, filters: s.filters, navScopes: s.navScopes, tagEdit: s.tagEdit, restorePoint: s.restorePoint, auditioned: s.auditioned,
});
const withoutQueries = (filters) => JSON.stringify(KINDS.map((k) => ({ ...filters[k], query: '' })));

let persistence = null;
// The plug-in keeps the browser state so that reopening the editor restores it.
export function startBrowserPersistence() {
  if (persistence) return;
  const sender = makeDebouncer(SCOPE_DELAY_MS, () =>
    action({ operation: 'setBrowserState', state: persistedOf(presetBrowserStore.getState()) }));
  persistence = presetBrowserStore.subscribe((s, prev) => {
    if (applyingPersisted) return;
    const keys = ['open', 'tagEdit', 'restorePoint', 'auditioned', 'filters', 'navScopes'];
    if (keys.every((k) => s[k] === prev[k])) return;
    // Typing a query also moves the scope; both wait for the typing to pause.
    const onlyQueries = keys.every((k) => k === 'filters' || k === 'navScopes' || s[k] === prev[k])
      && withoutQueries(s.filters) === withoutQueries(prev.filters);
    if (onlyQueries) sender.queue(); else sender.now();
  });
}

// A new mode shows the new kind's current preset.
libraryStore.subscribe((s) => s.performanceActive, (active) => {
  if (!presetBrowserStore.getState().open) return;
  presetBrowserStore.setState({ selectedPath: currentPresetPath(active ? 'performance' : 'voice'), stickyPath: null });
});

// The browser's part of the reply handling; true when the reply was handled.
export function handleBrowserReply(reply) {
  switch (reply.operation) {
    case 'browserState':
      applyPersistedState(reply.state);
      return true;
    case 'setTags':
      if (reply.status === 'ok') {
        if (typeof reply.path === 'string' && Array.isArray(reply.tags)) {
          libraryStore.getState().setEntryTags(reply.presetKind === 'performance' ? 'performance' : 'voice', reply.path, normalizeTags(reply.tags));
        }
        return true;
      }
      if (reply.status === 'error') {
        action({ operation: 'refreshLibrary', includeTags: true });
        return false;
      }
      return true;
    case 'restoreSnapshot': {
      if (reply.status !== 'ok') return false;
      const map = {};
      for (const [k, v] of Object.entries(reply.values && typeof reply.values === 'object' ? reply.values : {})) {
        if (/^\d+$/.test(k) && typeof v === 'number' && Number.isFinite(v)) map[Number(k)] = v;
      }
      if (Object.keys(map).length) paramStore.getState().setManyFromHost(map);
      const rp = presetBrowserStore.getState().restorePoint;
      if (reply.presetKind !== 'performance' && rp?.bank?.patch) replacePatchAndBaseline(rp.bank.patch, rp.bank.loadedPatchParams ?? {});
      patchStore.getState().setLoadingPreset(false);
      return true;
    }
    default:
      return false;
  }
}

// Restore is offered once something was auditioned or another preset is loaded.
export function restoreEnabled(s = presetBrowserStore.getState(), kind = currentKind(), current = currentPresetPath(kind)) {
  const rp = s.restorePoint;
  return !!rp && rp.kind === kind && (s.auditioned || current !== rp.path);
}

import { describe, test, expect, vi, beforeEach, afterEach } from 'vitest';
import { hostBridge } from '../../src/bridge/hostBridge.js';
import { libraryStore } from '../../src/stores/libraryStore.js';
import { patchStore } from '../../src/stores/patchStore.js';
import { uiPrefsStore } from '../../src/stores/uiPrefsStore.js';
import {
  presetBrowserStore, applyPersistedState, handleBrowserReply, restoreEnabled, startBrowserPersistence,
} from '../../src/stores/presetBrowserStore.js';
import { defaultFilter } from '../../src/model/presetLibrary.js';

const VOICES = [
  { name: 'BS_Deep', path: 'Mine/BS_Deep.qvv' },
  { name: 'Plain', path: 'Mine/Plain.qvv' },
  { name: 'Lead A', path: 'Leads/Lead A.qvv', isFactory: true },
  { name: 'Roll', path: 'Leads/Roll.qvv', isFactory: true, isReadOnly: true },
];
let sent;
const scopesSent = () => sent.filter((m) => m.operation === 'setNavScope');
const store = () => presetBrowserStore.getState();
const initial = presetBrowserStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  vi.spyOn(hostBridge, 'requestPresetAction').mockImplementation((o) => sent.push(JSON.parse(JSON.stringify(o))));
  presetBrowserStore.setState({ ...initial, filters: { voice: defaultFilter(), performance: defaultFilter() }, navScopes: { voice: null, performance: null } }, true);
  libraryStore.getState().setFromHost({ voices: VOICES, performances: [] });
  patchStore.setState({ patch: { name: 'Plain', path: 'Mine/Plain.qvv' }, loadedPatchParams: {}, isLoadingPreset: false });
  uiPrefsStore.setState({ recentVoices: [], favoriteVoices: [] });
});
afterEach(() => { vi.clearAllTimers(); vi.useRealTimers(); vi.restoreAllMocks(); });

describe('opening, closing and auditioning', () => {
  test('open posts the snapshot and a tagged refresh, and selects the loaded voice; Restore waits for an audition', () => {
    presetBrowserStore.setState({ filters: { voice: { ...defaultFilter(), untagged: true }, performance: defaultFilter() } });
    store().openBrowser();
    store().openBrowser();
    expect(sent).toEqual([{ operation: 'captureSnapshot' }, { operation: 'refreshLibrary', includeTags: true }]);
    expect(store()).toMatchObject({ open: true, selectedPath: 'Mine/Plain.qvv', auditioned: false });
    expect(store().filters.voice.untagged).toBe(false);
    expect(store().restorePoint).toMatchObject({ kind: 'voice', name: 'Plain', path: 'Mine/Plain.qvv', dirty: false });
    expect(restoreEnabled()).toBe(false);
    store().loadPreset('Leads/Lead A.qvv');
    expect(sent.at(-1)).toEqual({ operation: 'loadVoice', path: 'Leads/Lead A.qvv' });
    expect(patchStore.getState().isLoadingPreset).toBe(true);
    expect(restoreEnabled()).toBe(true);
  });

  test.each([
    ['Escape (close) keeps the audition and records nothing', 'closeBrowser', []],
    ['Enter (confirm) records the loaded preset as recent', 'confirmAndClose', ['Leads/Lead A.qvv']],
  ])('%s', (_, how, recents) => {
    store().openBrowser();
    store().loadPreset('Leads/Lead A.qvv');
    patchStore.setState({ patch: { name: 'Lead A', path: 'Leads/Lead A.qvv' } });
    sent = [];
    store()[how]();
    expect(sent).toEqual([{ operation: 'discardSnapshot' }]);
    expect(uiPrefsStore.getState().recentVoices).toEqual(recents);
    expect(store()).toMatchObject({ open: false, restorePoint: null, auditioned: false });
  });

  test('restore posts restoreSnapshot; its reply puts back values, patch and baseline', () => {
    patchStore.setState({ loadedPatchParams: { 3: 0.25 } });
    store().openBrowser();
    store().loadPreset('Leads/Lead A.qvv');
    store().restore();
    expect(sent.at(-1)).toEqual({ operation: 'restoreSnapshot' });
    expect(store().selectedPath).toBe('Mine/Plain.qvv');
    patchStore.setState({ patch: { name: 'Lead A', path: 'Leads/Lead A.qvv' }, loadedPatchParams: {} });
    expect(handleBrowserReply({ operation: 'restoreSnapshot', status: 'ok', presetKind: 'voice', values: { 3: 0.25, x: 1 } })).toBe(true);
    expect(patchStore.getState()).toMatchObject({ patch: { name: 'Plain', path: 'Mine/Plain.qvv' }, loadedPatchParams: { 3: 0.25 }, isLoadingPreset: false });
  });
});

describe('navigation scope', () => {
  test('five quick letters send one setNavScope 300 ms after the last', () => {
    for (const q of ['d', 'de', 'dee', 'deep', 'deep ']) { store().setFilter({ query: q }); vi.advanceTimersByTime(100); }
    expect(scopesSent()).toEqual([]);
    vi.advanceTimersByTime(199);
    expect(scopesSent()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(scopesSent()).toEqual([{ operation: 'setNavScope', kind: 'voice', paths: ['Mine/BS_Deep.qvv'] }]);
  });

  test('a tag sends at once; clearing every filter sends null; an unchanged scope sends nothing', () => {
    store().setFilter({ tags: ['Bass'] });
    expect(scopesSent()).toEqual([{ operation: 'setNavScope', kind: 'voice', paths: ['Mine/BS_Deep.qvv'] }]);
    expect(store().navScopes.voice).toEqual({ label: 'Bass', paths: ['Mine/BS_Deep.qvv'] });
    store().setFilter({ untagged: false });
    expect(scopesSent().length).toBe(1);
    store().resetFilter();
    expect(scopesSent().at(-1)).toEqual({ operation: 'setNavScope', kind: 'voice', paths: null });
  });

  test('untagged clears tags and tags turn untagged off', () => {
    store().setFilter({ tags: ['Bass'] });
    store().setFilter({ untagged: true });
    expect(store().filters.voice).toMatchObject({ tags: [], untagged: true });
    store().setFilter({ tags: ['Lead'] });
    expect(store().filters.voice).toMatchObject({ tags: ['Lead'], untagged: false });
  });
});

describe('tags', () => {
  test('editing the tags of a filtered entry keeps it sticky; read-only and built-in entries are ignored', () => {
    store().setFilter({ tags: ['Bass'] });
    store().setTagEdit(true);
    store().toggleTag('Mine/BS_Deep.qvv', 'Bass');
    expect(sent.at(-1)).toEqual({ operation: 'setTags', kind: 'voice', path: 'Mine/BS_Deep.qvv', tags: [] });
    expect(libraryStore.getState().voices.find((v) => v.path === 'Mine/BS_Deep.qvv').tags).toEqual([]);
    expect(store()).toMatchObject({ selectedPath: 'Mine/BS_Deep.qvv', stickyPath: 'Mine/BS_Deep.qvv' });
    store().select('Mine/Plain.qvv');
    expect(store().stickyPath).toBeNull();
    const n = sent.length;
    store().toggleTag('Leads/Roll.qvv', 'Lead');
    store().toggleTag('builtin:init', 'Lead');
    expect(sent.length).toBe(n);
  });

  test('a failed tag save asks for the tags again and passes the reply on', () => {
    expect(handleBrowserReply({ operation: 'setTags', status: 'error', message: 'x' })).toBe(false);
    expect(sent).toEqual([{ operation: 'refreshLibrary', includeTags: true }]);
    expect(handleBrowserReply({ operation: 'setTags', status: 'ok', path: 'Mine/Plain.qvv', tags: ['Lead', 'Bass'] })).toBe(true);
    expect(libraryStore.getState().voices.find((v) => v.path === 'Mine/Plain.qvv').tags).toEqual(['Bass', 'Lead']);
  });
});

describe('the plug-in keeps the browser state', () => {
  test('a state with open false keeps filters and scopes but drops tag editing and the restore point; scopes go out at once', () => {
    handleBrowserReply({ operation: 'browserState', state: {
      open: false, tagEdit: true, auditioned: true,
      filters: { voice: { query: 'x', tags: ['Lead'], source: { kind: 'favorites' } }, performance: 7 },
      navScopes: { voice: { label: 'Lead', paths: ['Leads/Lead A.qvv', 4] }, performance: { label: 'x', paths: [] } },
      restorePoint: { kind: 'voice', name: 'a', bank: {} },
    } });
    expect(store()).toMatchObject({ open: false, tagEdit: false, auditioned: false, restorePoint: null, selectedPath: 'Mine/Plain.qvv' });
    expect(store().filters.voice).toEqual({ source: { kind: 'favorites' }, query: 'x', tags: ['Lead'], untagged: false });
    expect(store().navScopes).toEqual({ voice: { label: 'Lead', paths: ['Leads/Lead A.qvv'] }, performance: null });
    expect(scopesSent()).toEqual([
      { operation: 'setNavScope', kind: 'voice', paths: ['Leads/Lead A.qvv'] },
      { operation: 'setNavScope', kind: 'performance', paths: null },
    ]);
  });

  test.each([null, 'x', [1]])('a state %j is ignored', (state) => {
    applyPersistedState(state);
    expect(sent).toEqual([]);
  });

  test('changes are sent at once, query typing after 300 ms, a selection never', () => {
    startBrowserPersistence();
    const states = () => sent.filter((m) => m.operation === 'setBrowserState');
    store().select('Leads/Lead A.qvv');
    expect(states()).toEqual([]);
    store().setTagEdit(true);
    expect(states().length).toBe(1);
    store().setFilter({ query: 'le' });
    expect(states().length).toBe(1);
    vi.advanceTimersByTime(300);
    expect(states().length).toBe(2);
    expect(states()[1].state).toMatchObject({ open: false, tagEdit: true, filters: { voice: { query: 'le' } } });
  });
});

import { test, expect } from 'vitest';
import { uiPrefsStore } from '../../src/stores/uiPrefsStore.js';

test("the plug-in's stored preferences arriving late do not undo what the user changed meanwhile", () => {
  const s = uiPrefsStore.getState();
  s.setLang(s.lang === 'ja' ? 'en' : 'ja');
  const chosen = uiPrefsStore.getState().lang;
  s.hydrateFromHost(JSON.stringify({ lang: chosen === 'ja' ? 'en' : 'ja', knobMode: 'jump', presetBrowserSidebarWidth: 1000 }));
  const now = uiPrefsStore.getState();
  expect(now.lang).toBe(chosen);
  // Keys the user left alone take the plug-in's values, sanitised.
  expect(now.knobMode).toBe('jump');
  expect(now.presetBrowserSidebarWidth).toBe(480);
});

test('a favourite or a recent preset goes to the plug-in as one change, and the merged list it answers is shown', () => {
  const sent = [];
  globalThis.window = { chrome: { webview: { postMessage: (o) => sent.push(o) } } };
  const payloads = () => sent.map((m) => JSON.parse(Buffer.from(m.data, 'base64').toString('utf8')));
  try {
    const s = uiPrefsStore.getState();
    s.hydrateFromHost(JSON.stringify({ favoriteVoices: ['A.qvv'], recentPerformances: [] }));
    s.toggleFavorite('voice', 'B.qvv');
    expect(uiPrefsStore.getState().favoriteVoices).toEqual(['A.qvv', 'B.qvv']);
    // Another editor added C meanwhile: the plug-in's merged list replaces the guess.
    s.hydrateFromHost(JSON.stringify({ favoriteVoices: ['A.qvv', 'C.qvv', 'B.qvv'] }));
    expect(uiPrefsStore.getState().favoriteVoices).toEqual(['A.qvv', 'C.qvv', 'B.qvv']);
    s.toggleFavorite('voice', 'A.qvv');
    s.pushRecentPreset('performance', 'P.qvp');
    expect(payloads()).toEqual([
      { listEdits: [{ key: 'favoriteVoices', add: 'B.qvv' }] },
      { listEdits: [{ key: 'favoriteVoices', remove: 'A.qvv' }] },
      { listEdits: [{ key: 'recentPerformances', front: 'P.qvp', limit: 30 }] },
    ]);
  } finally {
    delete globalThis.window;
  }
});

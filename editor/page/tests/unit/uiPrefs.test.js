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

import { useCallback } from 'react';
import { TEXTS } from './texts.js';
import { HELP, helpTableOf } from './help.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { voiceParam } from '../model/params.js';

export function translateIn(lang, key, params) {
  const table = TEXTS[lang] ?? TEXTS.en;
  const text = table[key] ?? TEXTS.en[key] ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (m, name) => (params[name] === undefined ? m : String(params[name])));
}

export const translate = (key, params) => translateIn(uiPrefsStore.getState().lang, key, params);

export function useTranslate() {
  const lang = uiPrefsStore((s) => s.lang);
  return useCallback((key, params) => translateIn(lang, key, params), [lang]);
}

// Help by help key or parameter index; a missing Japanese entry falls back to English.
export function helpFor(keyOrIndex, lang) {
  let table;
  let key = keyOrIndex;
  if (typeof keyOrIndex === 'number') {
    const row = voiceParam(keyOrIndex);
    if (!row) return undefined;
    table = helpTableOf(row);
    key = row.id;
  } else {
    table = 'keys';
  }
  if (!Object.hasOwn(HELP.en[table], key)) return undefined;
  const own = HELP[lang]?.[table];
  return own && Object.hasOwn(own, key) ? own[key] : HELP.en[table][key];
}

// Help mark-up: **bold** and `code`; empty pairs dropped. Returns segments, never HTML.
export function parseHelpMarkup(text) {
  const out = [];
  const re = /\*\*(.*?)\*\*|`(.*?)`/g;
  let last = 0;
  let m;
  while ((m = re.exec(text)) !== null) {
    if (m.index > last) out.push({ kind: 'text', text: text.slice(last, m.index) });
    const inner = m[1] ?? m[2];
    if (inner) out.push({ kind: m[1] !== undefined ? 'bold' : 'code', text: inner });
    last = re.lastIndex;
  }
  if (last < text.length) out.push({ kind: 'text', text: text.slice(last) });
  return out;
}

// The page's texts in English and Japanese. Panels that bring texts of their
// own keep them in their own files and join them here, one line each.
import { TEXTS_EN } from './texts-en.js';
import { TEXTS_JA } from './texts-ja.js';
import { PANEL_TEXTS } from './texts-panels.js';
import { LIBRARY_TEXTS } from './texts-library.js';

export const TEXTS = {
  en: { ...TEXTS_EN },
  ja: { ...TEXTS_JA },
};
for (const lang of ['en', 'ja']) TEXTS[lang] = { ...PANEL_TEXTS[lang], ...TEXTS[lang] };
for (const [lang, table] of Object.entries(LIBRARY_TEXTS)) TEXTS[lang] = { ...table, ...TEXTS[lang] };

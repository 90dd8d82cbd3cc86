// The page's texts in English and Japanese.
import { TEXTS_EN } from './texts-en.js';
import { TEXTS_JA } from './texts-ja.js';

export const TEXTS = {
  en: { ...TEXTS_EN },
  ja: { ...TEXTS_JA },
};

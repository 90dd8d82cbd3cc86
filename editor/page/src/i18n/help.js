// Help texts by language: one table for the operator parameters (shared by
// all four operators), one for the common parameters and one by help key.
import { HELP_EN } from './help-en.js';
import { HELP_JA } from './help-ja.js';

export const HELP = { en: HELP_EN, ja: HELP_JA };

// The table and identifier that hold the help of a parameter row.
export const helpTableOf = (row) => (row.index < 76 ? 'op' : 'common');

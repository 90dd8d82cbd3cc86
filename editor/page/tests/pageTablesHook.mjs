// For node's test runner: page sources import the plug-in's tables as
// 'virtual:qrvn-page-tables', which the Vite build resolves; this hook gives
// node the same module from the file QRVN_PAGE_TABLES names.
// Use: node --import ./tests/pageTablesHook.mjs --test ...
import { register } from 'node:module';

register('./pageTablesLoader.mjs', import.meta.url);

// Module hooks registered by pageTablesHook.mjs.
import { readFileSync } from 'node:fs';

const ID = 'virtual:qrvn-page-tables';
const URL_ = 'qrvn-page-tables:tables';

export async function resolve(specifier, context, next) {
  if (specifier === ID) return { url: URL_, shortCircuit: true };
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (url !== URL_) return next(url, context);
  const file = process.env.QRVN_PAGE_TABLES ?? '';
  if (file === '') throw new Error('QRVN_PAGE_TABLES names no file: the CMake build writes the page tables');
  return { format: 'module', shortCircuit: true, source: `export default ${JSON.stringify(JSON.parse(readFileSync(file, 'utf8')))};` };
}

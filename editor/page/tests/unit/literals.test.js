// Every text the page shows comes from the language tables; the only literals
// left in the sources are the names, units and panel labels that read the same
// in both languages (tests/keptTexts.js). A new English literal fails here.
import { describe, test, expect } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { parse } from '@babel/parser';
import { TEXTS_EN } from '../../src/i18n/texts-en.js';
import { KEPT_TEXTS, KEPT_PATTERNS, ENGLISH_ONLY_FILES } from '../keptTexts.js';

const SRC = join(import.meta.dirname, '../../src');
const sources = (dir) => readdirSync(dir).flatMap((name) => {
  const path = join(dir, name);
  if (statSync(path).isDirectory()) return sources(path);
  return /\.jsx?$/.test(name) ? [path] : [];
});
const FILES = sources(SRC).map((f) => relative(SRC, f).split('\\').join('/'))
  .filter((f) => !f.startsWith('i18n/') && f !== 'testHooks.js' && !ENGLISH_ONLY_FILES.includes(f));

// Attributes whose value a person reads or hears.
const SHOWN_PROPS = new Set(['title', 'label', 'aria-label', 'placeholder', 'text', 'tooltip', 'emptyText', 'alt', 'helperText', 'copyLabel', 'pasteLabel']);
const HOLE = '\u0000';
const words = (s) => /[A-Za-z]{2,}/.test(s);
const isKept = (s) => KEPT_TEXTS.has(s) || KEPT_PATTERNS.some((re) => re.test(s));

// The table's English texts of more than one word with their placeholders as
// holes, to find a keyed text written out by hand. One-word texts ("Chord",
// "Note") are names elsewhere too; where they are shown the JSX rule finds them.
const KEYED = new Map(Object.entries(TEXTS_EN).filter(([, v]) => /\S\s+\S/.test(v)).map(([k, v]) => [v.replace(/\{\w+\}/g, HOLE), k]));

function walk(node, visit, parent = null) {
  if (!node || typeof node.type !== 'string') return;
  visit(node, parent);
  for (const [k, v] of Object.entries(node)) {
    if (k === 'loc' || k === 'start' || k === 'end') continue;
    if (Array.isArray(v)) v.forEach((c) => walk(c, visit, node));
    else if (v && typeof v === 'object') walk(v, visit, node);
  }
}

// The strings an expression shows as they are: itself, either branch of a
// choice, the pieces of a template or a sum. Arguments of calls (translation
// keys), objects (styles) and nested elements (visited on their own) are not.
function shownParts(e) {
  if (!e) return [];
  switch (e.type) {
    case 'StringLiteral': return [e.value];
    case 'TemplateLiteral': return [...e.quasis.map((q) => q.value.cooked), ...e.expressions.flatMap(shownParts)];
    case 'ConditionalExpression': return [...shownParts(e.consequent), ...shownParts(e.alternate)];
    case 'LogicalExpression': return shownParts(e.right);
    case 'BinaryExpression': return e.operator === '+' ? [...shownParts(e.left), ...shownParts(e.right)] : [];
    default: return [];
  }
}

// [line, text, where] for each text shown in JSX that is not kept, and every keyed text written out anywhere.
export function findLiterals(source) {
  const ast = parse(source, { sourceType: 'module', plugins: ['jsx'] });
  const shown = [];
  const keyed = [];
  const staticText = (n) => (n.type === 'StringLiteral' ? n.value
    : n.type === 'TemplateLiteral' ? n.quasis.map((q) => q.value.cooked).join(HOLE) : null);
  walk(ast.program, (n, parent) => {
    const text = staticText(n);
    if (text !== null && KEYED.has(text)) keyed.push([n.loc.start.line, text, KEYED.get(text)]);
    if (n.type === 'JSXText') {
      const t = n.value.replace(/\s+/g, ' ').trim();
      if (words(t)) shown.push([n.loc.start.line, t, 'text']);
    }
    if (n.type === 'JSXAttribute' && SHOWN_PROPS.has(n.name.name) && n.value) {
      const v = n.value.type === 'JSXExpressionContainer' ? n.value.expression : n.value;
      for (const p of shownParts(v)) if (words(p)) shown.push([n.loc.start.line, p.trim(), n.name.name]);
    }
    if (n.type === 'JSXExpressionContainer' && (parent?.type === 'JSXElement' || parent?.type === 'JSXFragment')) {
      for (const p of shownParts(n.expression)) if (words(p)) shown.push([n.loc.start.line, p.trim(), 'child']);
    }
  });
  return { shown: shown.filter(([, t]) => !isKept(t)), keyed };
}

describe('texts in the page sources', () => {
  test.each(FILES)('%s shows no text that is not in the language tables', (file) => {
    const { shown, keyed } = findLiterals(readFileSync(join(SRC, file), 'utf8'));
    expect(keyed.map(([line, , key]) => `${file}:${line} writes out the text of '${key}'`)).toEqual([]);
    expect(shown.map(([line, text, where]) => `${file}:${line} ${where} ${JSON.stringify(text)}`)).toEqual([]);
  });

  test.each([
    ['<Button>Send to TX81Z</Button>', 1, 0],
    ["<Tooltip title=\"MIDI ports for the TX81Z\"><b /></Tooltip>", 1, 1],
    ['<Box>{`Not enough I slots from ${a} for ${b} distinct voices.`}</Box>', 3, 1],
    ["const x = `Sent the ${t} table to ${p}.`;", 0, 1],
    ["<Box aria-label={`Reset ${slot}`} />", 1, 0],
    ["<Box>{cond ? 'Edit…' : 'Empty…'}</Box>", 0, 0],
    ["<Button>{t('dialogClose')}</Button>", 0, 0],
    ['<Box sx={{ fontFamily: "Red Hat Mono" }} data-testid="x-y" />', 0, 0],
  ])('the check finds literals in %s', (code, shown, keyed) => {
    const found = findLiterals(code);
    expect(found.shown.length).toBe(shown);
    expect(found.keyed.length).toBe(keyed);
  });
});

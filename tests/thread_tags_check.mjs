// Every function whose declaration is tagged QRVN_UI checks its thread: its
// body starts with QRVN_CHECK_UI(), the kit's AssertUiThread() or the
// Checked(...) accessor of a part that checks for it. A test of the source
// tree, so a new UI-only call without its check fails the tests instead of
// running on unnoticed from the audio thread of a Debug or sanitizer build.
//
//   node tests/thread_tags_check.mjs <source root> [--fix]
//
// --fix inserts QRVN_CHECK_UI(); at the start of each body that lacks a check.
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] ?? '.');
const fix = process.argv.includes('--fix');
const folders = ['kit', 'platform', 'plugin', 'editor', 'library', 'presets', 'tx81z', 'formats', 'app', 'tools'];
const kChecks = [/^QRVN_CHECK_UI\(\)/, /^AssertUiThread\(\)/, /\bChecked\(/];

function sourceFiles(dir) {
  const out = [];
  if (!fs.existsSync(dir)) return out;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.(h|cpp)$/.test(entry.name)) out.push(full);
  }
  return out;
}

// The text with comments, string and character literals blanked (lengths
// and line breaks kept), so positions stay those of the file.
function blank(text) {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    const n = text[i + 1];
    if (c === '/' && n === '/') {
      const end = text.indexOf('\n', i);
      const stop = end < 0 ? text.length : end;
      out += ' '.repeat(stop - i);
      i = stop;
    } else if (c === '/' && n === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (c === 'R' && n === '"') {
      const open = text.indexOf('(', i);
      const delim = text.slice(i + 2, open);
      const end = text.indexOf(`)${delim}"`, open);
      const stop = end < 0 ? text.length : end + delim.length + 2;
      out += '""' + text.slice(i + 2, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (c === '"' || (c === "'" && !/[0-9a-fA-F]/.test(text[i - 1] ?? ''))) {
      let j = i + 1;
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      out += c + ' '.repeat(Math.max(0, j - i - 1)) + (j < text.length ? c : '');
      i = j + 1;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}

function matching(text, at, open, close) {
  let depth = 0;
  for (let i = at; i < text.length; ++i) {
    if (text[i] === open) depth += 1;
    else if (text[i] === close && --depth === 0) return i;
  }
  return -1;
}

// After a parameter list's ')': the body's '{', or -1 for a declaration
// (';'), a pure, deleted or defaulted function.
function bodyAfter(text, closeParen) {
  for (let i = closeParen + 1; i < text.length; ++i) {
    const c = text[i];
    if (c === '{') return i;
    if (c === ';' || c === '=') return -1;
    if (c === ':' && text[i + 1] !== ':' && text[i - 1] !== ':') {
      // A constructor's initialiser list: its braces and parentheses are
      // skipped up to the body.
      for (let j = i + 1; j < text.length; ++j) {
        if (text[j] === '(') j = matching(text, j, '(', ')');
        else if (text[j] === '{') {
          // A member's braced initialiser follows its name; the body follows
          // the last initialiser's ')' or '}'.
          const before = text.slice(0, j).trimEnd().slice(-1);
          if (!/[\w>]/.test(before)) return j;
          j = matching(text, j, '{', '}');
        } else if (text[j] === ';') return -1;
      }
    }
  }
  return -1;
}

function lineOf(text, at) {
  return text.slice(0, at).split('\n').length;
}

// The innermost class or struct whose body holds position at.
function enclosingClass(text, at) {
  const stack = [];
  const re = /\b(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;{]*)?\{|[{}]/g;
  let m;
  while ((m = re.exec(text)) && m.index < at) {
    if (m[0] === '{') stack.push(null);
    else if (m[0] === '}') stack.pop();
    else stack.push(m[2]);
  }
  for (let i = stack.length - 1; i >= 0; --i) if (stack[i]) return stack[i];
  return null;
}

const files = folders.flatMap((f) => sourceFiles(path.join(root, f)));
const sources = new Map(files.map((f) => [f, fs.readFileSync(f, 'utf8')]));
const blanked = new Map([...sources].map(([f, t]) => [f, blank(t)]));

const missing = []; // {file, at (body '{'), what}
const unfound = [];
let tagged = 0;

function checkBody(file, brace, what) {
  const text = blanked.get(file);
  const first = text.slice(brace + 1).trimStart();
  const statement = first.slice(0, Math.max(0, first.indexOf(';')) + 1);
  if (kChecks.some((re) => re.test(statement))) return;
  missing.push({ file, at: brace, what });
}

for (const [file, text] of blanked) {
  if (!file.endsWith('.h') || file.endsWith(path.join('kit', 'thread_tags.h'))) continue;
  const re = /\bQRVN_UI\b(?!_)/g;
  let m;
  while ((m = re.exec(text))) {
    const paren = text.indexOf('(', m.index);
    const head = text.slice(m.index, paren);
    if (/[;{}]/.test(head)) continue;
    const name = head.match(/(~?[A-Za-z_]\w*)\s*$/)?.[1];
    const closeParen = matching(text, paren, '(', ')');
    if (!name || closeParen < 0) continue;
    const tail = text.slice(closeParen + 1, closeParen + 200);
    if (/^[^;{]*=\s*(0|delete|default)\s*;/.test(tail)) continue;
    tagged += 1;
    const cls = enclosingClass(text, m.index);
    const what = `${cls ? cls + '::' : ''}${name} (${path.relative(root, file)}:${lineOf(text, m.index)})`;
    const inlineBody = bodyAfter(text, closeParen);
    if (inlineBody >= 0) {
      checkBody(file, inlineBody, what);
      continue;
    }
    // Defined elsewhere: Class::Name( followed by a body, in any source.
    const defRe = new RegExp(`\\b${cls ?? ''}::${name.replace('~', '~\\s*')}\\s*\\(`, 'g');
    let found = false;
    for (const [other, otherText] of blanked) {
      let d;
      defRe.lastIndex = 0;
      while ((d = defRe.exec(otherText))) {
        const open = otherText.indexOf('(', d.index);
        const close = matching(otherText, open, '(', ')');
        const body = bodyAfter(otherText, close);
        if (body < 0) {
          // Defaulted where it is defined: nothing of ours runs.
          if (/^[^;{]*=\s*default\s*;/.test(otherText.slice(close + 1, close + 200))) found = true;
          continue;
        }
        found = true;
        checkBody(other, body, what);
      }
    }
    if (!found) unfound.push(what);
  }
}

if (fix) {
  // From the end of each file, so earlier positions stay valid.
  const byFile = new Map();
  for (const x of missing) byFile.set(x.file, [...(byFile.get(x.file) ?? []), x.at]);
  for (const [file, positions] of byFile) {
    let text = sources.get(file);
    for (const at of [...new Set(positions)].sort((a, b) => b - a)) {
      const lineEnd = text.indexOf('\n', at);
      const rest = text.slice(at + 1, lineEnd);
      if (rest.trim() === '') {
        const indent = (text.slice(text.lastIndexOf('\n', at) + 1).match(/^\s*/)[0]) + '  ';
        text = `${text.slice(0, at + 1)}\n${indent}QRVN_CHECK_UI();${text.slice(at + 1)}`;
      } else {
        text = `${text.slice(0, at + 1)} QRVN_CHECK_UI();${text.slice(at + 1)}`;
      }
    }
    fs.writeFileSync(file, text);
  }
}

console.log(`${tagged} UI-only functions tagged; ${tagged - missing.length - unfound.length} check their thread`);
if (missing.length || unfound.length) {
  for (const x of missing) console.log(`no thread check at the start of ${x.what}`);
  for (const w of unfound) console.log(`no definition found for ${w}`);
  if (!fix) process.exit(1);
}

// Everything the preset bar and the browser show, computed from the flat
// library lists: sources, tags, order, filters, counts, trees, navigation.
// Pure functions; nothing here talks to the plug-in.

export const TAGS = Object.freeze([
  ['Bass', '1'], ['Bowed String', '2'], ['Brass & Poly', '3'], ['Keyboard', '4'], ['Lead', '5'],
  ['Mallet & Bell', '6'], ['Pad & Strings', '7'], ['Plucked String', '8'], ['SE & Percussions', '9'],
  ['Seq & Arp', '0'], ['Woodwinds', '-'],
].map(([name, key]) => Object.freeze({ name, key })));
export const TAG_NAMES = Object.freeze(TAGS.map((t) => t.name));
export const tagForKey = (key) => TAGS.find((t) => t.key === key)?.name ?? null;
export const RECENT_MAX = 30;
export const QUERY_MAX = 200;

export function normalizeTags(tags) {
  if (!Array.isArray(tags)) return [];
  const set = new Set(tags.filter((t) => typeof t === 'string'));
  return TAG_NAMES.filter((t) => set.has(t));
}

const FOLDER_TAGS = {
  Bass: ['bass'],
  'Bowed String': ['bowed string', 'bowed strings'],
  'Brass & Poly': ['brass & poly', 'brass & wind', 'brass'],
  Keyboard: ['keyboard', 'keys', 'organ', 'piano'],
  Lead: ['lead', 'leads'],
  'Mallet & Bell': ['mallet & bell', 'bells'],
  'Pad & Strings': ['pad & strings', 'pads'],
  'Plucked String': ['plucked string', 'plucked strings', 'plucks', 'guitar'],
  'SE & Percussions': ['se & percussions', 'se & perc', 'fx', 'drums & perc', 'percussion'],
  'Seq & Arp': ['seq & arp', 'sequence'],
  Woodwinds: ['woodwinds', 'woodwind'],
};
const PREFIX_TAGS = {
  Bass: ['BAS', 'BS'],
  'Bowed String': ['STR'],
  'Brass & Poly': ['BRS', 'SYN'],
  Keyboard: ['KY', 'ELP', 'EP', 'ORG', 'OR'],
  Lead: ['LD', 'LED'],
  'Mallet & Bell': ['BEL', 'BL'],
  'Pad & Strings': ['PAD', 'PD', 'VO'],
  'Plucked String': ['PLK', 'GT'],
  'SE & Percussions': ['FX', 'SFX', 'PRC', 'DR'],
  'Seq & Arp': ['ARP', 'AR', 'SEQ'],
  Woodwinds: ['WW'],
};
const invert = (table) => {
  const out = new Map();
  for (const [tag, names] of Object.entries(table)) for (const n of names) out.set(n, tag);
  return out;
};
const FOLDER_MAP = invert(FOLDER_TAGS);
const PREFIX_MAP = invert(PREFIX_TAGS);

const stripDash = (s) => (s.startsWith('- ') ? s.slice(2) : s);
export const folderTag = (name) => FOLDER_MAP.get(stripDash(String(name)).trim().toLowerCase()) ?? null;

// "BS_Deep" -> { prefix: "BS_", rest: "Deep", tag: "Bass" }; no known prefix -> prefix "".
export function splitPrefix(name) {
  const m = /^([A-Za-z]{2,3})([ _])/.exec(name);
  const tag = m ? PREFIX_MAP.get(m[1].toUpperCase()) : undefined;
  if (!tag) return { prefix: '', rest: name, tag: null };
  return { prefix: m[1] + m[2], rest: name.slice(m[0].length), tag };
}

export const pathSegments = (path) => String(path ?? '').split(/[/\\]/).filter((s) => s !== '');
const folderSegments = (path) => pathSegments(path).slice(0, -1);

export const FACTORY_SOURCE = Object.freeze({ kind: 'factory', key: 'factory', label: 'Factory', root: [] });
export const USER_SOURCE = Object.freeze({ kind: 'user', key: 'user', label: 'User', root: [] });
const SOURCE_ORDER = { factory: 0, artist: 1, user: 2 };

export function sourceOf(entry) {
  if (entry.isBuiltin) return FACTORY_SOURCE;
  if (!entry.isFactory) return USER_SOURCE;
  const first = folderSegments(entry.path)[0];
  if (first && first.startsWith('- ')) {
    return { kind: 'artist', key: `artist:${first}`, label: first.slice(2), root: [first] };
  }
  return FACTORY_SOURCE;
}

export function tagsOf(entry) {
  if (entry.isBuiltin) return { tags: [], origin: 'none' };
  if (Array.isArray(entry.tags)) return { tags: normalizeTags(entry.tags), origin: 'meta' };
  const folders = folderSegments(entry.path);
  for (let i = folders.length - 1; i >= 0; --i) {
    const t = folderTag(folders[i]);
    if (t) return { tags: [t], origin: 'folder' };
  }
  const { tag } = splitPrefix(String(entry.name ?? ''));
  if (tag) return { tags: [tag], origin: 'prefix' };
  return { tags: [], origin: 'none' };
}

export function decorate(entry) {
  const name = String(entry.name ?? '');
  const isBuiltin = entry.isBuiltin === true;
  const source = sourceOf(entry);
  const { prefix, rest } = isBuiltin ? { prefix: '', rest: name } : splitPrefix(name);
  const { tags, origin } = tagsOf(entry);
  const folders = folderSegments(entry.path);
  const folder = isBuiltin ? '' : folders.slice(source.root.length).join('/');
  const search = [name, folders.map(stripDash).join(' '), source.label, tags.join(' ')]
    .join(' ').toLowerCase();
  return {
    entry, path: entry.path, name, prefix, rest, tags, tagOrigin: origin, source, folder, isBuiltin,
    isEditable: !isBuiltin && entry.isReadOnly !== true, search,
  };
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
export const compareNames = (a, b) => collator.compare(a, b);
const plain = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

export function compareDecorated(a, b) {
  const so = SOURCE_ORDER[a.source.kind] - SOURCE_ORDER[b.source.kind];
  if (so) return so;
  if (a.source.kind === 'artist') {
    const l = compareNames(a.source.label, b.source.label);
    if (l) return l;
  }
  if (a.isBuiltin !== b.isBuiltin) return a.isBuiltin ? 1 : -1;
  return compareNames(a.name, b.name) || plain(a.path, b.path);
}

export const decorateAndSort = (entries) => (Array.isArray(entries) ? entries : [])
  .filter((e) => e && typeof e.path === 'string').map(decorate).sort(compareDecorated);

export const defaultFilter = () => ({ source: { kind: 'all' }, query: '', tags: [], untagged: false });

export const filterIsActive = (f) => f.source.kind !== 'all' || f.tags.length > 0 || f.untagged || f.query.trim() !== '';

function sourceMatches(d, source, favs, recents) {
  switch (source.kind) {
    case 'favorites': return favs.has(d.path);
    case 'recent': return recents.includes(d.path);
    case 'source':
      if (d.source.key !== source.key) return false;
      return source.folder == null || d.folder === source.folder || d.folder.startsWith(`${source.folder}/`);
    default: return true;
  }
}

function passes(d, f, favs, recents, words) {
  if (!sourceMatches(d, f.source, favs, recents)) return false;
  if (f.untagged) {
    if (d.isBuiltin || d.tags.length) return false;
  } else if (f.tags.length && !f.tags.some((t) => d.tags.includes(t))) return false;
  return words.every((w) => d.search.includes(w));
}

const queryWords = (q) => q.toLowerCase().split(/\s+/).filter(Boolean);
const asSet = (favs) => (favs instanceof Set ? favs : new Set(favs ?? []));

export function filterList(list, filter, favorites, recents = [], stickyPath = null) {
  const favs = asSet(favorites);
  const words = queryWords(filter.query);
  const out = list.filter((d) => d.path === stickyPath || passes(d, filter, favs, recents, words));
  if (filter.source.kind === 'recent') {
    const pos = (p) => { const i = recents.indexOf(p); return i < 0 ? recents.length : i; };
    out.sort((a, b) => pos(a.path) - pos(b.path));
  }
  return out;
}

export function countFor(list, filter, favorites, recents, partial = {}) {
  const f = { ...filter, ...partial };
  const favs = asSet(favorites);
  const words = queryWords(f.query);
  let n = 0;
  for (const d of list) if (passes(d, f, favs, recents, words)) n += 1;
  return n;
}
export const tagCount = (list, filter, favorites, recents, tag) =>
  countFor(list, filter, favorites, recents, { tags: [tag], untagged: false });

export function scopeLabel(filter) {
  const parts = [];
  const s = filter.source;
  if (s.kind === 'favorites') parts.push('★');
  else if (s.kind === 'recent') parts.push('Recent');
  else if (s.kind === 'source') {
    if (s.folder) parts.push(stripDash(s.folder.split('/').pop()));
    else parts.push(s.label ?? sourceLabelForKey(s.key));
  }
  if (filter.untagged) parts.push('Untagged');
  else if (filter.tags.length) parts.push(filter.tags.join(' / '));
  const q = filter.query.trim();
  if (q) parts.push(`“${q}”`);
  return parts.join(' · ');
}

export function sourceLabelForKey(key) {
  if (key === 'factory') return 'Factory';
  if (key === 'user') return 'User';
  if (typeof key === 'string' && key.startsWith('artist:')) return stripDash(key.slice(7));
  return String(key ?? '');
}

export function sidebarTree(list) {
  const sources = new Map();
  for (const d of list) {
    let s = sources.get(d.source.key);
    if (!s) { s = { source: d.source, folders: new Set() }; sources.set(d.source.key, s); }
    const segs = d.folder ? d.folder.split('/') : [];
    for (let i = 1; i <= segs.length; ++i) s.folders.add(segs.slice(0, i).join('/'));
  }
  return [...sources.values()]
    .sort((a, b) => (SOURCE_ORDER[a.source.kind] - SOURCE_ORDER[b.source.kind]) || compareNames(a.source.label, b.source.label))
    .map(({ source, folders }) => ({
      source,
      folders: [...folders].sort(plain).map((path) => {
        const segs = path.split('/');
        return { path, label: stripDash(segs[segs.length - 1]), depth: segs.length - 1 };
      }),
    }));
}

// path -> "where" text for entries whose names collide.
export function disambiguate(list) {
  const groups = new Map();
  for (const d of list) {
    if (d.isBuiltin) continue;
    const k = d.name.toLowerCase();
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(d);
  }
  const out = new Map();
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const locs = group.map((d) => [d.source.label, ...(d.folder ? d.folder.split('/') : []).map(stripDash)]);
    const longest = Math.max(...locs.map((l) => l.length));
    const suffix = (l, n) => l.slice(Math.max(0, l.length - n)).join('/');
    let n = 1;
    for (; n < longest; ++n) {
      if (new Set(locs.map((l) => suffix(l, n))).size === locs.length) break;
    }
    group.forEach((d, i) => out.set(d.path, suffix(locs[i], n)));
  }
  return out;
}

export const folderOf = (path) => {
  const s = String(path ?? '');
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return i < 0 ? '' : s.slice(0, i);
};

const compareNav = (a, b) => (!!a.isBuiltin === !!b.isBuiltin ? compareNames(String(a.name ?? ''), String(b.name ?? '')) : (a.isBuiltin ? 1 : -1));

function stepIn(paths, current, delta) {
  const at = paths.indexOf(current);
  if (at < 0 || paths.length < 2) return null;
  return paths[(at + delta + paths.length) % paths.length];
}

// Previous and next in the current preset's folder; null when disabled.
export function folderNavigation(entries, currentPath) {
  if (!currentPath || !entries?.length) return null;
  const folder = folderOf(currentPath);
  const same = entries.filter((e) => folderOf(e.path) === folder).sort(compareNav).map((e) => e.path);
  if (!same.includes(currentPath) || same.length < 2) return null;
  return { prev: stepIn(same, currentPath, -1), next: stepIn(same, currentPath, 1), inScope: false };
}

export function scopeNavigation(entries, currentPath, scope) {
  if (scope && Array.isArray(scope.paths) && currentPath) {
    const known = new Set((entries ?? []).map((e) => e.path));
    const paths = [];
    for (const p of scope.paths) if (known.has(p) && !paths.includes(p)) paths.push(p);
    if (paths.includes(currentPath)) {
      if (paths.length < 2) return null;
      return { prev: stepIn(paths, currentPath, -1), next: stepIn(paths, currentPath, 1), inScope: true };
    }
  }
  return folderNavigation(entries, currentPath);
}

// The preset bar's nested folder menu.
export function menuTree(entries) {
  const root = { folders: new Map(), presets: [] };
  for (const e of entries ?? []) {
    const segs = pathSegments(e.path);
    if (!segs.length) continue;
    let node = root;
    const up = [];
    for (const seg of segs.slice(0, -1)) {
      up.push(seg);
      if (!node.folders.has(seg)) node.folders.set(seg, { name: seg, key: up.join('/'), folders: new Map(), presets: [] });
      node = node.folders.get(seg);
    }
    node.presets.push(e);
  }
  const build = (node) => [
    ...[...node.folders.values()].sort((a, b) => compareNames(a.name, b.name))
      .map((f) => ({ type: 'folder', key: f.key, name: f.name, children: build(f) })),
    ...node.presets.slice().sort(compareNav).map((e) => ({ type: 'preset', key: e.path, name: String(e.name ?? ''), entry: e })),
  ];
  const top = build(root);
  const onlyBuiltins = (item) => item.children.every((c) => (c.type === 'preset' ? c.entry.isBuiltin === true : onlyBuiltins(c)));
  const init = [];
  const signature = [];
  const restFolders = [];
  const restPresets = [];
  for (const item of top) {
    if (item.type === 'preset') restPresets.push(item);
    else if (item.key === '- Initialize' && onlyBuiltins(item)) init.push({ ...item, name: 'Initialize' });
    else if (item.name.startsWith('- ')) signature.push({ ...item, name: item.name.slice(2), signature: true });
    else restFolders.push(item);
  }
  const out = [...restFolders];
  if (signature.length) {
    if (restFolders.length) out.push({ type: 'divider', key: 'divider:signature-top' });
    out.push(...signature);
    if (restPresets.length) out.push({ type: 'divider', key: 'divider:signature-bottom' });
  }
  out.push(...restPresets);
  if (init.length) {
    out.push({ type: 'divider', key: 'divider:init' });
    out.push(...init);
  }
  return out;
}

// The preset menu's open folders (one per level, with the rectangle each was
// opened from) in a new tree of the same menu: each level stays open while
// its folder is still there, so a library update (the refresh the menu asks
// for when it opens, a scan) does not close the folder under the pointer.
export function reopenChain(top, chain) {
  const out = [];
  let items = top;
  for (const open of chain) {
    const node = items.find((it) => it.type === 'folder' && it.key === open.item.key);
    if (!node) break;
    out.push({ ...open, item: node });
    items = node.children;
  }
  return out;
}

export function findFolderNode(tree, path) {
  const key = pathSegments(path).join('/');
  const walk = (items) => {
    for (const it of items) {
      if (it.type !== 'folder') continue;
      if (it.key === key) return it;
      const inner = walk(it.children);
      if (inner) return inner;
    }
    return null;
  };
  return key ? walk(tree) : null;
}

export function pushRecent(list, path) {
  const cur = Array.isArray(list) ? list : [];
  if (cur[0] === path) return cur;
  return [path, ...cur.filter((p) => p !== path)].slice(0, RECENT_MAX);
}

export function sanitizeSource(s) {
  if (!s || typeof s !== 'object') return { kind: 'all' };
  if (s.kind === 'favorites' || s.kind === 'recent') return { kind: s.kind };
  if (s.kind === 'source' && typeof s.key === 'string' && s.key !== '') {
    return { kind: 'source', key: s.key, folder: typeof s.folder === 'string' ? s.folder : null };
  }
  return { kind: 'all' };
}

export function sanitizeFilter(f) {
  const o = f && typeof f === 'object' ? f : {};
  const tags = normalizeTags(o.tags);
  return {
    source: sanitizeSource(o.source),
    query: typeof o.query === 'string' ? o.query.slice(0, QUERY_MAX) : '',
    tags,
    untagged: o.untagged === true && tags.length === 0,
  };
}

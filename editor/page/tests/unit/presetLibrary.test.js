import { describe, test, expect } from 'vitest';
import {
  decorate, decorateAndSort, normalizeTags, filterList, countFor, tagCount, filterIsActive, scopeLabel, sidebarTree,
  disambiguate, folderNavigation, scopeNavigation, menuTree, findFolderNode, pushRecent, sanitizeFilter, defaultFilter,
} from '../../src/model/presetLibrary.js';

const f = (partial) => ({ ...defaultFilter(), ...partial });

describe('sources, tags and prefixes', () => {
  test('an artist folder gives an artist source, the subfolder and a folder tag', () => {
    const d = decorate({ name: 'Warm', path: '- Jane Roe/Pads/Warm.qvv', isFactory: true });
    expect(d.source).toMatchObject({ kind: 'artist', key: 'artist:- Jane Roe', label: 'Jane Roe' });
    expect(d.folder).toBe('Pads');
    expect(d.tags).toEqual(['Pad & Strings']);
    expect(d.tagOrigin).toBe('folder');
    expect(d.search).toBe('warm jane roe pads jane roe pad & strings');
  });

  test.each([
    ['BS_Deep', 'BS_', 'Deep', ['Bass'], 'prefix'],
    ['XY Deep', '', 'XY Deep', [], 'none'],
    ['ORG Full', 'ORG ', 'Full', ['Keyboard'], 'prefix'],
    ['wwFlute', '', 'wwFlute', [], 'none'],
    ['ww Flute', 'ww ', 'Flute', ['Woodwinds'], 'prefix'],
  ])('user preset %s', (name, prefix, rest, tags, origin) => {
    const d = decorate({ name, path: `Mine/${name}.qvv` });
    expect(d.source.kind).toBe('user');
    expect([d.prefix, d.rest, d.tags, d.tagOrigin]).toEqual([prefix, rest, tags, origin]);
  });

  test('stored tags normalise; the deepest tagging folder wins; built-ins have none', () => {
    expect(normalizeTags(['Lead', 'Foo', 'Bass', 'Lead'])).toEqual(['Bass', 'Lead']);
    expect(decorate({ name: 'LD x', path: 'a.qvv', tags: ['Lead', 'Foo', 'Bass', 'Lead'] })).toMatchObject({ tags: ['Bass', 'Lead'], tagOrigin: 'meta' });
    expect(decorate({ name: 'X', path: 'Bass/- Pads/X.qvv', isFactory: true }).tags).toEqual(['Pad & Strings']);
    const init = decorate({ name: 'Init', path: 'builtin:init', isBuiltin: true });
    expect([init.source.key, init.tags, init.tagOrigin, init.prefix, init.rest]).toEqual(['factory', [], 'none', '', 'Init']);
  });

  test('browser order: factory, artists by label, user; built-ins last in a source; names ignore case', () => {
    const list = decorateAndSort([
      { name: 'b', path: 'U/b.qvv' },
      { name: 'Init', path: 'builtin:init', isBuiltin: true },
      { name: 'z', path: '- Zed/z.qvv', isFactory: true },
      { name: 'a', path: '- Amy/a.qvv', isFactory: true },
      { name: 'B', path: 'F/B.qvv', isFactory: true },
      { name: 'a', path: 'F/a.qvv', isFactory: true },
      { name: 'A', path: 'U/A.qvv' },
    ]);
    expect(list.map((d) => d.path)).toEqual(['F/a.qvv', 'F/B.qvv', 'builtin:init', '- Amy/a.qvv', '- Zed/z.qvv', 'U/A.qvv', 'U/b.qvv']);
  });
});

describe('filters, counts and scope labels', () => {
  const list = decorateAndSort([
    { name: 'Init', path: 'builtin:init', isBuiltin: true },
    { name: 'BS_Deep', path: 'Mine/BS_Deep.qvv' },
    { name: 'Plain', path: 'Mine/Sub/Plain.qvv' },
    { name: 'Warm', path: '- Jane Roe/Pads/Warm.qvv', isFactory: true },
    { name: 'Lead A', path: 'Leads/Lead A.qvv', isFactory: true },
  ]);
  const favs = ['Mine/Sub/Plain.qvv'];
  const recents = ['Leads/Lead A.qvv', 'Mine/BS_Deep.qvv'];
  const paths = (flt, sticky = null) => filterList(list, flt, favs, recents, sticky).map((d) => d.path);

  test.each([
    ['all', f({}), ['Leads/Lead A.qvv', 'builtin:init', '- Jane Roe/Pads/Warm.qvv', 'Mine/BS_Deep.qvv', 'Mine/Sub/Plain.qvv']],
    ['untagged never lists built-ins', f({ untagged: true }), ['Mine/Sub/Plain.qvv']],
    ['tags: any of them', f({ tags: ['Bass', 'Lead'] }), ['Leads/Lead A.qvv', 'Mine/BS_Deep.qvv']],
    ['favourites', f({ source: { kind: 'favorites' } }), ['Mine/Sub/Plain.qvv']],
    ['recent in recency order', f({ source: { kind: 'recent' } }), ['Leads/Lead A.qvv', 'Mine/BS_Deep.qvv']],
    ['a source folder and its subfolders', f({ source: { kind: 'source', key: 'user', folder: 'Mine' } }), ['Mine/BS_Deep.qvv', 'Mine/Sub/Plain.qvv']],
    ['a folder prefix is no match', f({ source: { kind: 'source', key: 'user', folder: 'Mi' } }), []],
    ['every query word', f({ query: '  jane  PADS ' }), ['- Jane Roe/Pads/Warm.qvv']],
  ])('%s', (_, flt, want) => expect(paths(flt)).toEqual(want));

  test('the sticky path passes although it does not match', () => {
    expect(paths(f({ tags: ['Bass'] }), 'Mine/Sub/Plain.qvv')).toEqual(['Mine/BS_Deep.qvv', 'Mine/Sub/Plain.qvv']);
  });

  test('counts and tag counts use the partial filter', () => {
    const flt = f({ source: { kind: 'source', key: 'user', folder: null }, untagged: true });
    expect(countFor(list, flt, favs, recents)).toBe(1);
    expect(tagCount(list, flt, favs, recents, 'Bass')).toBe(1);
    expect(tagCount(list, flt, favs, recents, 'Lead')).toBe(0);
  });

  test.each([
    [f({}), false, ''],
    [f({ query: '   ' }), false, ''],
    [f({ source: { kind: 'favorites' }, tags: ['Bass', 'Lead'] }), true, '★ · Bass / Lead'],
    [f({ source: { kind: 'recent' }, untagged: true, query: ' deep ' }), true, 'Recent · Untagged · “deep”'],
    [f({ source: { kind: 'source', key: 'artist:- Jane Roe', folder: null } }), true, 'Jane Roe'],
    [f({ source: { kind: 'source', key: 'factory', folder: '- X/- Pads' } }), true, 'Pads'],
  ])('active and scope label %#', (flt, active, label) => {
    expect(filterIsActive(flt)).toBe(active);
    expect(scopeLabel(flt)).toBe(label);
  });

  test('sidebar tree: sources in order with folders, labels and depths', () => {
    const tree = sidebarTree(list);
    expect(tree.map((s) => s.source.key)).toEqual(['factory', 'artist:- Jane Roe', 'user']);
    expect(tree[2].folders).toEqual([
      { path: 'Mine', label: 'Mine', depth: 0 }, { path: 'Mine/Sub', label: 'Sub', depth: 1 },
    ]);
  });
});

describe('name disambiguation', () => {
  test.each([
    [['A/Pads', 'B/Pads'], ['A/Pads', 'B/Pads']],
    [['A/X', 'B/Y'], ['X', 'Y']],
    [['- A/X', 'B/X'], ['A/X', 'B/X']],
  ])('folders %j give %j', (folders, want) => {
    const list = decorateAndSort(folders.map((fo) => ({ name: 'Same', path: `${fo}/Same.qvv` })));
    const where = disambiguate(list);
    expect(folders.map((fo) => where.get(`${fo}/Same.qvv`))).toEqual(want);
  });

  test('names that do not collide and built-ins get no where text', () => {
    const list = decorateAndSort([{ name: 'Init', path: 'builtin:init', isBuiltin: true }, { name: 'Init', path: 'Init.qvv' }, { name: 'x', path: 'x.qvv' }]);
    expect(disambiguate(list).size).toBe(0);
  });
});

describe('navigation', () => {
  const entries = [
    { name: 'c', path: 'F/c.qvv' }, { name: 'A', path: 'F/A.qvv' }, { name: 'b', path: 'F/b.qvv' },
    { name: 'solo', path: 'G/solo.qvv' }, { name: 'Init', path: 'builtin:init', isBuiltin: true },
  ];
  test.each([
    ['next of the last wraps to the first', 'F/c.qvv', { prev: 'F/b.qvv', next: 'F/A.qvv', inScope: false }],
    ['previous of the first wraps to the last', 'F/A.qvv', { prev: 'F/c.qvv', next: 'F/b.qvv', inScope: false }],
    ['a folder of one entry is disabled', 'G/solo.qvv', null],
    ['an unknown path is disabled', 'F/zz.qvv', null],
    ['no path is disabled', null, null],
  ])('%s', (_, cur, want) => expect(folderNavigation(entries, cur)).toEqual(want));

  test('a scope drops duplicates and unknowns and wraps; outside it or single it falls back or disables', () => {
    const scope = { label: 'x', paths: ['G/solo.qvv', 'nope', 'F/b.qvv', 'G/solo.qvv'] };
    expect(scopeNavigation(entries, 'G/solo.qvv', scope)).toEqual({ prev: 'F/b.qvv', next: 'F/b.qvv', inScope: true });
    expect(scopeNavigation(entries, 'F/A.qvv', scope)).toEqual({ prev: 'F/c.qvv', next: 'F/b.qvv', inScope: false });
    expect(scopeNavigation(entries, 'G/solo.qvv', { label: 'x', paths: ['G/solo.qvv'] })).toBeNull();
  });
});

describe('menu tree', () => {
  const keys = (items) => items.map((i) => (i.type === 'divider' ? '|' : `${i.type[0]}:${i.name}`));
  test('groups: folders, signature folders, presets, Initialize, with dividers only between present groups', () => {
    const tree = menuTree([
      { name: 'Top', path: 'Top.qvp' },
      { name: 'x', path: 'Zeta/x.qvp' }, { name: 'y', path: 'alpha/y.qvp' },
      { name: 'z', path: '- Roe/z.qvp', isFactory: true },
      { name: 'Init 1', path: '- Initialize/Init 1', isBuiltin: true },
    ]);
    expect(keys(tree)).toEqual(['f:alpha', 'f:Zeta', '|', 'f:Roe', '|', 'p:Top', '|', 'f:Initialize']);
    expect(tree.find((i) => i.name === 'Roe').signature).toBe(true);
    expect(findFolderNode(tree, 'Zeta/').key).toBe('Zeta');
    expect(findFolderNode(tree, 'nope')).toBeNull();
  });

  test('a "- Initialize" folder holding a file is a signature folder; without signature folders there are no dividers', () => {
    const tree = menuTree([{ name: 'a', path: 'a.qvv' }, { name: 'i', path: '- Initialize/i.qvv' }]);
    expect(keys(tree)).toEqual(['f:Initialize', '|', 'p:a']);
    expect(tree[0].signature).toBe(true);
    expect(keys(menuTree([{ name: 'a', path: 'F/a.qvv' }, { name: 'b', path: 'b.qvv' }]))).toEqual(['f:F', 'p:b']);
  });
});

describe('recents and stored filters', () => {
  test('a recents list of 30 plus a new path drops the oldest; pushing the first changes nothing', () => {
    const list = Array.from({ length: 30 }, (_, i) => `p${i}`);
    const next = pushRecent(list, 'new');
    expect(next.length).toBe(30);
    expect(next[0]).toBe('new');
    expect(next.includes('p29')).toBe(false);
    expect(pushRecent(next, 'new')).toBe(next);
    expect(pushRecent(['a', 'b', 'c'], 'c')).toEqual(['c', 'a', 'b']);
  });

  test.each([
    [{ query: 'x'.repeat(250), tags: ['Foo'], untagged: true, source: { kind: 'source', key: 'user', folder: 3 } },
      { query: 'x'.repeat(200), tags: [], untagged: true, source: { kind: 'source', key: 'user', folder: null } }],
    [{ tags: ['Lead', 'Bass'], untagged: true, source: { kind: 'source', key: '' } },
      { query: '', tags: ['Bass', 'Lead'], untagged: false, source: { kind: 'all' } }],
    [{ source: { kind: 'recent', extra: 1 } }, { query: '', tags: [], untagged: false, source: { kind: 'recent' } }],
    ['junk', defaultFilter()],
  ])('sanitise %#', (stored, want) => expect(sanitizeFilter(stored)).toEqual(want));
});

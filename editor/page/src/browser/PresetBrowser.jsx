// The preset browser panel: search, tag chips, sources and folders, the
// column-flowing list, tag editing and the status line; keyboard first.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Box, ButtonBase, IconButton, InputBase, Menu, MenuItem, Divider, Tooltip } from '@mui/material';
import { libraryStore } from '../stores/libraryStore.js';
import { patchStore } from '../stores/patchStore.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { presetBrowserStore, decoratedList, restoreEnabled } from '../stores/presetBrowserStore.js';
import {
  TAGS, tagForKey, filterList, countFor, tagCount, filterIsActive, sidebarTree, disambiguate,
} from '../model/presetLibrary.js';
import { useTranslate } from '../i18n/translate.js';
import { Icon } from '../presets/icons.jsx';
import { SidebarSplit } from './SidebarSplit.jsx';
import { layoutList, moveIndex, makeWheelStepper, wheelPixels, scrollLeftTo, ROW_PX, ITEM_ROWS } from './listLayout.js';

const C = { panel: '#22272a', side: '#1e2225', status: '#1c2023', hair: 'rgba(255,255,255,0.09)', text: '#e0e0e0', dim: '#8c979d', dimmer: '#6f7a80', red: '#d82332', amber: '#ffab00', amberLight: '#ffd37a' };
const MONO = '"Red Hat Mono", monospace';
const COL_GAP = 18;
const stripDash = (s) => (s.startsWith('- ') ? s.slice(2) : s);

function useBrowserData() {
  const perf = libraryStore((s) => s.performanceActive);
  const kind = perf ? 'performance' : 'voice';
  const voices = libraryStore((s) => s.voices);
  const performances = libraryStore((s) => s.performances);
  const prefs = uiPrefsStore((s) => s);
  const favorites = kind === 'performance' ? prefs.favoritePerformances : prefs.favoriteVoices;
  const recents = kind === 'performance' ? prefs.recentPerformances : prefs.recentVoices;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const list = useMemo(() => decoratedList(kind), [kind, voices, performances]);
  return { kind, list, favorites, recents };
}

function Chip({ label, count, pressed, dim, onClick, dashed, testId, keyHint }) {
  return (
    <ButtonBase onClick={onClick} aria-pressed={pressed} data-testid={testId}
      sx={{
        height: 22, px: 1, borderRadius: 11, fontSize: 12, gap: 0.5, whiteSpace: 'nowrap',
        border: dashed ? `1px dashed ${C.amber}` : `1px solid ${pressed ? C.amber : C.hair}`,
        background: pressed ? 'rgba(255,171,0,0.22)' : 'transparent', color: pressed ? C.amberLight : C.text, opacity: dim ? 0.4 : 1,
      }}>
      {keyHint && <Box component="span" sx={{ fontFamily: MONO, color: C.amber }}>{keyHint}</Box>}
      <span>{label}</span>
      {count !== undefined && <Box component="span" sx={{ fontFamily: MONO, color: C.dim, fontSize: 11 }}>{count}</Box>}
    </ButtonBase>
  );
}

function SideRow({ label, count, pressed, onClick, icon, depth = -1, bold, toggle }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center' }}>
      <ButtonBase onClick={onClick} aria-pressed={pressed} data-testid={`side-${label}`}
        sx={{
          flex: 1, justifyContent: 'flex-start', gap: 1, height: 26, pl: depth >= 0 ? `${22 + depth * 12}px` : 1.25, pr: 1, fontSize: 13,
          fontWeight: bold ? 700 : 400, color: C.text, opacity: count === 0 ? 0.45 : 1, borderRadius: 0.5,
          background: pressed ? 'rgba(216,35,50,0.4)' : 'transparent', '&:hover': { background: pressed ? 'rgba(216,35,50,0.45)' : 'rgba(255,255,255,0.05)' },
        }}>
        {icon}
        <Box component="span" sx={{ flex: 1, textAlign: 'left', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{label}</Box>
        <Box component="span" sx={{ fontFamily: MONO, fontSize: 11, color: C.dim }}>{count}</Box>
      </ButtonBase>
      {toggle}
    </Box>
  );
}

function Sidebar({ list, filter, favorites, recents }) {
  const [expanded, setExpanded] = useState(() => new Set());
  const tree = useMemo(() => sidebarTree(list), [list]);
  const set = (source) => presetBrowserStore.getState().setFilter({ source });
  const n = (source) => countFor(list, filter, favorites, recents, { source });
  const s = filter.source;
  return (
    <Box sx={{ height: '100%', overflowY: 'auto', background: C.side, py: 1 }} data-testid="browser-sidebar">
      <SideRow label="All" icon={<Icon name="list" size={14} />} count={n({ kind: 'all' })} pressed={s.kind === 'all'} onClick={() => set({ kind: 'all' })} />
      <SideRow label="Favorites" icon={<Icon name="star" size={14} color={C.amber} />} count={n({ kind: 'favorites' })} pressed={s.kind === 'favorites'} onClick={() => set({ kind: 'favorites' })} />
      <SideRow label="Recent" icon={<Icon name="history" size={14} />} count={n({ kind: 'recent' })} pressed={s.kind === 'recent'} onClick={() => set({ kind: 'recent' })} />
      <Box sx={{ borderTop: `1px solid ${C.hair}`, my: 1 }} />
      {tree.map(({ source, folders }) => {
        const open = expanded.has(source.key);
        const src = { kind: 'source', key: source.key, folder: null };
        return (
          <Box key={source.key}>
            <SideRow label={source.label} bold count={n(src)} pressed={s.kind === 'source' && s.key === source.key && s.folder == null} onClick={() => set(src)}
              toggle={folders.length > 0 && (
                <IconButton size="small" aria-label={`Expand ${source.label}`} aria-expanded={open} sx={{ color: C.dim, p: 0.25 }}
                  onClick={() => setExpanded((e) => { const x = new Set(e); if (x.has(source.key)) x.delete(source.key); else x.add(source.key); return x; })}>
                  <Icon name="chevronRight" size={14} style={{ transform: open ? 'rotate(90deg)' : 'none' }} />
                </IconButton>
              )} />
            {open && folders.map((f) => {
              const fs = { kind: 'source', key: source.key, folder: f.path };
              return <SideRow key={f.path} label={f.label} depth={f.depth} count={n(fs)} pressed={s.kind === 'source' && s.key === source.key && s.folder === f.path} onClick={() => set(fs)} />;
            })}
          </Box>
        );
      })}
    </Box>
  );
}

const isTextField = (el) => el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);

export function PresetBrowser() {
  const t = useTranslate();
  const { kind, list, favorites, recents } = useBrowserData();
  const st = presetBrowserStore((s) => s);
  const filter = st.filters[kind];
  const patchPath = patchStore((s) => s.patch.path);
  const perfPath = libraryStore((s) => s.performancePath);
  const loadedPath = kind === 'performance' ? perfPath || null : patchPath ?? null;
  const sidebarWidth = uiPrefsStore((s) => s.presetBrowserSidebarWidth);
  const panelRef = useRef(null);
  const viewRef = useRef(null);
  const gridRef = useRef(null);
  const searchRef = useRef(null);
  const [viewHeight, setViewHeight] = useState(400);
  const [ctx, setCtx] = useState(null);
  const wheel = useRef(makeWheelStepper());
  const anchorCol = useRef(0);

  const visible = useMemo(() => filterList(list, filter, favorites, recents, st.stickyPath), [list, filter, favorites, recents, st.stickyPath]);
  const where = useMemo(() => disambiguate(list), [list]);
  const groups = useMemo(() => {
    if (filter.source.kind === 'recent') return visible.length ? [{ key: 'recent', label: 'Recent', items: visible }] : [];
    const out = [];
    for (const d of visible) {
      const last = out[out.length - 1];
      if (last && last.key === d.source.key) last.items.push(d);
      else out.push({ key: d.source.key, label: d.source.label, items: [d] });
    }
    return out;
  }, [visible, filter.source.kind]);
  const layout = useMemo(() => layoutList(groups, Math.floor(viewHeight / ROW_PX)), [groups, viewHeight]);
  const selectedIndex = layout.order.findIndex((c) => c.item.path === st.selectedPath);
  const selected = list.find((d) => d.path === st.selectedPath) ?? null;

  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el) return undefined;
    const ro = new ResizeObserver(() => setViewHeight(el.clientHeight - 16));
    ro.observe(el);
    setViewHeight(el.clientHeight - 16);
    return () => ro.disconnect();
  }, [visible.length === 0]);
  useEffect(() => { panelRef.current?.focus({ preventScroll: true }); }, []);

  const columnStarts = () => {
    const g = gridRef.current;
    if (!g) return [0];
    const widths = getComputedStyle(g).gridTemplateColumns.split(' ').map(parseFloat).filter(Number.isFinite);
    const starts = [];
    let x = 0;
    for (const w of widths) { starts.push(x); x += w + COL_GAP; }
    return starts.length ? starts : [0];
  };
  const scrollToColumn = (col, smooth) => {
    const v = viewRef.current;
    const starts = columnStarts();
    const maxLeft = v.scrollWidth - v.clientWidth;
    const left = Math.min(maxLeft, starts[Math.max(0, Math.min(col, starts.length - 1))]);
    scrollLeftTo(v, left, smooth);
    anchorCol.current = col;
  };
  const bringIntoView = (index, smooth = true) => {
    const v = viewRef.current;
    const cell = layout.order[index];
    if (!v || !cell) return;
    const starts = columnStarts();
    const first = starts.findIndex((s) => s >= v.scrollLeft - 1);
    const zoom = 1;
    if (cell.col < first) { scrollToColumn(cell.col, smooth); return; }
    const el = gridRef.current?.querySelector(`[data-index="${index}"]`);
    if (!el) return;
    const right = (el.offsetLeft + el.offsetWidth) * zoom;
    if (right > v.scrollLeft + v.clientWidth) {
      let col = Math.max(0, first);
      while (col < cell.col && right > starts[col] + v.clientWidth) col += 1;
      scrollToColumn(col, smooth);
    }
  };
  useEffect(() => { if (selectedIndex >= 0) bringIntoView(selectedIndex, false); }, [layout.columns]); // eslint-disable-line react-hooks/exhaustive-deps

  const store = () => presetBrowserStore.getState();
  const focusPanel = () => panelRef.current?.focus({ preventScroll: true });
  const loadAt = (i) => { store().loadPreset(layout.order[i].item.path); requestAnimationFrame(() => bringIntoView(i)); };

  const onKeyDown = (e) => {
    if (isTextField(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === 'Enter' && e.target.tagName === 'BUTTON') return;
    let handled = true;
    if (e.key === 'Enter') store().confirmAndClose();
    else if (e.key === 'Escape') store().closeBrowser();
    else if (st.tagEdit && tagForKey(e.key)) { if (selected) store().toggleTag(selected.path, tagForKey(e.key)); }
    else if (st.tagEdit && (e.key === 'Backspace' || e.key === 'Delete')) { if (selected) store().setTags(selected.path, []); }
    else {
      const target = ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End', 'ArrowRight', 'ArrowLeft'].includes(e.key) ? moveIndex(e.key, layout.order, selectedIndex) : undefined;
      if (target === undefined) handled = false;
      else if (target !== null) loadAt(target);
    }
    if (handled) { e.preventDefault(); e.stopPropagation(); }
  };

  const onSearchKey = (e) => {
    e.stopPropagation();
    if (e.key === 'Enter' || e.key === 'ArrowDown') {
      e.preventDefault();
      if (layout.order.length) { loadAt(0); }
      focusPanel();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (filter.query) store().setFilter({ query: '' }); else store().closeBrowser();
    }
  };

  useEffect(() => {
    const v = viewRef.current;
    if (!v) return undefined;
    const onWheel = (e) => {
      if (v.scrollWidth <= v.clientWidth || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      e.preventDefault();
      const { restart, steps } = wheel.current.push(wheelPixels(e, v.clientHeight), e.timeStamp);
      const starts = columnStarts();
      if (restart) {
        let best = 0;
        starts.forEach((s, i) => { if (Math.abs(s - v.scrollLeft) < Math.abs(starts[best] - v.scrollLeft)) best = i; });
        anchorCol.current = best;
      }
      if (!steps) return;
      const lastCol = Math.max(0, starts.findIndex((s) => s >= v.scrollWidth - v.clientWidth));
      const col = Math.max(0, Math.min(anchorCol.current + steps, lastCol === -1 ? starts.length - 1 : lastCol));
      scrollToColumn(col, true);
    };
    v.addEventListener('wheel', onWheel, { passive: false });
    return () => v.removeEventListener('wheel', onWheel);
  });

  const favSet = new Set(favorites);
  const isFav = (p) => favSet.has(p);
  const toggleFav = (p) => uiPrefsStore.getState().toggleFavorite(kind, p);
  const restorable = restoreEnabled(st, kind, loadedPath);
  const rp = st.restorePoint;
  const chooseTag = (tag) => {
    const chosen = filter.tags.includes(tag) ? filter.tags.filter((x) => x !== tag) : TAGS.map((x) => x.name).filter((x) => x === tag || filter.tags.includes(x));
    store().setFilter({ tags: chosen, untagged: false });
  };
  const locationOf = (d) => {
    const folder = d.folder.split('/').map(stripDash).join('/');
    return folder && folder !== d.source.label ? `${d.source.label} / ${folder}` : d.source.label;
  };

  return (
    <Box ref={panelRef} role="dialog" aria-label="Presets" tabIndex={-1} onKeyDown={onKeyDown} data-preset-browser-keys={st.tagEdit ? 'tags' : 'nav'} data-testid="preset-browser"
      sx={{ position: 'absolute', inset: 0, zIndex: 20, background: C.panel, color: C.text, borderRadius: '0 0 8px 8px', display: 'flex', flexDirection: 'column', outline: 'none', overflow: 'hidden' }}>
      <Box sx={{ height: 50, flex: '0 0 50px', display: 'flex', alignItems: 'center', gap: 1, px: 1.5, borderBottom: `1px solid ${C.hair}` }}>
        <Box sx={{ fontWeight: 700, fontSize: 15, mr: 1 }}>Presets</Box>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, width: 300, minWidth: 140, flexShrink: 1, px: 1, height: 30, borderRadius: 1, background: 'rgba(255,255,255,0.06)' }}>
          <Icon name="search" size={15} color={C.dim} />
          <InputBase inputRef={searchRef} value={filter.query} placeholder="Search name, folder, tag…" onChange={(e) => store().setFilter({ query: e.target.value })}
            onKeyDown={onSearchKey} inputProps={{ 'aria-label': 'Search name, folder, tag…', 'data-testid': 'browser-search', className: 'block-host-shortcuts' }} sx={{ flex: 1, fontSize: 13, color: C.text, '& .MuiInputBase-input': { animationName: 'none' } }} />
          {filter.query && (
            <IconButton size="small" aria-label="Clear search" onClick={() => { store().setFilter({ query: '' }); focusPanel(); }} sx={{ p: 0.25, color: C.dim }}><Icon name="close" size={13} /></IconButton>
          )}
        </Box>
        <Box sx={{ flex: 1 }} />
        <Tooltip title={t('presetBrowserTagEditHint')}>
          <ButtonBase aria-pressed={st.tagEdit} onClick={() => store().setTagEdit(!st.tagEdit)} data-testid="browser-tag-edit"
            sx={{ height: 28, px: 1.25, gap: 0.5, borderRadius: 1, fontSize: 13, border: `1px solid ${st.tagEdit ? C.amber : C.hair}`, color: st.tagEdit ? C.amberLight : C.text }}>
            <Icon name="tag" size={14} />Tag edit
          </ButtonBase>
        </Tooltip>
        <Tooltip title={t('presetBrowserRestoreHint')}>
          <span>
            <ButtonBase disabled={!restorable} onClick={() => { store().restore(); focusPanel(); }} data-testid="browser-restore"
              sx={{ height: 28, px: 1.25, gap: 0.5, borderRadius: 1, fontSize: 13, border: `1px solid ${C.hair}`, color: C.text, opacity: restorable ? 1 : 0.4 }}>
              <Icon name="restore" size={14} />Restore
              {rp && <Box component="span" sx={{ color: '#ff8a8a', ml: 0.5, maxWidth: 160, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{rp.name}{rp.dirty ? '*' : ''}</Box>}
            </ButtonBase>
          </span>
        </Tooltip>
        <Tooltip title={t('presetBrowserOpenFolderHint')}>
          <IconButton aria-label="Open preset folder" onClick={() => store().openLibraryFolder()} sx={{ color: C.text }}><Icon name="folder" size={17} /></IconButton>
        </Tooltip>
        <IconButton aria-label="Close browser" onClick={() => store().closeBrowser()} sx={{ color: C.text }} data-testid="browser-close"><Icon name="close" size={17} /></IconButton>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, px: 1.5, py: 0.75, flexWrap: 'wrap', borderBottom: `1px solid ${C.hair}` }} data-testid="browser-tag-row">
        <Box sx={{ fontSize: 11, color: C.dim, fontWeight: 700, mr: 0.5 }}>TAG:</Box>
        {TAGS.map(({ name, key }) => {
          const count = tagCount(list, filter, favorites, recents, name);
          const pressed = filter.tags.includes(name);
          return <Chip key={name} label={name} count={count} pressed={pressed} dim={!pressed && count === 0} keyHint={st.tagEdit ? key : null} onClick={() => chooseTag(name)} testId={`tag-chip-${key}`} />;
        })}
        {st.tagEdit && <Chip label="Untagged" dashed pressed={filter.untagged} count={countFor(list, filter, favorites, recents, { tags: [], untagged: true })} onClick={() => store().setFilter({ untagged: !filter.untagged })} testId="tag-chip-untagged" />}
      </Box>
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <SidebarSplit width={sidebarWidth} onWidth={(w) => uiPrefsStore.getState().setPresetBrowserSidebarWidth(w)}
          sidebar={<Sidebar list={list} filter={filter} favorites={favorites} recents={recents} />}>
            {visible.length === 0 ? (
              <Box sx={{ p: 3, color: C.dim, fontSize: 14 }} data-testid="browser-empty">
                {kind === 'performance' ? 'No performances match these filters.' : 'No voices match these filters.'}
                {filterIsActive(filter) && (
                  <ButtonBase onClick={() => { store().resetFilter(); focusPanel(); }} sx={{ ml: 2, px: 1, height: 26, border: `1px solid ${C.hair}`, borderRadius: 1, color: C.text }}>Clear filters</ButtonBase>
                )}
              </Box>
            ) : (
              <Box ref={viewRef} role="listbox" aria-label="Presets" data-testid="browser-list" sx={{ height: '100%', overflowX: 'auto', overflowY: 'hidden', p: 1, boxSizing: 'border-box' }}>
                <Box ref={gridRef} sx={{ display: 'grid', gridTemplateRows: `repeat(${layout.rows}, ${ROW_PX}px)`, gridAutoColumns: 'minmax(200px, max-content)', columnGap: `${COL_GAP}px`, gridAutoFlow: 'column' }}>
                  {layout.cells.map((cell) => (cell.type === 'header' ? (
                    <Box key={cell.key} sx={{ gridColumn: cell.col + 1, gridRow: `${cell.row + 1} / span ${cell.span}`, alignSelf: 'end', pb: 0.5, fontSize: 11, fontWeight: 700, color: C.dim, borderBottom: `1px solid ${C.hair}`, display: 'flex', gap: 1 }}>
                      {cell.group.label}<Box component="span" sx={{ fontFamily: MONO, color: C.dimmer }}>{cell.group.items.length}</Box>
                    </Box>
                  ) : (() => {
                    const d = cell.item;
                    const w = where.get(d.path);
                    const sel = d.path === st.selectedPath;
                    const cur = d.path === loadedPath;
                    const fav = isFav(d.path);
                    return (
                      <Box key={cell.key} role="option" aria-selected={sel} aria-current={cur || undefined} data-index={cell.index} data-path={d.path}
                        title={w ? `${d.name} (${d.source.label}/${d.folder})` : d.name}
                        onClick={() => { store().loadPreset(d.path); focusPanel(); }}
                        onContextMenu={(e) => { e.preventDefault(); store().select(d.path); setCtx({ path: d.path, x: e.clientX, y: e.clientY }); }}
                        sx={{
                          gridColumn: cell.col + 1, gridRow: `${cell.row + 1} / span ${ITEM_ROWS}`, display: 'flex', alignItems: 'center', gap: 0.5, px: 0.75,
                          fontSize: 13, whiteSpace: 'nowrap', cursor: 'pointer', borderRadius: 0.5,
                          background: sel ? 'rgba(216,35,50,0.4)' : cur ? 'rgba(216,35,50,0.18)' : 'transparent',
                          '&:hover': { background: sel ? 'rgba(216,35,50,0.45)' : 'rgba(255,255,255,0.05)' }, '&:active': { background: 'rgba(216,35,50,0.32)' },
                          '&:hover .qrvn-star': { visibility: 'visible' },
                        }}>
                        {d.prefix && <Box component="span" sx={{ color: '#7d888e' }}>{d.prefix}</Box>}
                        <span>{d.rest}</span>
                        {w && <Box component="span" sx={{ color: C.dimmer, fontSize: 11 }}>{w}</Box>}
                        {st.tagEdit && !d.isBuiltin && <Box component="span" sx={{ color: C.amber, fontSize: 11 }}>{d.tags.length ? d.tags.join(' · ') : '—'}</Box>}
                        <Box sx={{ flex: 1 }} />
                        <IconButton className="qrvn-star" size="small" aria-label={fav ? 'Remove from Favorites' : 'Add to Favorites'} onClick={(e) => { e.stopPropagation(); toggleFav(d.path); }}
                          sx={{ p: 0, visibility: fav ? 'visible' : 'hidden', color: fav ? C.amber : C.dim }}>
                          <Icon name="star" size={13} fill={fav ? C.amber : 'none'} color={fav ? C.amber : C.dim} />
                        </IconButton>
                      </Box>
                    );
                  })()))}
                </Box>
              </Box>
            )}
        </SidebarSplit>
      </Box>
      {st.tagEdit && (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, px: 1.5, py: 0.75, borderTop: `1px solid ${C.hair}`, flexWrap: 'wrap' }} data-testid="browser-tag-footer" onClick={focusPanel}>
          <Box sx={{ fontSize: 11, fontWeight: 700, color: C.dim }}>TAGS</Box>
          <Box sx={{ maxWidth: 150, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', fontSize: 13 }}>{selected?.name ?? ''}</Box>
          {TAGS.map(({ name, key }) => (
            <Chip key={name} label={name} keyHint={key} pressed={!!selected?.tags.includes(name)} dim={!selected?.isEditable}
              onClick={() => selected?.isEditable && store().toggleTag(selected.path, name)} />
          ))}
          <Chip label="Clear" dashed onClick={() => selected?.isEditable && store().setTags(selected.path, [])} />
          <Box sx={{ flex: 1 }} />
          <Box sx={{ fontSize: 11, color: C.dim, fontFamily: MONO }}>{selected && !selected.isEditable ? "This preset's tags can't be changed" : '1–9, 0, -  ⌫  ↑↓'}</Box>
        </Box>
      )}
      <Box sx={{ height: 32, flex: '0 0 32px', display: 'flex', alignItems: 'center', gap: 1.5, px: 1.5, background: C.status, fontSize: 12, borderTop: `1px solid ${C.hair}` }} data-testid="browser-status">
        {selected && <Box sx={{ fontWeight: 600 }}>{selected.name}</Box>}
        {selected && selected.tags.length > 0 && <Box sx={{ color: C.amber }}>{selected.tags.join(' · ')}</Box>}
        {selected && <Box sx={{ color: C.dim }}>{locationOf(selected)}</Box>}
        {selected && !selected.isBuiltin && <Box sx={{ fontFamily: MONO, color: C.dimmer, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', minWidth: 0, flex: '0 1 auto' }}>{selected.path}</Box>}
        <Box sx={{ flex: 1 }} />
        <Box sx={{ fontFamily: MONO, color: C.dim }} data-testid="browser-count">{visible.length} / {list.length}</Box>
      </Box>
      <Menu open={!!ctx} onClose={() => { setCtx(null); focusPanel(); }} anchorReference="anchorPosition" anchorPosition={ctx ? { top: ctx.y, left: ctx.x } : undefined} data-testid="browser-context-menu">
        {ctx && (() => {
          const d = list.find((x) => x.path === ctx.path);
          if (!d) return null;
          return [
            <MenuItem key="fav" onClick={() => { toggleFav(d.path); setCtx(null); focusPanel(); }}>{isFav(d.path) ? 'Remove from Favorites' : 'Add to Favorites'}</MenuItem>,
            <Divider key="div" />,
            <MenuItem key="head" disabled dense sx={{ fontSize: 11, fontWeight: 700 }}>{d.isEditable ? 'TAGS' : "This preset's tags can't be changed"}</MenuItem>,
            ...TAGS.map(({ name }) => (
              <MenuItem key={name} dense disabled={!d.isEditable} onClick={() => store().toggleTag(d.path, name)}>
                <Box component="span" sx={{ width: 18 }}>{d.tags.includes(name) ? '✓' : ''}</Box>{name}
              </MenuItem>
            )),
          ];
        })()}
      </Menu>
    </Box>
  );
}

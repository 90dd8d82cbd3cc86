// The cascading library menu: folders open beside their item, levels that
// hold only presets flow into columns when they do not fit.
import { useLayoutEffect, useMemo, useState } from 'react';
import { createPortal } from 'react-dom';
import { Box } from '@mui/material';
import { menuTree, findFolderNode, reopenChain } from '../model/presetLibrary.js';

export const ROW = 32;
const INSET = 16;
const MAX_COLUMNS = 8;
const ONE_COLUMN_MAX = 290;
const FONT = '16px Jost, Roboto, Arial, sans-serif';

let measureCtx = null;
function textWidth(t) {
  if (!measureCtx) measureCtx = document.createElement('canvas').getContext('2d');
  measureCtx.font = FONT;
  return measureCtx.measureText(t).width;
}

// The usable area: the editor frame (else the window) inset by 16 px, inside the window.
export function menuArea() {
  const frame = document.querySelector('[data-testid="main-surface"]')?.getBoundingClientRect();
  const w = window.innerWidth;
  const h = window.innerHeight;
  const r = frame ?? { left: 0, top: 0, right: w, bottom: h };
  return {
    left: Math.max(0, r.left + INSET), top: Math.max(0, r.top + INSET),
    right: Math.min(w, r.right - INSET), bottom: Math.min(h, r.bottom - INSET),
  };
}

// Columns of a presets-only level: rows per column from the height below the anchor.
export function columnLayout(names, availableHeight, availableWidth) {
  const rows = Math.max(4, Math.floor((availableHeight - 8) / ROW));
  if (names.length <= rows) return { columns: 1, rows: names.length, width: null };
  const width = Math.max(110, Math.ceil(Math.max(0, ...names.map(textWidth)) + 20));
  const fit = Math.max(1, Math.floor(availableWidth / width));
  const columns = Math.min(MAX_COLUMNS, fit, Math.ceil(names.length / rows));
  return { columns, rows: Math.ceil(names.length / columns), width };
}

function Item({ item, selected, open, onEnter, onClick }) {
  if (item.type === 'divider') return <Box role="separator" sx={{ height: 0, borderTop: '1px solid rgba(0,0,0,0.18)', my: 0.5, gridColumn: '1 / -1' }} />;
  const folder = item.type === 'folder';
  return (
    <Box role="menuitem" tabIndex={-1} aria-haspopup={folder || undefined} aria-expanded={folder ? open : undefined}
      aria-current={selected || undefined} data-selected={selected || undefined} data-menu-key={item.key}
      onMouseEnter={(e) => onEnter(item, e.currentTarget)} onClick={(e) => onClick(item, e.currentTarget)}
      sx={{
        height: ROW, lineHeight: `${ROW}px`, px: 1.25, fontSize: 16, cursor: 'pointer', whiteSpace: 'nowrap', overflow: 'hidden',
        textOverflow: 'ellipsis', display: 'flex', alignItems: 'center', gap: 1, borderRadius: 0.5,
        fontStyle: item.signature ? 'italic' : 'normal',
        background: selected ? 'rgba(79, 195, 247, 0.32)' : open ? 'rgba(0,0,0,0.1)' : 'transparent',
        '&:hover': { background: selected ? 'rgba(79, 195, 247, 0.42)' : 'rgba(0,0,0,0.1)' },
      }}>
      <Box component="span" sx={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis' }}>{item.name}</Box>
      {folder && <Box component="span" sx={{ opacity: 0.6 }}>▸</Box>}
    </Box>
  );
}

export function PresetMenu({ anchorEl, entries, currentPath, rootFolder = null, onChoose, onClose, emptyText, extraItems = [], testId = 'preset-menu' }) {
  const tree = useMemo(() => menuTree(entries), [entries]);
  const top = useMemo(() => (rootFolder && findFolderNode(tree, rootFolder)?.children) || tree, [tree, rootFolder]);
  const [chain, setChain] = useState([]); // open folder items per level, with their element rectangles
  const [anchorRect, setAnchorRect] = useState(null);
  useLayoutEffect(() => { if (anchorEl) setAnchorRect(anchorEl.getBoundingClientRect()); }, [anchorEl]);
  useLayoutEffect(() => setChain([]), [rootFolder]);
  useLayoutEffect(() => setChain((c) => (c.length ? reopenChain(top, c) : c)), [top]);
  if (!anchorEl || !anchorRect) return null;

  const area = menuArea();
  const topY = Math.min(anchorRect.bottom, area.bottom - ROW * 4);
  const availableHeight = Math.max(ROW * 4 + 8, area.bottom - topY);
  const levels = [{ items: top, rect: null }, ...chain.map((c) => ({ items: c.item.children, rect: c.rect }))];
  const boxes = [];
  let left = Math.max(area.left, Math.min(anchorRect.left, area.right - 200));
  levels.forEach((level, depth) => {
    const items = depth === 0 && extraItems.length ? [...level.items, { type: 'divider', key: 'divider:extra' }, ...extraItems.map((x) => ({ ...x, name: x.label, type: 'extra' }))] : level.items;
    const presetsOnly = items.length > 0 && items.every((i) => i.type === 'preset');
    const widthRight = area.right - left;
    const layout = presetsOnly ? columnLayout(items.map((i) => i.name), availableHeight, widthRight) : { columns: 1, rows: items.length, width: null };
    const height = Math.min(availableHeight, layout.rows * ROW + 8 + items.filter((i) => i.type === 'divider').length * 9);
    let y = depth === 0 ? topY : level.rect.top;
    if (depth > 0) y = Math.max(area.top, Math.min(y, area.bottom - height));
    boxes.push({ depth, items, layout, left, top: y, height });
    const w = layout.columns > 1 ? layout.columns * layout.width + 8 : ONE_COLUMN_MAX;
    left += Math.min(w, widthRight);
  });

  const enter = (depth) => (item, el) => {
    if (item.type === 'folder') setChain((c) => [...c.slice(0, depth), { item, rect: el.getBoundingClientRect() }]);
    else setChain((c) => c.slice(0, depth));
  };
  const click = (depth) => (item, el) => {
    if (item.type === 'folder') enter(depth)(item, el);
    else if (item.type === 'extra') { if (!item.disabled) { onClose(); item.action(); } }
    else if (item.type === 'preset') onChoose(item.entry);
  };

  return createPortal(
    <Box data-testid={testId}>
      <Box onClick={onClose} onContextMenu={(e) => { e.preventDefault(); onClose(); }} data-testid={`${testId}-backdrop`}
        sx={{ position: 'fixed', inset: 0, zIndex: 1300 }} />
      {boxes.map((b) => (
        <Box key={b.depth} role="menu" data-level={b.depth} data-columns={b.layout.columns}
          sx={{
            position: 'fixed', left: b.left, top: b.top, zIndex: 1301 + b.depth, maxHeight: availableHeight, overflowY: b.layout.columns > 1 ? 'hidden' : 'auto',
            background: 'rgba(216, 220, 222, 0.92)', backdropFilter: 'blur(10px)', color: '#1a2126', borderRadius: 1, p: 0.5,
            boxShadow: '0 8px 24px rgba(0,0,0,0.45)', border: '1px solid rgba(0,0,0,0.28)',
            ...(b.layout.columns > 1
              ? { display: 'grid', gridAutoFlow: 'column', gridTemplateRows: `repeat(${b.layout.rows}, ${ROW}px)`, gridAutoColumns: `${b.layout.width}px` }
              : { minWidth: 160, maxWidth: ONE_COLUMN_MAX }),
          }}>
          {b.items.length === 0 && <Box sx={{ px: 1.25, height: ROW, lineHeight: `${ROW}px`, fontSize: 14, opacity: 0.6 }}>{emptyText}</Box>}
          {b.items.map((item) => (
            <Item key={item.key} item={item} selected={item.type === 'preset' && item.key === currentPath}
              open={chain[b.depth]?.item.key === item.key} onEnter={enter(b.depth)} onClick={click(b.depth)} />
          ))}
        </Box>
      ))}
    </Box>,
    document.body,
  );
}

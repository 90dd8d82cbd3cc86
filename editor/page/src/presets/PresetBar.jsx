// The strip that names the sound: selector with menu, stepping, save, the
// browser toggle and the Single / Performance tabs.
import { useRef, useState } from 'react';
import { IconButton, Tooltip } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { patchStore, isVoiceDirty } from '../stores/patchStore.js';
import { paramStore } from '../stores/paramStore.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { presetBrowserStore } from '../stores/presetBrowserStore.js';
import { useTranslate } from '../i18n/translate.js';
import { Caption } from '../widgets/Caption.jsx';
import { scopeNavigation, folderOf, pathSegments } from '../model/presetLibrary.js';
import { PresetMenu } from './PresetMenu.jsx';
import { Icon } from './icons.jsx';
import '../widgets/controls.css';

const action = (o) => hostBridge.requestPresetAction(o);

// What the selector shows for the current mode.
export function useSelection() {
  const lib = libraryStore((s) => s);
  const patch = patchStore((s) => s.patch);
  const patchState = patchStore((s) => s);
  const values = paramStore((s) => s.values);
  if (lib.performanceActive) {
    const present = lib.performanceActive || lib.performanceDormant;
    const name = (lib.performanceDormant ? lib.performanceDormantName : lib.performanceName) || 'Performance';
    return {
      kind: 'performance', label: 'Performance', helpKey: 'performance', entries: lib.performances,
      current: present ? { name, path: lib.performancePath || null } : null, dirty: lib.performanceDirty, placeholder: 'Performance',
    };
  }
  return {
    kind: 'voice', label: 'Voice', helpKey: 'patch', entries: lib.voices,
    current: { name: patch.name, path: patch.path ?? null }, dirty: isVoiceDirty(patchState, values), placeholder: '',
  };
}

export function loadFromBar(kind, path) {
  patchStore.getState().setLoadingPreset(true);
  const browser = presetBrowserStore.getState();
  const browserKind = libraryStore.getState().performanceActive ? 'performance' : 'voice';
  if (browser.open && browserKind === kind) browser.select(path);
  action({ operation: kind === 'performance' ? 'loadPerformance' : 'loadVoice', path });
}

function folderLabel(path) {
  const segs = pathSegments(folderOf(path));
  if (!segs.length) return '';
  const last = segs[segs.length - 1];
  return segs.length === 1 && last.startsWith('- ') ? last.slice(2) : last;
}

function ModeTab({ label, active, onClick }) {
  return (
    <div role="tab" aria-selected={active} aria-label={`${label} mode`} tabIndex={0} onClick={onClick}
      onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); onClick(); } }} data-testid={`mode-${label.toLowerCase()}`}
      className="qrvn-mode-tab"
      style={{
        position: 'relative', alignSelf: 'flex-end', paddingLeft: '16px', paddingRight: '16px', height: active ? 40 : 32, marginTop: active ? 0 : '8px', lineHeight: active ? '40px' : '32px',
        borderRadius: '8px 8px 0 0', cursor: active ? 'default' : 'pointer', fontSize: 14, fontWeight: 600,
        background: active ? '#2b2f33' : 'rgba(0,0,0,0.22)', color: active ? '#fff' : 'rgba(255,255,255,0.85)',
        boxShadow: active ? '0 -1px 4px rgba(0,0,0,0.3)' : 'none', overflow: 'hidden',
      }}>{label}</div>
  );
}

export function PresetBar() {
  const t = useTranslate();
  const sel = useSelection();
  const active = libraryStore((s) => s.performanceActive);
  const overCapacity = libraryStore((s) => s.performanceOverCapacity);
  const polyphony = libraryStore((s) => s.polyphony);
  const pinned = uiPrefsStore((s) => s.presetMenuPinned);
  const browserOpen = presetBrowserStore((s) => s.open);
  const scope = presetBrowserStore((s) => s.navScopes[sel.kind]);
  const [menu, setMenu] = useState(null); // { kind, anchor, folder }
  const boxRef = useRef(null);
  const folderRef = useRef(null);

  const path = sel.current?.path ?? null;
  const nav = scopeNavigation(sel.entries, path, scope);
  const inScope = !!nav?.inScope || (!!scope && !!path && scope.paths.includes(path));
  const name = sel.current?.name ?? '';
  const lower = sel.label.toLowerCase();

  const openMenu = (anchor, folder = null) => {
    action({ operation: 'refreshLibrary' });
    setMenu({ kind: sel.kind, anchor, folder });
  };
  const closeMenu = () => setMenu(null);
  const step = (target) => {
    if (!target) return;
    if (!pinned) closeMenu();
    loadFromBar(sel.kind, target);
  };
  const choose = (entry) => {
    const browser = presetBrowserStore.getState();
    browser.clearNavScope(sel.kind);
    loadFromBar(sel.kind, entry.path);
    if (!pinned) closeMenu();
  };
  const saveDisabledReason = sel.kind === 'performance' && overCapacity
    ? t('presetSavePerformanceOverCapacity', { polyphony }) : null;
  const saveDisabled = sel.kind === 'performance' && (!sel.current || overCapacity);
  const save = () => {
    if (sel.kind === 'performance') action({ operation: 'savePerformance', defaultName: libraryStore.getState().performanceName || 'Performance' });
    else action({ operation: 'saveVoice', defaultName: patchStore.getState().patch.name });
  };
  const selectMode = (perf) => {
    if (perf === active) return;
    if (perf) { patchStore.getState().setLoadingPreset(true); action({ operation: 'selectPerformance' }); }
    else action({ operation: 'selectSingle' });
  };
  const segLabel = inScope ? scope.label : folderLabel(path);

  return (
    <div data-preset-bar="" data-testid="preset-bar-strip" style={{ height: 46, display: 'flex', alignItems: 'stretch', gap: '12px', paddingLeft: '12px', paddingRight: '12px', background: '#d82332', borderRadius: '8px 8px 0 0', marginBottom: '8px' }}>
      <div style={{ display: 'flex', flexDirection: 'column', justifyContent: 'center', flex: '1 1 auto', minWidth: 0, maxWidth: 720 }}>
        <Caption text={sel.label.toUpperCase()} helpKey={sel.helpKey} sx={{ color: '#fff', fontSize: 9, lineHeight: '11px' }} />
        <div ref={boxRef} style={{ height: 30, display: 'flex', alignItems: 'center', border: '1px solid rgba(0,0,0,0.55)', borderRadius: '8px', background: 'rgba(0,0,0,0.28)', position: 'relative', zIndex: menu ? 1400 : 'auto' }}>
          <div role="button" tabIndex={0} data-testid="preset-selector"
            aria-label={`Open ${lower} menu, current: ${sel.current ? name : 'none'}`}
            onClick={() => openMenu(boxRef.current)}
            onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openMenu(boxRef.current); } }}
            style={{ flex: 1, minWidth: 0, paddingLeft: '8px', paddingRight: '8px', cursor: 'pointer', fontFamily: '"Red Hat Mono", monospace', fontSize: 15, fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', color: sel.current ? '#fff' : 'rgba(255,255,255,0.45)' }}>
            {sel.current ? `${name}${sel.dirty ? '*' : ''}` : sel.placeholder}
          </div>
          {menu && (
            <Tooltip title={t(pinned ? 'presetMenuPinOn' : 'presetMenuPinOff')}>
              <IconButton size="small" aria-label="Pin preset menu" aria-pressed={pinned} data-testid="preset-menu-pin"
                onClick={() => uiPrefsStore.getState().setPresetMenuPinned(!pinned)} sx={{ width: 20, height: 20, p: 0, color: pinned ? '#ffab00' : '#fff' }}>
                <Icon name="pin" size={14} />
              </IconButton>
            </Tooltip>
          )}
          <div style={{ display: 'flex', alignItems: 'center', maxWidth: '50%', minWidth: 0, marginLeft: '8px' }}>
            {segLabel && (inScope ? (
              <Tooltip title={t('presetBrowserScope', { name: scope.label })}>
                <div ref={folderRef} role="button" tabIndex={0} data-testid="preset-scope-label" onClick={() => presetBrowserStore.getState().openBrowser()}
                  style={{ display: 'flex', alignItems: 'center', gap: '4px', fontSize: 12, color: '#ffd37a', cursor: 'pointer', minWidth: 0 }}>
                  <Icon name="filter" size={13} /><span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{segLabel}</span>
                </div>
              </Tooltip>
            ) : (
              <div ref={folderRef} role="button" tabIndex={0} aria-label={`Open folder menu: ${segLabel}`} data-testid="preset-folder-label"
                onClick={() => openMenu(folderRef.current, folderOf(path))}
                style={{ display: 'flex', alignItems: 'center', gap: '4px', fontSize: 12, color: 'rgba(255,255,255,0.8)', cursor: 'pointer', minWidth: 0 }}>
                <Icon name="folder" size={13} /><span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{segLabel}</span>
              </div>
            ))}
            {[['prev', 'chevronLeft', 'Previous', inScope ? 'presetPrevInScope' : 'presetPrevInFolder'], ['next', 'chevronRight', 'Next', inScope ? 'presetNextInScope' : 'presetNextInFolder']].map(([dir, icon, word, tip]) => (
              <Tooltip key={dir} title={t(tip)}>
                <span data-module-id={`action:preset-${dir}`} style={{ display: 'contents' }}>
                  <IconButton size="small" aria-label={`${word} ${lower}`} disabled={!nav} data-testid={`preset-${dir}`}
                    onClick={() => step(nav?.[dir])} sx={{ color: '#fff', p: 0.25 }}>
                    <Icon name={icon} size={18} />
                  </IconButton>
                </span>
              </Tooltip>
            ))}
          </div>
          <Tooltip title={saveDisabledReason ?? t('presetSaveAs')}>
            <span>
              <IconButton size="small" aria-label={`Save ${lower}`} disabled={saveDisabled} onClick={save} data-testid="preset-save"
                sx={{ color: '#fff', opacity: sel.dirty ? 1 : 0.7, p: 0.5 }}>
                <Icon name="save" size={16} />
              </IconButton>
            </span>
          </Tooltip>
        </div>
      </div>
      <Tooltip title={t('presetBrowserOpen')}>
        <IconButton aria-label={t('presetBrowserOpen')} aria-pressed={browserOpen} data-testid="preset-browser-toggle"
          onClick={() => presetBrowserStore.getState().toggleBrowser()}
          sx={{ alignSelf: 'flex-end', borderRadius: '8px 8px 0 0', height: 40, width: 44, color: browserOpen ? '#ff8a8a' : '#fff', background: browserOpen ? '#22272a' : 'transparent', '&:hover': { background: browserOpen ? '#22272a' : 'rgba(0,0,0,0.15)' } }}>
          <Icon name="library" size={20} />
        </IconButton>
      </Tooltip>
      <div style={{ flex: 1 }} />
      <div role="tablist" style={{ display: 'flex', gap: '4px', alignItems: 'flex-end' }}>
        <ModeTab label="Single" active={!active} onClick={() => selectMode(false)} />
        <ModeTab label="Performance" active={active} onClick={() => selectMode(true)} />
      </div>
      {menu && (
        <PresetMenu anchorEl={menu.anchor} entries={sel.entries}
          currentPath={path} rootFolder={menu.folder} onChoose={choose} onClose={closeMenu}
          emptyText={t(menu.kind === 'performance' ? 'presetMenuNoPerformances' : 'noVoicesFound')} />
      )}
    </div>
  );
}

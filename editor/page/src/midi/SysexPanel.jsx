// The SysEx panel of the side column: import, export and dump menus, and the
// gear menu of the link's MIDI ports.
import { useState } from 'react';
import { Button, IconButton, Menu, MenuItem, Tooltip } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { patchStore } from '../stores/patchStore.js';
import { Caption } from '../widgets/Caption.jsx';
import { Icon } from '../presets/icons.jsx';
import { midiPortStore, bankBuilderStore, portsReady } from './sysexStores.js';
import { BankBuilder } from './BankBuilder.jsx';
import { SendDialog } from './SendDialog.jsx';
import { useTranslate } from '../i18n/translate.js';
import { useOpenedOnce } from '../widgets/openedOnce.js';

const action = (o) => hostBridge.requestPresetAction(o);
const BUTTON_KEYS = { Import: 'sysexImport', Export: 'sysexExport', Dump: 'sysexDump' };

const LIST_WIDTH = 300;

function PortMenu() {
  const t = useTranslate();
  const [anchor, setAnchor] = useState(null);
  const [sub, setSub] = useState(null); // { dir, anchor }
  const ports = midiPortStore((s) => s);
  const close = () => { setSub(null); setAnchor(null); };
  const opened = useOpenedOnce(!!anchor);
  // The list opens beside its parent item: right of it when a full-width list
  // fits there, else left of it (the gear sits near the window's right edge).
  const openSub = (dir, el) => {
    const r = el.getBoundingClientRect();
    setSub({ dir, anchor: el, left: r.right + LIST_WIDTH + 16 > window.innerWidth });
  };
  const list = sub ? (sub.dir === 'in' ? ports.inputs : ports.outputs) : [];
  const chosen = sub ? (sub.dir === 'in' ? ports.selectedIn : ports.selectedOut) : '';
  const pick = (name) => {
    const s = midiPortStore.getState();
    if (sub.dir === 'in') s.selectIn(name); else s.selectOut(name);
    close();
  };
  return (
    <>
      <Tooltip title={t('midiPortsTooltip')}>
        <IconButton size="small" aria-label="MIDI ports" data-testid="midi-port-button" sx={{ p: 0.25, color: 'text.secondary' }}
          onClick={(e) => { midiPortStore.getState().refresh(); setAnchor(e.currentTarget); }}>
          <Icon name="gear" size={14} />
        </IconButton>
      </Tooltip>
      {opened && <Menu open={!!anchor} anchorEl={anchor} onClose={close} data-testid="midi-port-menu">
        {[['in', t('midiPortIn')], ['out', t('midiPortOut')]].map(([dir, label]) => (
          <MenuItem key={dir} selected={sub?.dir === dir} onMouseEnter={(e) => openSub(dir, e.currentTarget)} onClick={(e) => openSub(dir, e.currentTarget)} data-testid={`midi-port-${dir}`}>
            {label} ▸
          </MenuItem>
        ))}
      </Menu>}
      {opened && <Menu open={!!anchor && !!sub} anchorEl={sub?.anchor} onClose={close} hideBackdrop
        anchorOrigin={{ vertical: 'top', horizontal: sub?.left ? 'left' : 'right' }} transformOrigin={{ vertical: 'top', horizontal: sub?.left ? 'right' : 'left' }}
        data-testid="midi-port-list" slotProps={{ paper: { sx: { maxWidth: LIST_WIDTH } } }} sx={{ pointerEvents: 'none', '& .MuiPaper-root': { pointerEvents: 'auto' } }}>
        <MenuItem selected={chosen === ''} onClick={() => pick('')}>{chosen === '' ? '✓ ' : ''}{t('midiPortNone')}</MenuItem>
        {list.length === 0
          ? <MenuItem disabled>{t('midiPortNoDevices')}</MenuItem>
          : list.map((n) => (
            <MenuItem key={n} selected={n === chosen} onClick={() => pick(n)} sx={{ whiteSpace: 'normal', wordBreak: 'break-word' }}>{n === chosen ? '✓ ' : ''}{n}</MenuItem>
          ))}
      </Menu>}
    </>
  );
}

export function SysexPanel() {
  const t = useTranslate();
  const perf = libraryStore((s) => s.performanceActive);
  const [menu, setMenu] = useState(null); // { which, anchor }
  const menuOpened = useOpenedOnce(!!menu);
  const [sendOpen, setSendOpen] = useState(false);
  const patchName = () => patchStore.getState().patch.name || 'Init';
  const perfName = () => libraryStore.getState().performanceName || 'Init';
  const entries = {
    Import: [
      [t('sysexImportFromFile'), () => action({ operation: 'importSysExFile', what: perf ? 'performances' : 'voices' })],
      ...(perf
        ? [[t('sysexImportPerformancesFromUnit'), () => action({ operation: 'importFromHardware', kind: 'pmem' })],
          [t('sysexImportCurrentPerformance'), () => action({ operation: 'requestHardwareDump', kind: 'pced' })]]
        : [[t('sysexImportVoicesFromUnit'), () => action({ operation: 'importFromHardware', kind: 'vmem' })],
          [t('sysexImportCurrentVoice'), () => action({ operation: 'requestHardwareDump', kind: 'vced' })]]),
    ],
    Export: perf
      ? [[t('sysexExportPerformance'), () => action({ operation: 'exportSysExFile', what: 'performance', name: perfName() })]]
      : [[t('sysexExportVoice'), () => action({ operation: 'exportSysExFile', what: 'voice', name: patchName() })],
        [t('sysexExportBank'), () => { bankBuilderStore.getState().openBuilder(); action({ operation: 'refreshLibrary' }); }]],
    Dump: [
      perf
        ? [t('sysexDumpPerformance'), () => { if (portsReady()) setSendOpen(true); }]
        : [t('sysexDumpVoice'), () => action({ operation: 'dumpVoiceToHardware', name: patchName() })],
      [t('sysexDumpFile'), () => action({ operation: 'dumpSysExFileToHardware' })],
    ],
  };
  return (
    <div data-testid="sysex-panel">
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <Caption text="SYSEX" helpKey="sysex" />
        <PortMenu />
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr 1fr', gap: '4px', marginTop: '2px' }}>
        {Object.keys(entries).map((which) => (
          <Button key={which} size="small" variant="outlined" aria-label={`SysEx ${t(BUTTON_KEYS[which])}`} data-testid={`sysex-${which.toLowerCase()}`}
            onClick={(e) => setMenu({ which, anchor: e.currentTarget })} sx={{ minWidth: 0, px: 0.25, fontSize: 10, height: 22 }}>{t(BUTTON_KEYS[which])}</Button>
        ))}
      </div>
      {menuOpened && <Menu open={!!menu} anchorEl={menu?.anchor} onClose={() => setMenu(null)} slotProps={{ paper: { sx: { minWidth: 200 } } }} data-testid="sysex-menu">
        {menu && entries[menu.which].map(([label, run]) => (
          <MenuItem key={label} onClick={() => { setMenu(null); run(); }}>{label}</MenuItem>
        ))}
      </Menu>}
      <BankBuilder />
      {sendOpen && <SendDialog onClose={() => setSendOpen(false)} />}
    </div>
  );
}

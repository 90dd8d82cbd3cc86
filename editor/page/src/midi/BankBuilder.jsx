// The bank builder: 32 library voices (or Init) into one I01–I32 bank file.
import { useRef, useState } from 'react';
import { Box, Button, ButtonBase, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, Tooltip } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { useTranslate } from '../i18n/translate.js';
import { PresetMenu } from '../presets/PresetMenu.jsx';
import { Icon } from '../presets/icons.jsx';
import { bankBuilderStore } from './sysexStores.js';
import { iSlotName } from '../performance/sendPlan.js';

export const bankRequest = (slots) => ({ operation: 'exportVoiceBankFile', slots: slots.map((s) => (s ? s.path : null)), name: 'TX81Z Bank' });

function SlotRow({ index, entry, onOpen, onReset }) {
  const t = useTranslate();
  const ref = useRef(null);
  const slot = iSlotName(index);
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: '40px 1fr 28px', alignItems: 'center', gap: 0.5, height: 28 }}>
      <Box sx={{ fontFamily: '"Red Hat Mono", monospace', color: '#4fc3f7', fontSize: 12 }}>{slot}</Box>
      <ButtonBase ref={ref} aria-label={`Bank slot ${slot} voice`} data-testid={`bank-slot-${index}`} onClick={() => onOpen(index, ref.current)}
        sx={{ justifyContent: 'space-between', height: 24, px: 1, fontSize: 12, borderRadius: 0.5, border: '1px solid rgba(255,255,255,0.15)', color: entry ? '#e0e0e0' : 'rgba(224,224,224,0.7)' }}>
        <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{entry ? entry.name : 'Init'}</Box>
        <Icon name="chevronDown" size={12} />
      </ButtonBase>
      <Tooltip title={t('bankBuilderResetSlot')}><span>
        <IconButton size="small" aria-label={`${t('bankBuilderResetSlot')} ${slot}`} disabled={!entry} onClick={() => onReset(index)} sx={{ p: 0.25 }}><Icon name="close" size={12} /></IconButton>
      </span></Tooltip>
    </Box>
  );
}

function Builder() {
  const t = useTranslate();
  const building = bankBuilderStore((s) => s.building);
  const voices = libraryStore((s) => s.voices);
  const [slots, setSlots] = useState(() => Array(32).fill(null));
  const [menu, setMenu] = useState(null); // { index, anchor }
  const close = () => bankBuilderStore.getState().closeBuilder();
  const put = (i, entry) => setSlots((s) => { const c = s.slice(); c[i] = entry && !entry.isBuiltin ? entry : null; return c; });
  const create = () => { bankBuilderStore.getState().setBuilding(true); hostBridge.requestPresetAction(bankRequest(slots)); };
  const column = (from) => (
    <Box>
      <Box sx={{ display: 'grid', gridTemplateColumns: '40px 1fr 28px', gap: 0.5, fontSize: 10, fontWeight: 700, color: 'text.secondary', mb: 0.5 }}><span>SLOT</span><span>VOICE</span></Box>
      {slots.slice(from, from + 16).map((e, k) => (
        <SlotRow key={from + k} index={from + k} entry={e} onOpen={(index, anchor) => setMenu({ index, anchor })} onReset={(i) => put(i, null)} />
      ))}
    </Box>
  );
  return (
    <Dialog open onClose={() => { if (!building) close(); }} maxWidth="md" fullWidth scroll="paper" data-testid="bank-builder">
      <DialogTitle>{t('bankBuilderTitle')}</DialogTitle>
      <DialogContent>
        <Box sx={{ fontSize: 12, color: 'text.secondary', mb: 1.5 }}>{t('bankBuilderDesc')}</Box>
        <Box sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 3 }}>{column(0)}{column(16)}</Box>
      </DialogContent>
      <DialogActions>
        <Button onClick={close} disabled={building}>{t('dialogCancel')}</Button>
        <Button variant="contained" onClick={create} disabled={building} data-testid="bank-create" startIcon={building ? <CircularProgress size={14} /> : null}>{t('bankBuilderCreate')}</Button>
      </DialogActions>
      {menu && (
        <PresetMenu anchorEl={menu.anchor} entries={voices} currentPath={slots[menu.index]?.path ?? null} emptyText={t('noVoicesFound')} testId="bank-menu"
          onClose={() => setMenu(null)} onChoose={(entry) => { put(menu.index, entry); setMenu(null); }} />
      )}
    </Dialog>
  );
}

export function BankBuilder() {
  const open = bankBuilderStore((s) => s.open);
  return open ? <Builder /> : null;
}

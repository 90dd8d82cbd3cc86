// Sending the active Performance to a TX81Z: destination, preview, confirmation.
import { useMemo, useState } from 'react';
import { Box, Button, Checkbox, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Select } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { sendPlan, rowNotes, slotRange, iSlotName, pfSlotName } from '../performance/sendPlan.js';
import { showWaiting } from './sysexStores.js';
import { useTranslate } from '../i18n/translate.js';

export function SendDialog({ onClose }) {
  const t = useTranslate();
  const parts = libraryStore((s) => s.performanceParts);
  const multi = libraryStore((s) => s.performanceMultiTimbral);
  const [first, setFirst] = useState(0);
  const [store, setStore] = useState(true);
  const [pmem, setPmem] = useState(0);
  const plan = useMemo(() => sendPlan(parts, multi, first), [parts, multi, first]);
  const sounding = plan.rows.length > 0;
  const ready = sounding && plan.fits;
  const send = () => {
    hostBridge.requestPresetAction({ operation: 'sendPerformanceToHardware', startSlot: first, storePmem: store, pmemSlot: pmem });
    onClose();
    showWaiting(t('perfSendWaitTitle'), t('perfSendWaitBody'));
  };
  return (
    <Dialog open onClose={onClose} maxWidth="sm" fullWidth data-testid="send-dialog">
      <DialogTitle>{t('perfSendTitle')}</DialogTitle>
      <DialogContent sx={{ fontSize: 13 }}>
        {ready && (
          <Box sx={{ border: '1px solid #ffab00', borderRadius: 1, p: 1, mb: 1.5, background: 'rgba(255,171,0,0.08)' }} data-testid="send-warning">
            <Box sx={{ fontWeight: 700, color: '#ffab00' }}>{t('perfSendWarnTitle')}</Box>
            <Box>{t('perfSendWarnOverwrite', { slots: slotRange(first, plan.slotsUsed), count: plan.slotsUsed })}</Box>
            <Box>{t('perfSendWarnLost')}</Box>
            {store && <Box>{t('perfSendWarnPmem', { slot: pfSlotName(pmem) })}</Box>}
          </Box>
        )}
        <Box sx={{ mb: 1.5, color: 'text.secondary' }}>{t('perfSendIntro')}</Box>
        <Box sx={{ fontWeight: 700, mb: 0.5 }}>{t('perfSendDestination')}</Box>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap', mb: 1.5 }}>
          <Box>{t('perfSendFirstSlot')}</Box>
          <Select size="small" value={first} onChange={(e) => setFirst(e.target.value)} inputProps={{ 'aria-label': t('perfSendFirstSlot') }} sx={{ height: 28, fontSize: 13 }}>
            {Array.from({ length: 32 }, (_, i) => <MenuItem key={i} value={i} disabled={i + Math.max(1, plan.slotsUsed) > 32}>{iSlotName(i)}</MenuItem>)}
          </Select>
          <FormControlLabel control={<Checkbox size="small" checked={store} onChange={(e) => setStore(e.target.checked)} />} label={t('perfSendStorePmem')} />
          <Select size="small" value={pmem} disabled={!store} onChange={(e) => setPmem(e.target.value)} inputProps={{ 'aria-label': t('perfSendPmemSlot') }} sx={{ height: 28, fontSize: 13 }}>
            {Array.from({ length: 24 }, (_, i) => <MenuItem key={i} value={i}>{pfSlotName(i)}</MenuItem>)}
          </Select>
        </Box>
        <Box sx={{ fontWeight: 700, mb: 0.5 }}>{t('perfSendWhat')}</Box>
        <Box data-testid="send-preview">
          {!sounding && <Box sx={{ color: '#ffab00' }}>{t('perfSendNoParts')}</Box>}
          {sounding && !plan.fits && <Box sx={{ color: '#ffab00' }}>{t('perfSendNoFit', { slot: iSlotName(first), count: plan.slotsUsed })}</Box>}
          {ready && (
            <>
              {plan.rows.map((r) => {
                const notes = rowNotes(r);
                return (
                  <Box key={r.part} sx={{ mb: 0.5 }} data-testid={`send-row-${r.part}`}>
                    <Box>INST {r.part + 1} → <b>{iSlotName(r.slot)}</b> {r.displayName}{r.edited ? ' *' : ''}{r.sharedWith !== null ? ` (${t('perfSendSameVoice', { part: r.sharedWith + 1 })})` : ''}</Box>
                    {notes.length > 0 && <Box sx={{ fontSize: 12, color: 'text.secondary', pl: 2 }}>{notes.join(' · ')}</Box>}
                  </Box>
                );
              })}
              <Box>{t(store ? 'perfSendEditBuffer' : 'perfSendEditBufferHint')}</Box>
              {store && <Box>{t('perfSendToSlot', { slot: pfSlotName(pmem) })}</Box>}
            </>
          )}
        </Box>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>{t('dialogCancel')}</Button>
        <Button variant="contained" disabled={!ready} onClick={send} data-testid="send-confirm">{t('perfSendConfirm')}</Button>
      </DialogActions>
    </Dialog>
  );
}

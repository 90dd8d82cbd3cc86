// Sending the active Performance to a TX81Z: destination, preview, confirmation.
import { useMemo, useState } from 'react';
import { Box, Button, Checkbox, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Select } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { sendPlan, rowNotes, slotRange, iSlotName, pfSlotName } from '../performance/sendPlan.js';
import { showWaiting } from './sysexStores.js';

export const INTRO = 'The voices of the active parts are written into the internal voice bank (I01–I32) of the TX81Z, then the Performance is sent to its edit buffer. The unit’s banks are read first, so every slot this Performance does not write keeps its contents. Memory Protect is switched off on the unit if it is on.';

export function SendDialog({ onClose }) {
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
    showWaiting('Sending to TX81Z', 'Reading the internal voice bank and the performance memory from the TX81Z, then writing… (a few seconds)');
  };
  return (
    <Dialog open onClose={onClose} maxWidth="sm" fullWidth data-testid="send-dialog">
      <DialogTitle>Send to TX81Z</DialogTitle>
      <DialogContent sx={{ fontSize: 13 }}>
        {ready && (
          <Box sx={{ border: '1px solid #ffab00', borderRadius: 1, p: 1, mb: 1.5, background: 'rgba(255,171,0,0.08)' }} data-testid="send-warning">
            <Box sx={{ fontWeight: 700, color: '#ffab00' }}>This overwrites voices in the TX81Z I bank</Box>
            <Box>Overwrite: {slotRange(first, plan.slotsUsed)} ({plan.slotsUsed} voices)</Box>
            <Box>The existing voices in these slots will be lost. Back up any voices you want to keep before sending.</Box>
            {store && <Box>The Performance stored in {pfSlotName(pmem)} will also be overwritten.</Box>}
          </Box>
        )}
        <Box sx={{ mb: 1.5, color: 'text.secondary' }}>{INTRO}</Box>
        <Box sx={{ fontWeight: 700, mb: 0.5 }}>Destination</Box>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap', mb: 1.5 }}>
          <Box>First I slot</Box>
          <Select size="small" value={first} onChange={(e) => setFirst(e.target.value)} inputProps={{ 'aria-label': 'First I slot' }} sx={{ height: 28, fontSize: 13 }}>
            {Array.from({ length: 32 }, (_, i) => <MenuItem key={i} value={i} disabled={i + Math.max(1, plan.slotsUsed) > 32}>{iSlotName(i)}</MenuItem>)}
          </Select>
          <FormControlLabel control={<Checkbox size="small" checked={store} onChange={(e) => setStore(e.target.checked)} />} label="Also store the Performance in" />
          <Select size="small" value={pmem} disabled={!store} onChange={(e) => setPmem(e.target.value)} inputProps={{ 'aria-label': 'Performance memory slot' }} sx={{ height: 28, fontSize: 13 }}>
            {Array.from({ length: 24 }, (_, i) => <MenuItem key={i} value={i}>{pfSlotName(i)}</MenuItem>)}
          </Select>
        </Box>
        <Box sx={{ fontWeight: 700, mb: 0.5 }}>What will be written</Box>
        <Box data-testid="send-preview">
          {!sounding && <Box sx={{ color: '#ffab00' }}>No part has voices assigned (Max Notes are all 0).</Box>}
          {sounding && !plan.fits && <Box sx={{ color: '#ffab00' }}>{`Not enough I slots from ${iSlotName(first)} for ${plan.slotsUsed} distinct voices.`}</Box>}
          {ready && (
            <>
              {plan.rows.map((r) => {
                const notes = rowNotes(r);
                return (
                  <Box key={r.part} sx={{ mb: 0.5 }} data-testid={`send-row-${r.part}`}>
                    <Box>INST {r.part + 1} → <b>{iSlotName(r.slot)}</b> {r.displayName}{r.edited ? ' *' : ''}{r.sharedWith !== null ? ` (same voice as INST ${r.sharedWith + 1})` : ''}</Box>
                    {notes.length > 0 && <Box sx={{ fontSize: 12, color: 'text.secondary', pl: 2 }}>{notes.join(' · ')}</Box>}
                  </Box>
                );
              })}
              <Box>{store ? 'Performance → edit buffer' : 'Performance → edit buffer (store it on the unit if you want to keep it)'}</Box>
              {store && <Box>Performance → {pfSlotName(pmem)}</Box>}
            </>
          )}
        </Box>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="contained" disabled={!ready} onClick={send} data-testid="send-confirm">Overwrite and send</Button>
      </DialogActions>
    </Dialog>
  );
}

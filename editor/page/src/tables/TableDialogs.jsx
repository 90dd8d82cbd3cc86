// The table editors of a Performance: user octave and full-keyboard tuning,
// the chord table and the Program Change table.
import { useState } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, MenuItem, Select, Tooltip } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { NumberBox, editCommon } from '../performance/controls.jsx';
import {
  noteName, KEY_NAMES, MICRO_TUNE_TABLES, tableUsesKey, entryNote, entryFine, makeEntry, centsText, chordNoteText, programText,
} from '../performance/format.js';
import { useTranslate } from '../i18n/translate.js';

const action = (o) => hostBridge.requestPresetAction(o);
const EXT = { octave: '.qvocttune', full: '.qvfulltune', chord: '.qvchord', program: '.qvpctable' };
const DUMP_KIND = { octave: 'microTuneOctave', full: 'microTuneFull', program: 'programTable' };
const UNUSED = 49;

// Chord bytes that are not already unused: one edit each.
export const chordClearIndices = (effectData) => {
  const out = [];
  for (let i = 7; i < 55; ++i) if ((Number.isFinite(effectData?.[i]) ? effectData[i] : UNUSED) !== UNUSED) out.push(i);
  return out;
};

function FileButtons({ table, saveDisabled = false }) {
  const t = useTranslate();
  const tip = t('tableFilesTooltip', { extension: EXT[table] });
  return (
    <>
      <Tooltip title={tip}><span><Button size="small" onClick={() => action({ operation: 'loadTableFile', table })}>{t('tableLoad')}</Button></span></Tooltip>
      <Tooltip title={tip}><span><Button size="small" disabled={saveDisabled} onClick={() => action({ operation: 'saveTableFile', table })}>{t('tableSave')}</Button></span></Tooltip>
    </>
  );
}
function HardwareButtons({ table, empty = false }) {
  const t = useTranslate();
  return (
    <>
      <Button size="small" onClick={() => action({ operation: 'requestHardwareDump', kind: DUMP_KIND[table] })}>{t('tableReceive')}</Button>
      <Tooltip title={t('tableSendTooltip')}><span><Button size="small" disabled={empty} onClick={() => action({ operation: 'dumpTableToHardware', table })}>{t('tableSend')}</Button></span></Tooltip>
    </>
  );
}
const Toolbar = ({ children }) => <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5, alignItems: 'center', mb: 1 }}>{children}</Box>;
const Note = ({ children }) => <Box sx={{ fontSize: 12, color: 'text.secondary', mb: 1, whiteSpace: 'pre-line' }}>{children}</Box>;

function TuningRow({ field, index, entry, reference }) {
  const note = entryNote(entry);
  const fine = entryFine(entry);
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: '34px 52px 44px 62px', alignItems: 'center', gap: 0.5, height: 24 }} data-testid={`tuning-row-${index}`}>
      <Box sx={{ fontSize: 11, fontFamily: '"Red Hat Mono", monospace', color: 'text.secondary' }}>{noteName(reference)}</Box>
      <NumberBox label={`${noteName(reference)} note`} value={note} min={13} max={108} format={noteName} reset={Math.min(108, Math.max(13, reference))}
        onSend={(n) => editCommon(field, makeEntry(n, entryFine(libraryEntry(field, index))), index)} width={50} />
      <NumberBox label={`${noteName(reference)} fine`} value={fine} min={0} max={63} format={(f) => `+${String(f).padStart(2, '0')}`} reset={0}
        onSend={(f) => editCommon(field, makeEntry(entryNote(libraryEntry(field, index)), f), index)} width={42} />
      <Box sx={{ fontSize: 11, fontFamily: '"Red Hat Mono", monospace', textAlign: 'right' }} data-testid={`tuning-cents-${index}`}>{centsText(entry, reference)}</Box>
    </Box>
  );
}
function libraryEntry(field, index) {
  const list = libraryStore.getState().performanceCommon?.[field];
  return Array.isArray(list) && Number.isFinite(list[index]) ? list[index] : 60 * 64;
}

function TuningDialog({ table, common, onClose }) {
  const t = useTranslate();
  const full = table === 'full';
  const field = full ? 'microTuneFull' : 'microTuneOctave';
  const entries = Array.isArray(common?.[field]) ? common[field] : null;
  const [preset, setPreset] = useState(3);
  const [key, setKey] = useState(0);
  const count = full ? 128 : 12;
  const columns = full ? 4 : 1;
  return (
    <Dialog open onClose={onClose} maxWidth={full ? 'lg' : 'xs'} fullWidth data-testid={`table-dialog-${table}`}>
      <DialogTitle>{t(full ? 'tuningFullTitle' : 'tuningOctaveTitle')}</DialogTitle>
      <DialogContent>
        <Note>{t('tableStoredNote')}</Note>
        {!libraryStore.getState().hardwareOutPort && <Note>{t('tableNoOutPort')}</Note>}
        <Toolbar>
          <Button size="small" variant="outlined" onClick={() => action({ operation: 'initPerformanceTable', table })}>{t('tuningEqualTemperament')}</Button>
          <Select size="small" value={preset} onChange={(e) => setPreset(e.target.value)} inputProps={{ 'aria-label': 'Table' }} sx={{ fontSize: 12, height: 28 }}>
            {MICRO_TUNE_TABLES.slice(2).map((n, i) => <MenuItem key={n} value={i + 2}>{n}</MenuItem>)}
          </Select>
          <Select size="small" value={key} disabled={!tableUsesKey(preset)} onChange={(e) => setKey(e.target.value)} inputProps={{ 'aria-label': 'Key', 'data-testid': 'tuning-key-select' }} sx={{ fontSize: 12, height: 28 }}>
            {KEY_NAMES.map((n, i) => <MenuItem key={n} value={i}>{n}</MenuItem>)}
          </Select>
          <Button size="small" onClick={() => action({ operation: 'initPerformanceTable', table, preset, key })}>{t('tuningCopyBuiltin')}</Button>
          <HardwareButtons table={table} empty={!entries} />
          <FileButtons table={table} saveDisabled={!entries} />
        </Toolbar>
        {!entries ? (
          <Box sx={{ py: 3, textAlign: 'center' }} data-testid="tuning-empty">
            <Box sx={{ fontWeight: 600 }}>{t('tuningEmptyTitle')}</Box>
            <Box sx={{ fontSize: 12, color: 'text.secondary' }}>{t('tuningEmptyBody')}</Box>
          </Box>
        ) : (
          <>
            <Box sx={{ fontSize: 11, color: 'text.secondary', mb: 0.5 }}>{t('tuningColumnHeader')}</Box>
            <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, max-content)`, gridTemplateRows: `repeat(${count / columns}, auto)`, gridAutoFlow: 'column', columnGap: 3 }}>
              {Array.from({ length: count }, (_, i) => (
                <TuningRow key={i} field={field} index={i} entry={Number.isFinite(entries[i]) ? entries[i] : 60 * 64} reference={full ? i : 60 + i} />
              ))}
            </Box>
          </>
        )}
      </DialogContent>
      <DialogActions><Button onClick={onClose}>{t('dialogClose')}</Button></DialogActions>
    </Dialog>
  );
}

function ChordDialog({ common, onClose }) {
  const t = useTranslate();
  const data = Array.isArray(common?.effectData) ? common.effectData : null;
  return (
    <Dialog open onClose={onClose} maxWidth="sm" fullWidth data-testid="table-dialog-chord">
      <DialogTitle>{t('chordTitle')}</DialogTitle>
      <DialogContent>
        {data && (
          <>
            <Note>{t('tableStoredNote')}</Note>
            <Note>{t('chordNote')}</Note>
            <Toolbar>
              <Button size="small" variant="outlined" onClick={() => chordClearIndices(data).forEach((i) => editCommon('effectData', UNUSED, i))}>{t('chordClearAll')}</Button>
              <FileButtons table="chord" />
            </Toolbar>
            <Box sx={{ display: 'grid', gridTemplateColumns: '40px repeat(4, 52px)', gap: 0.5, alignItems: 'center' }}>
              <Box sx={{ fontSize: 11, color: 'text.secondary' }}>{t('chordNoteHeader')} </Box>
              {[1, 2, 3, 4].map((n) => <Box key={n} sx={{ fontSize: 11, color: 'text.secondary', textAlign: 'center' }}>{n}</Box>)}
              {KEY_NAMES.map((k, key) => [
                <Box key={`k${key}`} sx={{ fontSize: 12, fontFamily: '"Red Hat Mono", monospace' }}>{k}</Box>,
                ...[0, 1, 2, 3].map((n) => {
                  const i = 7 + key * 4 + n;
                  return <NumberBox key={i} label={`Chord ${k} note ${n + 1}`} value={Number.isFinite(data[i]) ? data[i] : UNUSED} min={0} max={49} reset={24} format={chordNoteText} width={48} onSend={(x) => editCommon('effectData', x, i)} />;
                }),
              ])}
            </Box>
          </>
        )}
      </DialogContent>
      <DialogActions><Button onClick={onClose}>{t('dialogClose')}</Button></DialogActions>
    </Dialog>
  );
}

function ProgramDialog({ common, onClose }) {
  const t = useTranslate();
  const table = Array.isArray(common?.programTable) ? common.programTable : null;
  return (
    <Dialog open onClose={onClose} maxWidth="md" fullWidth data-testid="table-dialog-program">
      <DialogTitle>{t('programTitle')}</DialogTitle>
      <DialogContent>
        {table && (
          <>
            <Note>{t('tableStoredNote')}</Note>
            <Note>{t('programNote')}</Note>
            <Toolbar>
              <Button size="small" variant="outlined" onClick={() => action({ operation: 'initPerformanceTable', table: 'program' })}>{t('programReset')}</Button>
              <HardwareButtons table="program" />
              <FileButtons table="program" />
            </Toolbar>
            <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(4, max-content)', gridTemplateRows: 'repeat(32, auto)', gridAutoFlow: 'column', columnGap: 3, rowGap: 0.25 }}>
              {Array.from({ length: 128 }, (_, i) => (
                <Box key={i} sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
                  <Box sx={{ width: 48, fontSize: 11, fontFamily: '"Red Hat Mono", monospace', color: 'text.secondary' }}>PC {i + 1}</Box>
                  <NumberBox label={`Program change ${i + 1}`} value={Number.isFinite(table[i]) ? table[i] : i} min={0} max={183} reset={i} pxPerStep={2} format={programText} width={52}
                    onSend={(x) => editCommon('programTable', x, i)} />
                </Box>
              ))}
            </Box>
          </>
        )}
      </DialogContent>
      <DialogActions><Button onClick={onClose}>{t('dialogClose')}</Button></DialogActions>
    </Dialog>
  );
}

export function TableDialog({ table, onClose }) {
  const common = libraryStore((s) => s.performanceCommon);
  if (table === 'octave' || table === 'full') return <TuningDialog table={table} common={common} onClose={onClose} />;
  if (table === 'chord') return <ChordDialog common={common} onClose={onClose} />;
  return <ProgramDialog common={common} onClose={onClose} />;
}

// The Performance editor: the eight-part mixer, the hardware columns and the
// hardware panel with the Performance's common fields and the table editors.
import { useRef, useState } from 'react';
import { Box, ButtonBase, IconButton, Menu, MenuItem, Tooltip } from '@mui/material';
import { hostBridge } from '../bridge/hostBridge.js';
import { libraryStore } from '../stores/libraryStore.js';
import { patchStore, isVoiceDirty } from '../stores/patchStore.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { showDialog } from '../stores/dialogStore.js';
import { Caption } from '../widgets/Caption.jsx';
import { PresetMenu } from '../presets/PresetMenu.jsx';
import { Icon } from '../presets/icons.jsx';
import { folderNavigation } from '../model/presetLibrary.js';
import {
  noteName, signed, panText, lfoText, channelText, partView, totalNotes, maxNotesLimit, overCapacity, voiceLabel, LFO_TEXTS,
  MICRO_TUNE_TABLES, tableUsesKey, KEY_NAMES, ASSIGN_MODES, ROUTING, EFFECTS, PAN_DIRECTIONS, PAN_SELECTS, delayTimeText,
} from './format.js';
import { NumberBox, PacedSlider, editPart, editCommon } from './controls.jsx';
import { TableDialog } from '../tables/TableDialogs.jsx';
import { useTranslate, translate } from '../i18n/translate.js';
import { useOpenedOnce } from '../widgets/openedOnce.js';

const action = (o) => hostBridge.requestPresetAction(o);

// Column widths in px at font scale 1; shares split what is left.
const COLUMNS = [
  ['index', 24], ['ms', 44], ['voice', 128, 2], ['maxNotes', 80], ['low', 48], ['high', 48], ['detune', 54], ['shift', 48], ['pan', 100, 1], ['volume', 140, 2],
];
const HW_COLUMNS = [['lfo', 66], ['channel', 52], ['micro', 52]];
const grid = (hw, scale) => [...COLUMNS, ...(hw ? HW_COLUMNS : [])]
  .map(([, w, share]) => (share ? `minmax(${Math.round(w * scale)}px, ${share}fr)` : `${Math.round(w * scale)}px`)).join(' ');

function Choice({ label, value, options, onChoose, disabledOption = () => false, testId, width = 96, disabled = false, tooltip, dim = false }) {
  const [anchor, setAnchor] = useState(null);
  const opened = useOpenedOnce(!!anchor);
  const body = (
    <ButtonBase aria-label={label} data-testid={testId} disabled={disabled} onClick={(e) => setAnchor(e.currentTarget)}
      sx={{ width, height: 22, px: 0.75, justifyContent: 'space-between', fontSize: 12, borderRadius: 0.5, background: 'rgba(0,0,0,0.28)', border: '1px solid rgba(255,255,255,0.12)', color: '#e0e0e0', opacity: dim || disabled ? 0.45 : 1 }}>
      <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{options[value] ?? '—'}</Box>
      <Icon name="chevronDown" size={12} />
    </ButtonBase>
  );
  return (
    <>
      {tooltip ? <Tooltip title={tooltip}><span>{body}</span></Tooltip> : body}
      {opened && <Menu open={!!anchor} anchorEl={anchor} onClose={() => setAnchor(null)}>
        {options.map((o, i) => (
          <MenuItem key={i} dense selected={i === value} disabled={disabledOption(i)} onClick={() => { setAnchor(null); onChoose(i); }}>{o}</MenuItem>
        ))}
      </Menu>}
    </>
  );
}

function VoiceMenu({ part, view, anchor, onClose }) {
  const t = useTranslate();
  const voices = libraryStore((s) => s.voices);
  const patch = patchStore((s) => s.patch);
  const dirty = isVoiceDirty();
  const label = voiceLabel(view);
  const single = `${patch.name}${dirty ? ' *' : ''}`;
  const extra = [
    { key: 'capture', label: t('perfVoiceUseSingle', { voice: single }), action: () => action({ operation: 'capturePartVoice', generation: libraryStore.getState().performanceGeneration, part, ...(patch.path ? { sourcePath: patch.path } : {}) }) },
    {
      key: 'edit', label: t('perfVoiceEditInSingle'), action: async () => {
        const body = translate('perfEditInSingleBody', { single: patch.name, part: part + 1, voice: label });
        const text = dirty ? `${body}\n${translate('perfEditInSingleUnsaved')}` : body;
        const confirm = translate('perfEditInSingleConfirm');
        const r = await showDialog({ title: translate('perfEditInSingleTitle'), content: text, primaryButton: { text: confirm }, secondaryButton: { text: translate('dialogCancel') } });
        if (r === confirm) action({ operation: 'editPartVoiceInSingle', part });
      },
    },
    { key: 'export', label: t('perfVoiceExport'), action: () => action({ operation: 'savePartVoice', part, defaultName: view.sourceName ? label : `Inst ${part + 1}` }) },
  ];
  return (
    <PresetMenu anchorEl={anchor} entries={voices} currentPath={view.sourcePath ?? null} emptyText={t('noVoicesFound')} extraItems={extra} testId="part-voice-menu"
      onClose={onClose} onChoose={(entry) => { onClose(); action({ operation: 'loadPartVoice', generation: libraryStore.getState().performanceGeneration, part, path: entry.path }); }} />
  );
}

function PartRow({ p, raw, hw, total, polyphony, over, solo, multi, columns }) {
  const t = useTranslate();
  const v = partView(raw);
  const [menuAnchor, setMenuAnchor] = useState(null);
  const voiceRef = useRef(null);
  const voices = libraryStore((s) => s.voices);
  const nav = v.sourcePath ? folderNavigation(voices, v.sourcePath) : null;
  const limit = maxNotesLimit(v.maxNotes, total, polyphony);
  const label = voiceLabel(v);
  const gen = () => libraryStore.getState().performanceGeneration;
  const loadNeighbour = (path) => action({ operation: 'loadPartVoice', generation: gen(), part: p, path });
  const mid = (field) => `perf:part${p + 1}:${field}`;
  return (
    <Box data-testid={`part-row-${p}`} sx={{ display: 'grid', gridTemplateColumns: columns, alignItems: 'center', columnGap: 0.5, minHeight: 30, opacity: v.maxNotes > 0 ? 1 : 0.6 }}>
      <Box sx={{ fontSize: 10, fontWeight: 700, textAlign: 'center', borderRadius: 0.5, py: 0.25, background: v.maxNotes > 0 ? '#d82332' : 'rgba(255,255,255,0.1)' }} title={`Inst ${p + 1}`}>{p + 1}</Box>
      <Box sx={{ display: 'flex', gap: 0.25 }}>
        <Box data-module-id={mid('mute')} style={{ display: 'contents' }}>
          <ButtonBase aria-label={`Mute Inst ${p + 1}`} aria-pressed={v.mute} data-testid={`part-mute-${p}`} onClick={() => editPart(p, 'mute', v.mute ? 0 : 1)}
            sx={{ width: 20, height: 20, fontSize: 11, fontWeight: 700, borderRadius: 0.5, background: v.mute ? '#4fc3f7' : 'rgba(255,255,255,0.08)', color: v.mute ? '#000' : '#ccc' }}>M</ButtonBase>
        </Box>
        <Box data-module-id={mid('solo')} style={{ display: 'contents' }}>
          <ButtonBase aria-label={`Solo Inst ${p + 1}`} aria-pressed={solo === p} data-testid={`part-solo-${p}`} onClick={() => action({ operation: 'setPerformanceSolo', part: solo === p ? -1 : p })}
            sx={{ width: 20, height: 20, fontSize: 11, fontWeight: 700, borderRadius: 0.5, background: solo === p ? '#ffab00' : 'rgba(255,255,255,0.08)', color: solo === p ? '#000' : '#ccc' }}>S</ButtonBase>
        </Box>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', minWidth: 0, gap: 0.25 }}>
        <Tooltip title={v.edited ? `${label} (${t('perfVoiceEditedNote')})` : label}>
          <ButtonBase ref={voiceRef} data-testid={`part-voice-${p}`} onClick={() => setMenuAnchor(voiceRef.current)}
            sx={{ flex: 1, minWidth: 0, height: 22, px: 0.75, justifyContent: 'flex-start', gap: 0.5, fontSize: 12, borderRadius: 0.5, background: 'rgba(0,0,0,0.28)', border: '1px solid rgba(255,255,255,0.12)' }}>
            <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{label}{v.edited ? ' *' : ''}</Box>
            {!hw && !v.lfoOwn && <Box component="span" sx={{ fontSize: 9, px: 0.5, borderRadius: 0.5, background: 'rgba(79,195,247,0.25)', whiteSpace: 'nowrap' }}>{`LFO: ${lfoText(false, v.lfoSelect)}`}</Box>}
          </ButtonBase>
        </Tooltip>
        <Tooltip title={t('presetPrevInFolder')}><span><IconButton size="small" aria-label={t('presetPrevInFolder')} disabled={!nav} onClick={() => loadNeighbour(nav.prev)} sx={{ p: 0, color: '#ccc' }}><Icon name="chevronLeft" size={15} /></IconButton></span></Tooltip>
        <Tooltip title={t('presetNextInFolder')}><span><IconButton size="small" aria-label={t('presetNextInFolder')} disabled={!nav} onClick={() => loadNeighbour(nav.next)} sx={{ p: 0, color: '#ccc' }}><Icon name="chevronRight" size={15} /></IconButton></span></Tooltip>
      </Box>
      <NumberBox label={`Max notes Inst ${p + 1}`} testId={`part-maxnotes-${p}`} value={v.maxNotes} min={0} max={limit} warn={over && v.maxNotes > 0} onSend={(x) => editPart(p, 'maxNotes', x)} width={48} />
      <NumberBox label={`Key low Inst ${p + 1}`} value={v.lowNote} min={0} max={127} format={noteName} reset={0} onSend={(x) => editPart(p, 'lowNote', x)} />
      <NumberBox label={`Key high Inst ${p + 1}`} value={v.highNote} min={0} max={127} format={noteName} reset={127} onSend={(x) => editPart(p, 'highNote', x)} />
      <NumberBox label={`Detune Inst ${p + 1}`} value={v.detune} min={0} max={14} format={(x) => signed(x - 7)} reset={7} onSend={(x) => editPart(p, 'detune', x)} />
      <NumberBox label={`Shift Inst ${p + 1}`} value={v.noteShift} min={0} max={48} format={(x) => signed(x - 24)} reset={24} onSend={(x) => editPart(p, 'noteShift', x)} />
      <PacedSlider label={`Pan Inst ${p + 1}`} testId={`part-pan-${p}`} moduleId={mid('pan')} value={v.pan} min={-100} max={100} reset={0} bipolar format={panText} onSend={(x) => editPart(p, 'pan', x + 100)} />
      <PacedSlider label={`Volume Inst ${p + 1}`} testId={`part-volume-${p}`} moduleId={mid('volume')} value={v.volume} min={0} max={99} reset={99} onSend={(x) => editPart(p, 'volume', x)} />
      {hw && (
        <Choice label={`LFO Inst ${p + 1}`} testId={`part-lfo-${p}`} width={62} value={v.lfoOwn ? 0 : v.lfoSelect + 1} options={['Own', ...LFO_TEXTS]}
          onChoose={(i) => {
            if (i === 0) { if (!v.lfoOwn) editPart(p, 'lfoOwn', 1); return; }
            if (v.lfoOwn) editPart(p, 'lfoOwn', 0);
            if (i - 1 !== v.lfoSelect) editPart(p, 'lfoSelect', i - 1);
          }} />
      )}
      {hw && (multi
        ? <Choice label={`Receive channel Inst ${p + 1}`} width={50} value={Math.min(16, v.receiveChannel)} options={Array.from({ length: 17 }, (_, i) => channelText(i))} onChoose={(i) => editPart(p, 'receiveChannel', i)} />
        : (
          <Tooltip title={t('perfHwRcvChAllTooltip', { channel: channelText(v.receiveChannel) })}>
            <Box sx={{ width: 50, height: 22, lineHeight: '22px', textAlign: 'center', fontSize: 12, border: '1px dashed rgba(255,255,255,0.2)', borderRadius: 0.5 }}>All</Box>
          </Tooltip>
        ))}
      {hw && <Choice label={`Micro tune Inst ${p + 1}`} width={50} value={v.microTune ? 1 : 0} options={['Off', 'On']} onChoose={(i) => editPart(p, 'microTune', i)} />}
      {menuAnchor && <VoiceMenu part={p} view={v} anchor={menuAnchor} onClose={() => setMenuAnchor(null)} />}
    </Box>
  );
}

function Group({ title, children }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
      <Box sx={{ fontSize: 10, fontWeight: 700, letterSpacing: 0.5, color: '#4fc3f7', minWidth: 52 }}>{title}</Box>
      {children}
    </Box>
  );
}
const Labelled = ({ text, children }) => (
  <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}><Box sx={{ fontSize: 11, color: 'text.secondary' }}>{text}</Box>{children}</Box>
);
const EditButton = ({ label, onClick, empty, testId }) => {
  const t = useTranslate();
  const b = (
    <ButtonBase onClick={onClick} data-testid={testId} sx={{ height: 22, px: 1, fontSize: 12, borderRadius: 0.5, border: '1px solid rgba(255,255,255,0.2)', color: empty ? '#ffab00' : '#e0e0e0' }}>
      {empty ? 'Empty…' : 'Edit…'}
    </ButtonBase>
  );
  return <Labelled text={label}>{empty ? <Tooltip title={t('perfHwTableEmptyTooltip')}>{b}</Tooltip> : b}</Labelled>;
};

function HardwarePanel({ common, parts, multi, openTable }) {
  const t = useTranslate();
  const c = common ?? {};
  const table = Number.isFinite(c.microTuneTable) ? c.microTuneTable : 2;
  const octEmpty = !Array.isArray(c.microTuneOctave);
  const fullEmpty = !Array.isArray(c.microTuneFull);
  const anyMicro = parts.some((p) => p && (p.maxNotes ?? 0) > 0 && p.microTune);
  const fx = Number.isFinite(c.effectSelect) ? c.effectSelect : 0;
  const data = Array.isArray(c.effectData) ? c.effectData : [];
  const byte = (i, d) => (Number.isFinite(data[i]) ? data[i] : d);
  const tableNames = MICRO_TUNE_TABLES.map((n, i) => ((i === 0 && octEmpty) || (i === 1 && fullEmpty) ? `${n}${t('perfHwUserTableEmpty')}` : n));
  const panTip = t('perfHwPanTooltip');
  return (
    <Box data-testid="hardware-panel" sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 1.5, p: 1.5, mt: 1, borderRadius: 1, background: 'rgba(0,0,0,0.18)' }}>
      <Group title="µ TUNE">
        <Labelled text="Table">
          <Choice label="Table" testId="hw-microtune-table" width={150} value={table} options={tableNames}
            disabledOption={(i) => anyMicro && ((i === 0 && octEmpty) || (i === 1 && fullEmpty))} onChoose={(i) => editCommon('microTuneTable', i)} />
        </Labelled>
        <Labelled text="Key">
          <Choice label="Key" width={50} value={Number.isFinite(c.microTuneKey) ? c.microTuneKey : 0} options={KEY_NAMES} dim={!tableUsesKey(table)} disabled={!tableUsesKey(table)}
            tooltip={tableUsesKey(table) ? undefined : t('perfHwKeyTooltip')} onChoose={(i) => editCommon('microTuneKey', i)} />
        </Labelled>
        <EditButton label="Oct" empty={octEmpty} onClick={() => openTable('octave')} testId="hw-edit-octave" />
        <EditButton label="Full" empty={fullEmpty} onClick={() => openTable('full')} testId="hw-edit-full" />
      </Group>
      <Group title="ASSIGN">
        <Labelled text="Assign mode"><Choice label="Assign mode" value={c.assignMode ?? 0} options={ASSIGN_MODES} onChoose={(i) => editCommon('assignMode', i)} /></Labelled>
        <Labelled text="MIDI">
          <Choice label="MIDI routing" width={70} value={multi ? 1 : 0} options={ROUTING} tooltip={t('perfHwMidiRoutingTooltip')} onChoose={(i) => editCommon('multiTimbral', i)} />
        </Labelled>
      </Group>
      <Group title="EFFECT">
        <Labelled text="Effect select"><Choice label="Effect select" testId="hw-effect-select" width={80} value={fx} options={EFFECTS} onChoose={(i) => editCommon('effectSelect', i)} /></Labelled>
        <Tooltip title={t('perfHwRetriggerTooltip')}>
          <IconButton size="small" aria-label="Write Effect Select again" onClick={() => editCommon('effectSelect', fx)} sx={{ color: '#ccc' }}><Icon name="restore" size={14} /></IconButton>
        </Tooltip>
        {fx === 1 && (
          <>
            <Labelled text="Time"><NumberBox label="Delay time" value={byte(0, 0)} min={0} max={127} format={delayTimeText} width={62} onSend={(x) => editCommon('effectData', x, 0)} /></Labelled>
            <Labelled text="Pitch"><NumberBox label="Delay pitch" value={byte(1, 24)} min={0} max={48} reset={24} format={(x) => signed(x - 24)} onSend={(x) => editCommon('effectData', x, 1)} /></Labelled>
            <Labelled text="Fb"><NumberBox label="Delay feedback" value={byte(2, 0)} min={0} max={7} onSend={(x) => editCommon('effectData', x, 2)} /></Labelled>
            <Labelled text="Level"><NumberBox label="Delay level" value={byte(3, 99)} min={0} max={99} reset={99} onSend={(x) => editCommon('effectData', x, 3)} /></Labelled>
          </>
        )}
        {fx === 2 && (
          <>
            <Labelled text="Dir"><Choice label="Pan direction" width={70} value={byte(5, 0)} options={PAN_DIRECTIONS} tooltip={panTip} onChoose={(i) => editCommon('effectData', i, 5)} /></Labelled>
            <Labelled text="Select"><Choice label="Pan select" width={80} value={byte(4, 0)} options={PAN_SELECTS} tooltip={panTip} onChoose={(i) => editCommon('effectData', i, 4)} /></Labelled>
            <Tooltip title={panTip}><span><Labelled text="Range"><NumberBox label="Pan range" value={byte(6, 0)} min={0} max={99} onSend={(x) => editCommon('effectData', x, 6)} /></Labelled></span></Tooltip>
          </>
        )}
        {fx === 3 && <EditButton label="Chord" onClick={() => openTable('chord')} testId="hw-edit-chord" />}
      </Group>
      <Group title="PC TABLE">
        <EditButton label="" onClick={() => openTable('program')} testId="hw-edit-program" />
      </Group>
    </Box>
  );
}

export function PerformanceEditor() {
  const t = useTranslate();
  const parts = libraryStore((s) => s.performanceParts);
  const common = libraryStore((s) => s.performanceCommon);
  const solo = libraryStore((s) => s.performanceSolo);
  const multi = libraryStore((s) => s.performanceMultiTimbral);
  const polyphony = libraryStore((s) => s.polyphony);
  const saidOver = libraryStore((s) => s.performanceOverCapacity);
  const hw = uiPrefsStore((s) => s.performanceHardwareOpen);
  const [table, setTable] = useState(null);
  const total = totalNotes(parts);
  const over = overCapacity(parts, polyphony, saidOver);
  const columns = grid(hw, 1);
  const head = (text, helpKey) => (helpKey ? <Caption text={text} helpKey={helpKey} /> : <Box component="span" sx={{ fontSize: 10, fontWeight: 600, color: 'text.secondary' }}>{text}</Box>);
  return (
    <Box data-testid="performance-editor" sx={{ p: 1 }}>
      <Box sx={{ display: 'grid', gridTemplateColumns: columns, columnGap: 0.5, alignItems: 'end', pb: 0.5, borderBottom: '1px solid rgba(255,255,255,0.08)' }}>
        <span /><span />
        {head('Voice', 'perfVoice')}
        <Tooltip title={over ? t('perfOverCapacityTooltip', { polyphony }) : ''}>
          <Box component="span" data-testid="perf-voices-caption" data-over={over || undefined} sx={{ color: over ? '#ffab00' : undefined }}>
            {head(`Voices ${total}/${polyphony}`, 'perfVoices')}
          </Box>
        </Tooltip>
        {head('Key Lo')}{head('Key Hi')}{head('Detune')}{head('Shift')}{head('Pan')}{head('Volume')}
        {hw && <>{head('LFO')}{head('Rcv Ch')}{head('µ Tune')}</>}
      </Box>
      {parts.map((raw, p) => (raw ? <PartRow key={p} p={p} raw={raw} hw={hw} total={total} polyphony={polyphony} over={over} solo={solo} multi={multi} columns={columns} /> : null))}
      <ButtonBase aria-label={t('perfHardwareToggleLabel')} aria-expanded={hw} data-testid="hardware-toggle" onClick={() => uiPrefsStore.getState().setPerformanceHardwareOpen(!hw)}
        sx={{ mt: 1, width: '100%', height: 24, justifyContent: 'flex-start', gap: 0.5, px: 1, fontSize: 12, fontWeight: 600, borderRadius: 0.5, background: 'rgba(255,255,255,0.05)' }}>
        <Icon name="chevronRight" size={14} style={{ transform: hw ? 'rotate(90deg)' : 'none' }} />{t('perfHardwareToggle')}
      </ButtonBase>
      {hw && <HardwarePanel common={common} parts={parts} multi={multi} openTable={setTable} />}
      {table && <TableDialog table={table} onClose={() => setTable(null)} />}
    </Box>
  );
}

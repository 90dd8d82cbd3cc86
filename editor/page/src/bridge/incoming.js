// The plug-in's calls into the page (SPVFD, SCVFD, SAMFD) and their dispatch.
import { MsgTag, tagName } from './tags.js';
import { base64ToBytes, utf8Decode } from './base64.js';
import { hostBridge, resolveClipboardRead, hasHostBridge } from './hostBridge.js';
import { paramStore } from '../stores/paramStore.js';
import { patchStore, takeBaseline } from '../stores/patchStore.js';
import { libraryStore } from '../stores/libraryStore.js';
import { meterStore } from '../stores/meterStore.js';
import { uiPrefsStore } from '../stores/uiPrefsStore.js';
import { showDialog } from '../stores/dialogStore.js';
import { translate } from '../i18n/translate.js';
import { setHostKeyMode } from '../keys/keyForwarding.js';

// Listeners of later panels (scope frames, SysEx results, the browser, MIDI learn).
export const extensionHandlers = {
  scopeFrame: null,
  browserResult: null,
  sysexResult: null,
  midiPortList: null,
  midiLearnState: null,
  midiLearnActionResult: null,
};

let applyingRestore = false;
// The text of the schema the parameter store holds.
let registeredSchema = null;

const json = (bytes) => JSON.parse(utf8Decode(bytes));

export function decodeParamRealValues(bytes) {
  const count = Math.floor(bytes.length / 12);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = {};
  for (let i = 0; i < count; ++i) out[view.getInt32(i * 12, true)] = view.getFloat64(i * 12 + 4, true);
  return { count, records: out };
}

function repairFavorites(lib) {
  const prefs = uiPrefsStore.getState();
  for (const [kind, key, listKey] of [['voice', 'favoriteVoices', 'voices'], ['performance', 'favoritePerformances', 'performances']]) {
    const favs = prefs[key];
    if (!favs.length) continue;
    const paths = lib[listKey].map((e) => e.path);
    const baseName = (p) => String(p).split('/').pop();
    const out = [];
    for (const fav of favs) {
      let path = fav;
      if (!paths.includes(fav)) {
        const same = paths.filter((p) => baseName(p) === baseName(fav));
        if (same.length === 1) path = same[0];
      }
      if (!out.includes(path)) out.push(path);
    }
    if (JSON.stringify(out) !== JSON.stringify(favs)) prefs.setFavorites(kind, out);
  }
}

function accessErrorDialog(msg) {
  let text = translate('presetLibraryAccessErrorBody', { root: typeof msg.presetRoot === 'string' ? msg.presetRoot : '' });
  if (/Mac/.test(navigator.userAgent)) text += `\n\n${translate('presetLibraryAccessErrorMacSteps')}`;
  if (msg.accessErrorDetail !== undefined) text += `\n\n(${String(msg.accessErrorDetail)})`;
  showDialog({ title: translate('presetLibraryAccessErrorTitle'), content: text });
}

// Said once for each count of factory presets that could not be copied (a
// full disk); the library copies them at a later listing once there is room.
let factoryIncompleteShown = 0;
function factorySetIncompleteDialog(msg) {
  const info = msg.factorySetIncomplete;
  const missing = info && Number.isInteger(info.notWritten) ? info.notWritten : 0;
  if (missing <= 0 || missing === factoryIncompleteShown) return;
  factoryIncompleteShown = missing;
  showDialog({
    title: translate('factorySetIncompleteTitle'),
    content: translate('factorySetIncompleteBody', {
      count: String(missing),
      root: typeof msg.presetRoot === 'string' ? msg.presetRoot : '',
      reason: typeof info.reason === 'string' ? info.reason : '',
    }),
  });
}

// The manual could not be opened: where it is, and what opening it needs.
function showManualNotOpened(reply) {
  const content = reply.reason === 'noViewer'
    ? translate('manualNoViewer', { path: String(reply.path ?? '') })
    : translate('manualNotFound', { file: String(reply.file ?? '') });
  showDialog({ title: translate('manualNotOpenedTitle'), content, primaryButton: { text: translate('dialogOk') } });
}

function handleActionResult(reply) {
  if (reply.operation === 'openManualPdf') {
    if (reply.status === 'error') showManualNotOpened(reply);
    return;
  }
  if (extensionHandlers.browserResult?.(reply)) return;
  const patch = patchStore.getState();
  const sysexFirst = ['importFromHardwareComplete', 'exportVoiceBankFile', 'sendPerformanceToHardware',
    'importSysExFile', 'importSysExFileProgress', 'cancelSysExImport'];
  if (sysexFirst.includes(reply.operation) && extensionHandlers.sysexResult?.(reply)) {
    patch.setLoadingPreset(false);
    return;
  }
  if (reply.status === 'cancelled' || reply.status === 'rejected') {
    patch.setLoadingPreset(false);
    return;
  }
  if (reply.status === 'error') {
    patch.setLoadingPreset(false);
    showDialog({
      title: translate('presetErrorTitle'),
      content: typeof reply.message === 'string' && reply.message ? reply.message : translate('presetErrorFallback'),
      primaryButton: { text: translate('dialogOk') },
    });
    return;
  }
  if (reply.values && typeof reply.values === 'object') {
    const map = {};
    for (const [k, v] of Object.entries(reply.values)) {
      if (/^\d+$/.test(k) && typeof v === 'number' && Number.isFinite(v)) map[Number(k)] = v;
    }
    if (Object.keys(map).length) paramStore.getState().setManyFromHost(map);
  }
  const handled = extensionHandlers.sysexResult?.(reply);
  if (!handled && reply.fileRef) {
    const prefs = uiPrefsStore.getState();
    if (reply.operation === 'saveVoice') {
      patch.markPatchSaved(reply.fileRef);
      prefs.pushRecentPreset('voice', reply.fileRef.path);
    } else if (reply.operation === 'loadVoice' || reply.operation === 'editPartVoiceInSingle') {
      patch.markPatchLoaded(reply.fileRef);
    } else if (reply.operation === 'savePerformance') {
      prefs.pushRecentPreset('performance', reply.fileRef.path);
    }
  }
  patchStore.getState().setLoadingPreset(false);
}

function dispatch(tag, bytes) {
  switch (tag) {
    case MsgTag.ScopeFrame:
      extensionHandlers.scopeFrame?.(bytes);
      return;
    case MsgTag.BankStateRestore: {
      const obj = json(bytes);
      applyingRestore = true;
      try {
        patchStore.setState({
          patch: obj.patch && typeof obj.patch === 'object' ? obj.patch : { name: 'Init', path: null },
          loadedPatchParams: obj.loadedPatchParams && typeof obj.loadedPatchParams === 'object' ? obj.loadedPatchParams : {},
        });
      } finally {
        applyingRestore = false;
      }
      return;
    }
    case MsgTag.HostKeyMode:
      setHostKeyMode(utf8Decode(bytes));
      return;
    case MsgTag.PresetLibrary: {
      const msg = json(bytes);
      const hadError = libraryStore.getState().accessError;
      libraryStore.getState().setFromHost(msg);
      repairFavorites(libraryStore.getState());
      if (msg.accessError === true && !hadError) accessErrorDialog(msg);
      factorySetIncompleteDialog(msg);
      return;
    }
    case MsgTag.PresetActionResult:
      handleActionResult(json(bytes));
      return;
    case MsgTag.ClipboardReadResult: {
      let text = '';
      try { text = utf8Decode(bytes); } catch { text = ''; }
      resolveClipboardRead(text);
      return;
    }
    case MsgTag.MidiPortList: {
      const msg = json(bytes);
      extensionHandlers.midiPortList?.(msg);
      if (msg.openFailed && typeof msg.openFailed === 'object' && msg.openFailed.name) {
        showDialog({ title: translate('midiPortBusyTitle'), content: translate('midiPortOpenFailed') });
      }
      return;
    }
    case MsgTag.UIPrefs:
      uiPrefsStore.getState().hydrateFromHost(utf8Decode(bytes));
      return;
    case MsgTag.MidiLearnState:
      extensionHandlers.midiLearnState?.(json(bytes));
      return;
    case MsgTag.MidiLearnActionResult:
      extensionHandlers.midiLearnActionResult?.(json(bytes));
      return;
    case MsgTag.ParamRealValue: {
      const { count, records } = decodeParamRealValues(bytes);
      if (count === 1) {
        const [[k, v]] = Object.entries(records);
        paramStore.getState().setRealValueFromHost(Number(k), v);
      } else if (count > 1) {
        paramStore.getState().setManyRealValuesFromHost(records);
      }
      return;
    }
    case MsgTag.ParamSchema: {
      const text = utf8Decode(bytes);
      const obj = JSON.parse(text);
      if (obj?.id !== 'params' || !Array.isArray(obj.params)) return;
      // The plug-in sends its whole initial state again for each RequestInit
      // and page load, each time with the values after the schema: the same
      // schema again leaves the parameters as they are, since registering it
      // anew (every control back to its default, then to its value) redraws
      // the whole page twice while it starts.
      if (text !== registeredSchema || !paramStore.getState().isInitialized) {
        paramStore.getState().registerParams(obj.params);
        registeredSchema = text;
      }
      setTimeout(() => {
        if (Object.keys(patchStore.getState().loadedPatchParams).length === 0) takeBaseline();
      }, 50);
      return;
    }
    default:
  }
}

export function installIncoming() {
  window.SPVFD = (index, value) => paramStore.getState().setFromHost(index, value);
  window.SCVFD = (tag, value) => meterStore.getState().updateMeter(tag, value);
  window.SCMFD = () => {};
  window.SMMFD = () => {};
  let first = true;
  window.SAMFD = (tag, _length, b64) => {
    // On the page's timeline of its start (see main.jsx).
    if (first) {
      first = false;
      performance.mark?.('qrvn-first-message');
    }
    try {
      dispatch(tag, base64ToBytes(b64 ?? ''));
    } catch (err) {
      console.warn(`[main] failed to parse ${tagName(tag)}`, err?.message ?? err);
    }
  };
  // The patch and its baseline travel back to the plug-in, which keeps them.
  patchStore.subscribe(
    (s) => [s.patch, s.loadedPatchParams],
    ([patch, loadedPatchParams]) => {
      if (applyingRestore || !hasHostBridge()) return;
      hostBridge.sendBankState(JSON.stringify({ patch: { name: patch.name, path: patch.path }, loadedPatchParams }));
    },
    { equalityFn: (a, b) => a[0] === b[0] && a[1] === b[1] },
  );
}

export const isReady = () => paramStore.getState().isInitialized && libraryStore.getState().hasReceivedHostState;

// RequestInit every 500 ms, at most 40 times, until schema and library arrived.
export function startHandshake() {
  if (!hasHostBridge()) return;
  let sent = 0;
  const check = () => {
    if (isReady()) return;
    if (sent >= 40) {
      console.warn('[main] schema handshake gave up after retries; UI may stay uninitialized');
      return;
    }
    hostBridge.requestInit();
    sent += 1;
    setTimeout(check, 500);
  };
  setTimeout(check, 0);
}

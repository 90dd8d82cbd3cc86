// The page's only sender: every message to the plug-in goes through here.
import { MsgTag } from './tags.js';
import { bytesToBase64, utf8Encode } from './base64.js';

// Address of the online manual; empty in builds without a web service.
export const MANUAL_BASE = import.meta.env?.VITE_QRVN_MANUAL_BASE ?? '';

function channel() {
  const w = typeof window !== 'undefined' ? window : undefined;
  const wk = w?.webkit?.messageHandlers?.callback;
  if (wk && typeof wk.postMessage === 'function') return (obj) => wk.postMessage(obj);
  const wv = w?.chrome?.webview;
  if (wv && typeof wv.postMessage === 'function') return (obj) => wv.postMessage(obj);
  return null;
}

export const hasHostBridge = () => channel() !== null;

function post(obj) {
  const send = channel();
  if (send) send(obj);
}

let pendingClipboard = null; // { resolve, timer }

function openWindow(url) {
  if (typeof window !== 'undefined') window.open(url, '_blank', 'noopener,noreferrer');
}

export const hostBridge = {
  beginParamChange: (paramIdx) => post({ msg: 'BPCFUI', paramIdx }),
  setParamValue: (paramIdx, value) => post({ msg: 'SPVFUI', paramIdx, value }),
  endParamChange: (paramIdx) => post({ msg: 'EPCFUI', paramIdx }),
  sendMidi: (statusByte, dataByte1, dataByte2) => post({ msg: 'SMMFUI', statusByte, dataByte1, dataByte2 }),

  sendArbitraryMsg(msgTag, ctrlTag, bytes) {
    const data = bytes && bytes.length ? bytesToBase64(bytes) : '';
    post({ msg: 'SAMFUI', msgTag, ctrlTag, data });
  },
  sendText(tag, text) {
    this.sendArbitraryMsg(tag, -1, utf8Encode(text));
  },

  requestInit() { this.sendArbitraryMsg(MsgTag.RequestInit, -1, null); },
  sendBankState(text) { this.sendText(MsgTag.BankState, text); },
  requestPresetAction(obj) { this.sendText(MsgTag.PresetAction, JSON.stringify(obj)); },
  sendMidiLearnRequest(obj) { this.sendText(MsgTag.MidiLearnRequest, JSON.stringify(obj)); },
  sendUIPrefs(text) { this.sendText(MsgTag.UIPrefs, text); },
  sendScopeConfig(obj) { this.sendText(MsgTag.ScopeConfig, JSON.stringify(obj)); },
  openUrl(url) {
    if (hasHostBridge()) this.sendText(MsgTag.OpenUrl, url);
    else openWindow(url);
  },
  openManualPdf(lang) {
    const code = lang === 'ja' ? 'ja' : 'en';
    if (hasHostBridge()) this.sendText(MsgTag.OpenManualPdf, code);
    else if (MANUAL_BASE) openWindow(`${MANUAL_BASE}/Quorvane-Manual-${code}.pdf`);
  },
  requestEditorResize(width, height) {
    const bytes = new Uint8Array(8);
    const view = new DataView(bytes.buffer);
    view.setInt32(0, Math.round(width), true);
    view.setInt32(4, Math.round(height), true);
    this.sendArbitraryMsg(MsgTag.ResizeEditor, -1, bytes);
  },
  selectMidiPort(direction, name) {
    this.sendText(MsgTag.MidiPortSelect, JSON.stringify({ direction, name }));
  },
  refreshMidiPorts() { this.sendArbitraryMsg(MsgTag.MidiPortRefresh, -1, null); },
  writeClipboard(text) { this.sendText(MsgTag.ClipboardWrite, text); },
  readClipboardViaHost(timeoutMs = 1500) {
    if (pendingClipboard) {
      clearTimeout(pendingClipboard.timer);
      pendingClipboard.resolve('');
      pendingClipboard = null;
    }
    const promise = new Promise((resolve, reject) => {
      const slot = { resolve: null, timer: 0 };
      slot.resolve = (text) => { clearTimeout(slot.timer); resolve(text); };
      slot.timer = setTimeout(() => {
        if (pendingClipboard === slot) pendingClipboard = null;
        reject(new Error('clipboard read timeout'));
      }, timeoutMs);
      pendingClipboard = slot;
    });
    this.sendArbitraryMsg(MsgTag.ClipboardReadRequest, -1, null);
    return promise;
  },
  requestKeyFocus(flag) { this.sendText(MsgTag.KeyFocusRequest, flag ? '1' : '0'); },
  forwardHostKeyEvent(obj) { this.sendText(MsgTag.ForwardKeyEvent, JSON.stringify(obj)); },
};

// The ClipboardReadResult of the plug-in; null text means it did not decode.
export function resolveClipboardRead(text) {
  const slot = pendingClipboard;
  pendingClipboard = null;
  if (slot) slot.resolve(text ?? '');
}

// Message tags shared with the plug-in (numbers identical on both sides).
export const MsgTag = Object.freeze({
  ParamSchema: -1,
  ResizeEditor: 100,
  BankState: 200,
  BankStateRestore: 201,
  PresetAction: 202,
  PresetActionResult: 203,
  PresetLibrary: 204,
  UIPrefs: 205,
  OpenUrl: 206,
  ParamRealValue: 207,
  MidiPortList: 208,
  MidiPortSelect: 209,
  MidiPortRefresh: 210,
  ForwardKeyEvent: 212,
  ClipboardWrite: 215,
  ClipboardReadRequest: 216,
  ClipboardReadResult: 217,
  MidiLearnRequest: 218,
  MidiLearnState: 219,
  MidiLearnActionResult: 220,
  OpenManualPdf: 221,
  RequestInit: 222,
  HostKeyMode: 223,
  KeyFocusRequest: 224,
  ScopeConfig: 225,
  ScopeFrame: 226,
});

export const CtrlTag = Object.freeze({
  OutMeterL: 0,
  OutMeterR: 1,
  PitchBend: 2,
  ModWheel: 3,
  PerfVolume: 4,
  HostTempo: 5,
});

export const tagName = (tag) => {
  if (tag === -1) return 'SAMFD param JSON';
  for (const [k, v] of Object.entries(MsgTag)) if (v === tag) return k;
  return String(tag);
};

// Editor size limits shared with the plug-in (logical pixels).
export const EDITOR_DEFAULT = { width: 1420, height: 900 };
export const EDITOR_MIN = { width: 1020, height: 620 };
export const EDITOR_MAX = { width: 100000, height: 100000 };

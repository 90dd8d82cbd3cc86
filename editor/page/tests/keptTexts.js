// Texts of the page that read the same in English and Japanese, as on a
// Yamaha unit sold in Japan: panel and parameter names as printed on the TX81Z
// and in its parameter lists, units, note, slot and part names, the product's
// own names, and the short labels and accessible names the page keeps in
// English. The source check (unit/literals.test.js) and the Japanese page check
// (browser/language.test.js) accept these and nothing else in English.
export const KEPT_TEXTS = new Set([
  // Side column, wheels and header
  'HINT', 'Eng', 'Jp', 'HELP', 'BEND', 'MOD', 'VOL', 'VOLUME', 'SYSEX', 'SysEx', 'MIDI ports', 'Quorvane', 'QUORVANE', 'Licenses', 'by Kestrelworks',
  'waiting for parameter schema from host...', 'Quorvane UI error', '--- component stack ---', 'POLYPHONY', 'MASTER TUNE', 'Master tune',
  'Master tune value', 'Wheel: 3 steps (with Ctrl / Shift: 1). Double-click: 0', 'Click to type a value (-64 … +63)', 'SET', 'PATCH\nVOLUME',
  // Preset bar: the two modes and accessible names
  'Single', 'Performance', 'mode', 'Open', 'menu, current:', 'none', 'Pin preset menu', 'Open folder menu:', 'Save',
  // MIDI learn toolbar
  'SAVE', 'LOAD', 'CLEAR', 'CLOSE', 'SET DEFAULT',
  // Voice column and hardware parameters
  'ALGORITHM', 'Algorithm', '— click to change', 'Feedback', 'LFO', 'Wave Form', 'Sync', 'Amp\nEnable', 'Hardware\nParams', 'Hardware Params',
  'Open hardware compatibility parameters', 'Open ▲', 'TX81Z hardware / SysEx compatibility', 'Close', 'FOOT CONTROL', 'BREATH CONTROL',
  'BREATH EG BIAS SENS', 'FOOT SW / REVERB', 'Foot SW', 'Pitch\nRange', 'Amp\nRange', 'Volume\nRange', 'Reverb\nRate',
  'Stored in the voice and included in SysEx dumps, like every other parameter.', 'MOD WHEEL', 'PORTAMENT', 'Mono/\nPoly', 'Porta\nMode',
  'Porta\nTime', 'FUNCTION', 'Bend\nRange', 'Transpose', 'OP',
  // Operators
  'KEY OFF', 'frequency', 'Wave form W', 'AR', 'RR', '12dB', '24dB', '48dB', 'Off', 'OP1 is fixed to Off on the hardware',
  'Copy', 'Copied', 'Paste', 'Pasted', 'parameter',
  // Effects and scope
  'EFFECT CHAIN', 'SCOPE', 'Slot', 'bypass', 'type', 'AUTO', 'FIX', 'LIN', 'dB',
  // Performance editor
  'Voice', 'Key Lo', 'Key Hi', 'Detune', 'Shift', 'Pan', 'Volume', 'Rcv Ch', 'µ Tune',
  'Inst', 'Mute Inst', 'Solo Inst', 'LFO:', 'Max notes Inst', 'Key low Inst', 'Key high Inst', 'Detune Inst', 'Shift Inst', 'Pan Inst', 'Volume Inst',
  'LFO Inst', 'Receive channel Inst', 'Micro tune Inst', 'All', 'µ TUNE', 'Table', 'Key', 'Oct', 'Full', 'ASSIGN', 'Assign mode', 'MIDI',
  'MIDI routing', 'EFFECT', 'Effect select', 'Write Effect Select again', 'Time', 'Delay time', 'Pitch', 'Delay pitch', 'Fb', 'Delay feedback',
  'Level', 'Delay level', 'Dir', 'Pan direction', 'Select', 'Pan select', 'Range', 'Pan range', 'Chord', 'PC TABLE', 'Edit…', 'Empty…',
  // SysEx dialogs and table editors
  'Bank slot', 'voice', 'Init', 'SLOT', 'VOICE', 'INST', 'note', 'fine', 'PC', 'Program change',
  // Knob mode, update badge and About
  'Knob Mode', 'Jump', 'Pickup', 'Scaling', 'Jump straight to the incoming value', 'Respond after the knob passes the current value',
  'Scale movement relative to the current value', 'Update?', 'Open account page to update', 'Developed by', 'Kestrelworks', 'Developed by Kestrelworks', 'Made with iPlug2',
  'Made with C++20, CMake, React, MUI and Vite', 'Core & Plugin SDKs', 'Backend Dependencies', 'Frontend Dependencies', 'Used in',
  'Show license text', 'Hide license text', 'Package', 'Publisher', 'License', 'Repository',
  'License information is not generated yet. It will be generated automatically at build time.',
]);
export const KEPT_PATTERNS = [];
// The preset browser keeps its own labels in English; the widget gallery is a developer's page.
export const ENGLISH_ONLY_FILES = ['browser/PresetBrowser.jsx', 'browser/listLayout.js', 'shell/WidgetGallery.jsx'];

// English help texts: operator parameters (by identifier), common parameters
// (by identifier) and help keys. Each entry: name, paragraphs, optional modes
// ({label} or {icon} with a description). **bold** and `code` are mark-up.
const e = (name, paragraphs, modes) => (modes ? { name, paragraphs, modes } : { name, paragraphs });
const m = (label, description) => ({ label, description });
const icon = (name, description) => ({ icon: name, description });

const OP = {
  operator_enable: e('Operator On/Off', [
    'Switches this operator on or off. An operator that is off neither sounds nor modulates, so you can listen to parts of an algorithm on their own.',
    'The TX81Z does not store this switch in a voice; it is an editing aid. Right-click a strip to toggle it, Ctrl-click the operator cell to solo it.',
  ]),
  waveform: e('Oscillator Wave Form', [
    'Chooses one of the eight TX81Z waveforms for this operator. **W1** is a pure sine; the others are shaped sines that are rich in harmonics, so a single operator can already sound bright.',
    'Used as a modulator, a wave other than W1 adds many more sidebands than a sine of the same level.',
  ], [
    m('W1', 'Sine.'),
    m('W2', 'Sine with sharpened peaks.'),
    m('W3', 'Positive half of a sine; the second half is silent.'),
    m('W4', 'Half sine with sharpened peaks.'),
    m('W5', 'Sine at twice the speed in the first half of the cycle, silence in the second.'),
    m('W6', 'As W5 with sharpened peaks.'),
    m('W7', 'Two positive humps in the first half, silence in the second.'),
    m('W8', 'As W7 with sharpened peaks.'),
  ]),
  fixed_frequency: e('Ratio / Fixed', [
    'In **Ratio** mode the operator follows the key: its frequency is the note frequency times the ratio set with Coarse and Fine.',
    'In **Fixed** mode it plays one frequency whatever key is pressed, set with Fixed Range, Coarse and Fine. Useful for drums, noises and formants.',
  ], [m('Ratio', 'Frequency follows the note.'), m('Fixed', 'Frequency in Hz, the same on every key.')]),
  fixed_frequency_range: e('Fixed Range', [
    'Sets the octave range of a fixed frequency: each step up doubles it. The label names the highest frequency of the range, up to `32kHz`.',
    'Only used in Fixed mode; in Ratio mode the control is dimmed.',
  ]),
  frequency: e('Coarse', [
    'In Ratio mode chooses one of the 64 TX81Z ratios from `0.50` to `25.95`. Besides whole numbers the list holds multiples of √2, π/2 and √3, which give inharmonic, bell-like spectra.',
    'In Fixed mode it sets the frequency in steps of 16 Hz times the range.',
  ]),
  frequency_fine: e('Fine', [
    'Raises the ratio or the fixed frequency in small steps between two Coarse values: 16 steps per multiplier (8 for ratios below 1).',
    'A slightly detuned ratio on a modulator makes the tone beat and move.',
  ]),
  detune: e('Detune', [
    'Moves the operator\'s pitch by a few cents, from `-3` to `+3`. Detuning two carriers against each other gives a slow, chorus-like beating.',
  ]),
  output_level: e('Output Level', [
    'The operator\'s level, `0` to `99`. For a carrier it is the loudness it adds to the sound; for a modulator it is the modulation depth, which decides how bright the tone is.',
    'Each step is about 0.75 dB, so the last twenty steps matter most.',
  ]),
  key_velocity_sensitivity: e('Key Velocity Sensitivity', [
    'How much the key velocity changes this operator\'s level, `0` (not at all) to `7` (strongly).',
    'On a modulator velocity then changes the brightness; on a carrier the loudness.',
  ]),
  attack_rate: e('Attack Rate (AR)', [
    'How fast the envelope rises from silence to full level after a key is pressed. `31` is instant; lower values give slower, softer attacks.',
  ]),
  decay1_rate: e('Decay 1 Rate (D1R)', [
    'How fast the envelope falls from the peak towards the Decay 1 Level. `0` keeps it at the peak.',
  ]),
  decay1_level: e('Decay 1 Level (D1L)', [
    'The level at which the first decay ends and the second begins, `0` to `15`; `15` is the peak level, `0` silence.',
    'With Decay 2 Rate at `0` this is the sustain level while the key is held.',
  ]),
  decay2_rate: e('Decay 2 Rate (D2R)', [
    'How fast the level keeps falling after Decay 1 Level while the key is held. `0` holds the level (a sustain); higher values make the note die away like a piano or a plucked string.',
  ]),
  release_rate: e('Release Rate (RR)', [
    'How fast the envelope falls to silence after the key is released, `1` (slow) to `15` (fast).',
  ]),
  eg_shift: e('EG Shift', [
    'Compresses the envelope into the top part of the level range, so the operator never falls below the given level. Modulators with a shift keep some brightness through the whole note.',
    'On the TX81Z OP1 cannot use it; the editor keeps OP1 at Off.',
  ], [m('Off', 'No shift: the whole level range.'), m('48dB', 'Falls at most 48 dB.'), m('24dB', 'Falls at most 24 dB.'), m('12dB', 'Falls at most 12 dB.')]),
  rate_scaling: e('Key Rate Scaling', [
    'Makes the envelope faster on higher notes, as on acoustic instruments, whose high notes decay sooner. `0` is off, `3` the strongest.',
  ]),
  level_scaling: e('Key Level Scaling', [
    'Lowers the operator\'s level on higher notes, `0` to `99`. On a modulator it keeps high notes from sounding too harsh.',
  ]),
  eg_bias_sensitivity: e('Breath EG Bias Sensitivity', [
    'How much the breath controller\'s EG bias changes this operator\'s level, `0` to `7`. With a breath controller the player can then shape the tone while a note sounds.',
  ]),
  amplitude_mod_enable: e('Amp Mod Enable', [
    'Lets the LFO\'s amplitude modulation reach this operator. On a carrier it gives tremolo, on a modulator a wah-like change of tone.',
    'The depth comes from LFO Amp Depth and Amp Sens.',
  ]),
};

const COMMON = {
  algorithm: e('Algorithm', [
    'Chooses how the four operators are connected: which ones modulate others and which ones (the carriers) are heard. Algorithm 1 is one stack of four; algorithm 8 is four sine organs side by side.',
    'Click the diagram to pick another algorithm.',
  ]),
  feedback: e('Feedback', [
    'Feeds OP4\'s output back into its own input, `0` to `7`. Rising feedback turns its sine into a saw-like and, at the top, a noisy wave.',
  ]),
  lfo_wave: e('LFO Wave', ['The shape of the low-frequency oscillator that modulates pitch and level.'], [
    icon('Saw Up', 'Saw up: rises, then drops.'),
    icon('Square', 'Square: switches between two values (trills).'),
    icon('Triangle', 'Triangle: smooth up and down, the usual vibrato.'),
    icon('S/Hold', 'Sample and hold: a new random value each cycle.'),
  ]),
  lfo_sync: e('LFO Sync', [
    'When on, the LFO starts its cycle again at every key press, so each note begins its vibrato or tremolo the same way.',
  ]),
  lfo_speed: e('LFO Speed', ['The rate of the LFO, `0` (very slow) to `99` (fast).']),
  lfo_delay: e('LFO Delay', ['How long after a key press the LFO fades in, `0` to `99`. Delayed vibrato sounds natural on strings and voices.']),
  lfo_pitch_mod_depth: e('LFO Pitch Modulation Depth', [
    'How much the LFO moves the pitch without any controller, `0` to `99`. Set it to `0` and use the mod wheel range to bring vibrato in only when wanted.',
  ]),
  pitch_mod_sensitivity: e('Pitch Modulation Sensitivity', ['Scales every pitch modulation of this voice, from the LFO depth and from the controllers, `0` (none) to `7` (strong).']),
  lfo_amp_mod_depth: e('LFO Amp Modulation Depth', ['How much the LFO changes the level of the operators with Amp Mod Enable on, `0` to `99`.']),
  amp_mod_sensitivity: e('Amp Modulation Sensitivity', ['Scales every amplitude modulation of this voice, `0` to `3`.']),
  mod_wheel_pitch: e('Mod Wheel Pitch Range', ['How much vibrato the modulation wheel adds at its top, `0` to `99`.']),
  mod_wheel_amplitude: e('Mod Wheel Amp Range', ['How much tremolo or tone change the modulation wheel adds at its top, `0` to `99`.']),
  foot_pitch: e('Foot Controller Pitch Range', ['How much vibrato a foot controller adds, `0` to `99`.']),
  foot_amplitude: e('Foot Controller Amp Range', ['How much amplitude modulation a foot controller adds, `0` to `99`.']),
  breath_pitch: e('Breath Controller Pitch Range', ['How much vibrato the breath controller adds, `0` to `99`.']),
  breath_amplitude: e('Breath Controller Amp Range', ['How much amplitude modulation the breath controller adds, `0` to `99`.']),
  breath_pitch_bias: e('Breath Controller Pitch Bias', [
    'Bends the pitch with breath pressure. `50` is no bend; values below bend down, values above bend up.',
  ]),
  breath_eg_bias: e('Breath Controller EG Bias', [
    'How much breath pressure raises the level of the operators that have a Breath EG Bias Sensitivity, `0` to `99`. Blowing harder then makes the sound louder or brighter.',
  ]),
  poly_mono: e('Poly / Mono', ['Poly plays chords; Mono plays one note at a time, which also enables Fingered portamento.'], [
    m('Poly', 'Several notes at once.'), m('Mono', 'One note at a time; a new key takes over the sounding note.'),
  ]),
  portamento_mode: e('Portamento Mode', ['How portamento glides between notes.'], [
    m('Full Time', 'Every new note glides from the previous pitch.'),
    m('Fingered', 'Mono only: glides only while the previous key is still held (legato).'),
  ]),
  portamento_time: e('Portamento Time', ['How long the glide between two notes takes, `0` (off) to `99` (slow).']),
  portamento_foot_switch: e('Portamento Foot Switch', ['When on, the foot switch turns portamento on and off instead of sustain. Set together with Sustain by the Foot SW selector.']),
  sustain: e('Sustain Foot Switch', ['When on, the foot switch holds notes like a sustain pedal. Set together with Portamento Foot Switch by the Foot SW selector.']),
  pitch_bend_range: e('Pitch Bend Range', ['How far the pitch bend wheel bends, in semitones, `0` to `12`.']),
  transpose: e('Transpose', ['Shifts the whole voice by semitones, `-24` to `+24`, relative to middle C.']),
  reverb_rate: e('Reverb Rate', [
    'The TX81Z\'s release tail: after a key is released and the level has fallen, the release continues at this slower rate, like a short reverb. `Off` ends the note with the normal release.',
  ]),
  chorus: e('Chorus', [
    'A switch carried in the voice data for the 4-operator instruments that had a chorus. The TX81Z ignores it; the editor keeps it so that copies and SysEx dumps stay complete.',
  ]),
  foot_volume: e('Foot Volume Range', ['How far a foot controller on the volume input can turn the voice down, `0` to `99`.']),
};

const fx = (name, text) => e(name, [text]);
const KEYS = {
  patch: e('Voice', [
    'The single voice you are editing: four operators, the algorithm, the LFO and the controller settings, saved as a `.qvv` file in Documents/Quorvane/Voices.',
    'Use the arrows to step through the folder, the name to open the library menu, and the disk to save.',
  ]),
  performance: e('Performance', [
    'Up to eight parts, each playing a voice with its own note range, tuning, pan and volume, like a TX81Z Performance. Saved as a `.qvp` file in Documents/Quorvane/Performances.',
  ]),
  sysex: e('SysEx', [
    'Exchanges data with a real TX81Z and with SysEx files: **Import** reads files or the unit\'s banks into the library, **Export** writes `.mid` files, **Dump** sends voices, Performances or files to the unit.',
    'Choose the MIDI ports of the unit with the gear button.',
  ]),
  hardwareParams: e('Hardware Params', [
    'Parameters for the TX81Z\'s controller inputs (foot controller, breath controller, foot switch) and the reverb rate. They are stored in the voice and sent with SysEx dumps, like every other parameter.',
  ]),
  masterTune: e('Master Tune', [
    'Tunes the whole instrument in 127 fine steps, like **MASTER TUNE** in the TX81Z utility menu. The range is `-64` to `+63`; `0` is concert pitch (A = 440 Hz).',
    'The wheel moves 3 steps (1 with Ctrl or Shift); a double click sets it back to the centre.',
  ]),
  polyphony: e('Polyphony', [
    'How many notes can sound at once. The TX81Z has **8** voices; more voices cost more processing power.',
    'In a Performance the parts\' Max Notes must fit into this number.',
  ]),
  hintLanguage: e('Hint language', ['Switches the editor\'s texts and these help pop-ups between English and Japanese.']),
  opFreq: e('Operator frequency', [
    'Shows the ratio (or the fixed frequency in Hz) that Coarse and Fine give. Drag or use the wheel to step: a whole ratio at a time, or with a modifier the finest step. Double-click to type a value; `k` means thousand.',
  ]),
  opEnvelope: e('Envelope generator', [
    'The level of the operator over time: attack, decay 1 to the Decay 1 Level, decay 2 while the key is held, release after the key-off.',
    'Drag the handles to change the rates; the middle handle also moves D1L.',
  ]),
  perfVoice: e('Part voice', [
    'The voice this part plays. Click to choose a voice from the library, use the current Single voice, edit the part\'s voice in Single mode or export it. `*` marks a voice edited since it was loaded.',
  ]),
  perfVoices: e('Max Notes', [
    'How many notes each part may play at once. The total of all parts must fit into Polyphony; a part with `0` is silent.',
  ]),
  perfKeyLow: e('Key Low', ['The lowest note this part plays. With Key High it splits or layers the keyboard.']),
  perfKeyHigh: e('Key High', ['The highest note this part plays.']),
  perfDetune: e('Part Detune', ['Detunes this part slightly, `-7` to `+7`. Two parts with the same voice and opposite detune sound wide and chorused.']),
  perfShift: e('Note Shift', ['Transposes this part in semitones, `-24` to `+24`.']),
  perfPan: e('Part Pan', ['Places the part in the stereo field. The TX81Z has two outputs, I and II: on the unit the pan becomes one of Off, I, II or I+II.']),
  perfVolume: e('Part Volume', ['The output level of this part, `0` to `99`.']),
  perfLfo: e('Part LFO', [
    'Which LFO the part uses. On the TX81Z a Performance has two shared LFOs and a vibrato; **Own** lets the part use its voice\'s own LFO.',
  ]),
  perfRcvCh: e('Receive Channel', ['The MIDI channel this part listens to, or OMNI for all. Only used with MIDI routing set to Multi.']),
  perfMicroTune: e('Micro Tune', ['When on, this part plays in the micro-tuning table chosen in the hardware panel instead of equal temperament.']),

  'fx.synthChorus.model': fx('Model', 'The chorus circuit to imitate: 60 (softer, darker) or 106 (brighter, faster).'),
  'fx.synthChorus.mode': fx('Mode', 'Chorus I, chorus II or both together, as the buttons of those synthesizers.'),
  'fx.synthChorus.width': fx('Width', 'Stereo width of the chorus; 100 % is the original spread, 0 % mono, 200 % extra wide.'),
  'fx.synthChorus.amount': fx('Amount', 'How much of the chorused signal is mixed in.'),
  'fx.studioChorus.mode': fx('Mode', 'Four chorus programs from subtle to deep.'),
  'fx.studioChorus.width': fx('Width', 'Stereo width of the chorus; 100 % is the original spread.'),
  'fx.pitchChorus.pitchA': fx('Pitch A', 'Pitch offset of the first voice in cents.'),
  'fx.pitchChorus.pitchB': fx('Pitch B', 'Pitch offset of the second voice in cents.'),
  'fx.pitchChorus.delayA': fx('Delay A', 'Delay of the first voice in milliseconds.'),
  'fx.pitchChorus.delayB': fx('Delay B', 'Delay of the second voice in milliseconds.'),
  'fx.pitchChorus.modDepth': fx('Mod Depth', 'How much the delays are modulated, which adds movement.'),
  'fx.pitchChorus.modRate': fx('Mod Rate', 'Speed of the delay modulation in Hz.'),
  'fx.pitchChorus.feedback': fx('Feedback', 'How much of the shifted signal is fed back, for cascading pitch steps.'),
  'fx.pitchChorus.mix': fx('Mix', 'Balance between the dry signal and the shifted voices.'),
  'fx.digitalChorus.rate': fx('Rate', 'Speed of the chorus modulation in Hz.'),
  'fx.digitalChorus.depth': fx('Depth', 'How far the chorus delays move.'),
  'fx.digitalChorus.voices': fx('Voices', 'Number of chorus voices; more voices sound thicker.'),
  'fx.digitalChorus.detune': fx('Detune', 'How far the voices spread against each other.'),
  'fx.digitalChorus.width': fx('Width', 'Stereo width of the voices; 100 % is the original spread.'),
  'fx.digitalChorus.feedback': fx('Feedback', 'Feeds the chorus back into itself for a more metallic, flanger-like sound.'),
  'fx.digitalChorus.mix': fx('Mix', 'Balance between the dry signal and the chorus.'),
  'fx.delay.mode': fx('Mode', 'Sync follows the host tempo in note values; Free sets the time in milliseconds.'),
  'fx.delay.timeSync': fx('Time', 'Delay time as a note value of the host tempo (T = triplet, . = dotted).'),
  'fx.delay.timeFree': fx('Time', 'Delay time in milliseconds.'),
  'fx.delay.stereo': fx('Stereo', 'Mono repeats in the centre, or ping-pong repeats that alternate left and right.'),
  'fx.delay.feedback': fx('Feedback', 'How many repeats: the share of each echo fed back into the delay.'),
  'fx.delay.tone': fx('Tone', 'Low-pass filter in the feedback path; lower values make each repeat darker.'),
  'fx.delay.width': fx('Width', 'Stereo width of the echoes.'),
  'fx.delay.mix': fx('Mix', 'Balance between the dry signal and the echoes.'),
  'fx.phaser.rate': fx('Rate', 'Speed of the phaser sweep in Hz.'),
  'fx.phaser.depth': fx('Depth', 'How far the notches sweep.'),
  'fx.phaser.feedback': fx('Feedback', 'Resonance of the phaser; higher values give a sharper, vocal sweep.'),
  'fx.phaser.stages': fx('Stages', 'Number of all-pass stages; more stages give more notches.'),
  'fx.phaser.center': fx('Center', 'Centre frequency of the sweep in Hz.'),
  'fx.phaser.stereo': fx('Stereo', 'Mono, or left and right sweeping in opposite directions.'),
  'fx.phaser.mix': fx('Mix', 'Balance between the dry signal and the phased signal.'),
  'fx.phaser.sharp': fx('Sharp', 'Sharpness of the notches.'),
  'fx.flanger.rate': fx('Rate', 'Speed of the flanger sweep in Hz.'),
  'fx.flanger.depth': fx('Depth', 'How far the short delay sweeps.'),
  'fx.flanger.feedback': fx('Feedback', 'Resonance of the flanger; high values give a metallic, jet-like sound.'),
  'fx.flanger.manual': fx('Manual', 'The base delay time in milliseconds around which the flanger sweeps.'),
  'fx.flanger.stereo': fx('Stereo', 'Mono, or left and right sweeping in opposite directions.'),
  'fx.flanger.mix': fx('Mix', 'Balance between the dry signal and the flanged signal.'),
  'fx.flanger.color': fx('Color', 'Normal or inverted feedback polarity; inverted sounds hollower.'),
  'fx.flanger.tzf': fx('TZF', 'Through-zero flanging: the sweep passes the dry signal\'s timing for a deep cancellation, as with tape flanging.'),
  'fx.eq3band.lowGain': fx('Low Gain', 'Boost or cut of the low shelf in dB.'),
  'fx.eq3band.lowFreq': fx('Low Freq', 'Corner frequency of the low shelf in Hz.'),
  'fx.eq3band.midGain': fx('Mid Gain', 'Boost or cut of the mid band in dB.'),
  'fx.eq3band.midFreq': fx('Mid Freq', 'Centre frequency of the mid band in Hz.'),
  'fx.eq3band.highGain': fx('High Gain', 'Boost or cut of the high shelf in dB.'),
  'fx.eq3band.highFreq': fx('High Freq', 'Corner frequency of the high shelf in Hz.'),
  'fx.compressor.mode': fx('Mode', 'The character of the compressor: Clean, Opto (smooth), FET (fast, punchy) or Vari-Mu (soft, glue-like).'),
  'fx.compressor.thresh': fx('Threshold', 'Level in dB above which the compressor starts to reduce the gain.'),
  'fx.compressor.ratio': fx('Ratio', 'How strongly levels above the threshold are reduced, for example 4:1.'),
  'fx.compressor.knee': fx('Knee', 'Width in dB of the soft transition around the threshold.'),
  'fx.compressor.attack': fx('Attack', 'How fast the compressor reacts to a rising level, in milliseconds.'),
  'fx.compressor.release': fx('Release', 'How fast the gain recovers after the level falls, in milliseconds.'),
  'fx.compressor.mix': fx('Mix', 'Balance between the dry and the compressed signal (parallel compression).'),
  'fx.distortion.algo': fx('Algorithm', 'The kind of distortion: hard clip, overdrive, waveshaper, tube or tape saturation.'),
  'fx.distortion.drive': fx('Drive', 'Gain into the distortion in dB; more drive means more harmonics.'),
  'fx.distortion.output': fx('Output', 'Level after the distortion in dB.'),
  'fx.distortion.mix': fx('Mix', 'Balance between the dry and the distorted signal.'),
  'fx.reverb.mode': fx('Mode', 'The kind of space: Hall, Plate or Room.'),
  'fx.reverb.preDelay': fx('Pre-Delay', 'Time in milliseconds before the reverb starts; separates the dry sound from the room.'),
  'fx.reverb.decay': fx('Decay', 'Length of the reverb tail in seconds.'),
  'fx.reverb.damping': fx('Damping', 'How fast the high frequencies die away in the tail.'),
  'fx.reverb.diffusion': fx('Diffusion', 'Density of the echoes; low values sound grainy, high values smooth.'),
  'fx.reverb.tone': fx('Tone', 'Brightness of the reverb.'),
  'fx.reverb.width': fx('Width', 'Stereo width of the reverb.'),
  'fx.reverb.mix': fx('Mix', 'Balance between the dry signal and the reverb.'),
  'fx.arp.mode': fx('Mode', 'Order of the arpeggio: up, down, up and down, random, in the order played, or all held notes together.'),
  'fx.arp.range': fx('Range', 'How many octaves the arpeggio spans.'),
  'fx.arp.rate': fx('Rate', 'Step length as a note value of the host tempo.'),
  'fx.arp.gate': fx('Gate', 'Length of each note as a share of the step.'),
  'fx.arp.swing': fx('Swing', 'Delays every second step; 50 % is straight.'),
  'fx.arp.hold': fx('Hold', 'Keeps the arpeggio running after the keys are released.'),
};

export const HELP_EN = { op: OP, common: COMMON, keys: KEYS };

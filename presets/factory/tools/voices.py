"""The factory voices, ten per folder. Each voice: name (at most 10 bytes),
alg (0..7; operator 4 carries the feedback), fb, four operators and optional
common values, effects ("fx") and Patch Volume ("db").

Each voice is levelled by its own carriers' output levels
(level_voices.py measures how many steps they move, levels.json keeps them,
and a Patch Volume within +-3 dB trims the rest): every voice played as any
four-note chord of a spread from C3 to C6, and as eight-note chords, at full
velocity peaks below -1 dBFS, within a folder each voice's loudness lies
within 3 dB of the folder's median, and each folder's median within 4 dB of
the whole set's (tests/presets/factory_presets_sound_test.cpp measures these;
scripts/measure-factory gives them for the whole set from the command line's
renders). Operators without a velocity sensitivity of their own take their
folder's (TOUCH below). The fixed-pitch drums play one hit at a time (Mono): one drum
struck by several keys at once would add up in phase, where a drummer's
second stroke on it only restarts it."""
import json
import os


def O(r, l, eg, **kw):
    """An operator at ratio r (or kw fixed=(range, coarse)), output level l,
    envelope (AR, D1R, D1L, D2R, RR)."""
    d = dict(kw, l=l, eg=eg)
    if r is not None:
        d["r"] = r
    return d


def V(name, alg, fb, ops, fx=(), **common):
    return {"name": name, "alg": alg, "fb": fb, "ops": ops, "fx": list(fx), "common": common}


def SAW_OPS(eg, index=73, ratio=1, wave=2, vel=2, index_vel=1, formant=None, bow=None, ame=0):
    """The operators of a sawtooth on algorithm 3 (index 2), at full
    feedback: operator 4, a sine at the carrier's pitch whose own feedback
    gives it a sawtooth's shape, modulates the carrier (the "W3" wave) by as
    much as that feedback bends it, so the carrier sounds the sawtooth at a
    single carrier's full level (index: operator 4's output level; 73 gives
    harmonics within 2 dB of 1/n at velocity 100, brighter when played
    harder). formant: (ratio against the carrier, level, envelope) of
    operator 2, a second modulator that lifts a band of harmonics as an
    instrument's body does; bow: (ratio, level, envelope) of operator 3,
    which roughens operator 2 (the scrape of a bow as it bites)."""
    second = O(formant[0] * ratio, formant[1], formant[2] if len(formant) > 2 else eg) if formant else \
        O(1, 0, eg, off=1)
    third = O(bow[0], bow[1], bow[2]) if bow else O(1, 0, eg, off=1)
    return [O(ratio, 99, eg, w=wave, vel=vel, ame=ame), second, third, O(ratio, index, eg, vel=index_vel)]


def BOWED(name, index, formant=None, bow=None, ratio=1, eg=(18, 0, 15, 0, 8), **kw):
    """A bowed string: the sawtooth of SAW_OPS at the key's pitch times
    ratio, steady while the bow moves, its brightness (index), body
    (formant) and bite (bow) its instrument's own. Its brightness answers
    velocity."""
    return V(name, 2, 7, SAW_OPS(eg, index, ratio, vel=2, formant=formant, bow=bow), **kw)


VIB = dict(lfo_wave=2, lfo_speed=30, lfo_delay=40, lfo_pitch_mod_depth=6, pitch_mod_sensitivity=3)
WHEEL = dict(lfo_wave=2, lfo_speed=32, pitch_mod_sensitivity=4, mod_wheel_pitch=40)

BASS = [
    V("Round Sub", 0, 2, [O(1, 99, (31, 8, 12, 2, 8), vel=2), O(1, 72, (31, 14, 6, 4, 8)),
                          O(0.5, 40, (31, 18, 0, 0, 8)), O(1, 55, (31, 20, 0, 0, 8))], fx=["room"]),
    V("Pluck Bass", 3, 5, [O(0.5, 99, (31, 10, 9, 6, 9), vel=3), O(1, 60, (31, 16, 4, 4, 9), w=1),
                           O(2, 68, (31, 22, 0, 0, 9)), O(1, 74, (31, 18, 2, 0, 9))]),
    V("Slap Wire", 2, 6, [O(1, 99, (31, 12, 8, 8, 10), vel=2), O(3, 66, (31, 24, 0, 0, 10), vel=5),
                          O(1, 70, (31, 15, 3, 5, 10)), O(7, 58, (31, 28, 0, 0, 10))], fx=["drive"]),
    # The sawtooth of Saw Lead (operator 4) under three sine partials at the
    # 4th, 3rd and 2nd harmonic that die away, the higher ones sooner: a
    # resonance that sweeps down as a filter closes, brighter the harder the
    # key is struck, over a steady sawtooth. No echo: it colours a held note.
    V("Acid Saw", 7, 7, [O(4, 80, (31, 16, 0, 0, 10), vel=7), O(3, 80, (31, 14, 0, 0, 10), vel=7),
                         O(2, 80, (31, 12, 0, 0, 10), vel=7), O(1, 99, (31, 0, 15, 0, 10), w=2, vel=2)],
      fx=["drive"], poly_mono=1, portamento_mode=1, portamento_time=25),
    V("Wood Pick", 3, 3, [O(1, 99, (31, 11, 7, 7, 9)), O(3, 58, (31, 26, 0, 0, 9), w=4),
                          O(2, 64, (31, 20, 0, 0, 9)), O(1, 62, (31, 16, 3, 0, 9))], fx=["room"]),
    V("Fretless", 0, 3, [O(0.5, 99, (27, 5, 11, 3, 8), vel=2), O(1, 62, (24, 8, 8, 4, 8)),
                         O(1, 48, (28, 12, 4, 3, 8)), O(2, 40, (30, 16, 2, 0, 8))],
      fx=["chorus"], poly_mono=1, portamento_mode=1, portamento_time=30, **VIB),
    # A sine modulated at twice its pitch gives odd harmonics only: a square.
    V("Square Mon", 0, 0, [O(1, 99, (31, 4, 13, 2, 9)), O(2, 78, (31, 4, 13, 2, 9)),
                           O(1, 0, (31, 0, 15, 0, 9), off=1), O(1, 0, (31, 0, 15, 0, 9), off=1)],
      fx=["chorus"], poly_mono=1),
    V("Synth Drop", 0, 4, [O(1, 99, (31, 11, 7, 8, 10)), O(0.5, 80, (31, 19, 0, 0, 10)),
                           O(1, 70, (31, 21, 0, 0, 10), w=5), O(2, 60, (31, 25, 0, 0, 10))]),
    V("Rubber Bs", 1, 5, [O(1, 99, (31, 9, 10, 5, 9)), O(1, 70, (31, 13, 6, 4, 9), w=6),
                          O(1.41, 60, (31, 18, 0, 0, 9)), O(0.5, 64, (31, 15, 3, 0, 9))], fx=["chorus2"]),
    V("Deep Reso", 2, 7, [O(0.5, 99, (31, 7, 12, 3, 9), shift=0), O(5, 50, (31, 11, 9, 3, 9), w=3),
                          O(1, 74, (31, 9, 6, 4, 9)), O(1, 62, (31, 13, 4, 3, 9))], fx=["room"]),
]

KEYBOARD = [
    V("Tine Piano", 5, 3, [O(1, 99, (31, 7, 9, 5, 7), vel=3, krs=1, kls=20), O(1, 96, (31, 8, 8, 6, 7)),
                           O(1, 90, (31, 9, 7, 6, 7), dt=2), O(14, 58, (31, 20, 0, 0, 8), vel=5)],
      fx=["chorus", "hall"]),
    V("Bell Rhode", 4, 2, [O(1, 99, (31, 8, 8, 5, 7), vel=2, krs=1), O(1, 70, (31, 12, 4, 4, 7), vel=4),
                           O(1, 92, (31, 10, 6, 7, 7), dt=-1), O(7, 54, (31, 22, 0, 0, 7))],
      fx=["chorus", "hall"]),
    # A struck string damped by felt: its twang stays bright while it rings.
    V("Clav Snap", 3, 6, [O(1, 99, (31, 12, 7, 9, 10), vel=3), O(3, 70, (31, 10, 7, 6, 10), w=1),
                          O(1, 72, (31, 10, 8, 4, 10)), O(2, 60, (31, 12, 5, 6, 10))], fx=["room"]),
    V("Drawbar 1", 7, 0, [O(0.5, 95, (31, 0, 15, 0, 10), w=0), O(1, 95, (31, 0, 15, 0, 10)),
                          O(2, 92, (31, 0, 15, 0, 10)), O(3, 88, (31, 0, 15, 0, 10))],
      fx=["chorus2", "room"], lfo_wave=2, lfo_speed=55, lfo_pitch_mod_depth=4, pitch_mod_sensitivity=2),
    V("Perc Organ", 6, 3, [O(1, 95, (31, 0, 15, 0, 11)), O(2, 95, (31, 0, 15, 0, 11)),
                           O(3, 96, (31, 18, 0, 0, 11)), O(1, 40, (31, 0, 15, 0, 11))], fx=["chorus2", "room"]),
    V("Toy Piano", 2, 0, [O(1, 99, (31, 12, 4, 8, 8), vel=2), O(6.92, 70, (31, 18, 0, 0, 8)),
                          O(3.46, 64, (31, 14, 0, 0, 8)), O(1, 52, (31, 22, 0, 0, 8))], fx=["hall"]),
    # The plucked quill's brightness lasts as long as the string rings.
    V("Harpsicrd", 2, 5, [O(1, 99, (31, 10, 8, 6, 9), krs=2), O(4, 66, (31, 10, 4, 6, 9), w=4),
                          O(1, 74, (31, 9, 6, 4, 9)), O(8, 52, (31, 13, 2, 6, 9))], fx=["room"]),
    V("Wurly Bark", 0, 4, [O(1, 99, (31, 9, 8, 6, 8), vel=3), O(1, 82, (31, 12, 6, 5, 8), vel=5, w=1),
                           O(1, 60, (31, 18, 0, 0, 8)), O(2, 56, (31, 20, 0, 0, 8))], fx=["chorus", "room"]),
    V("Glass EP", 4, 1, [O(1, 99, (31, 8, 8, 5, 7), vel=2), O(5, 58, (31, 14, 0, 0, 7)),
                         O(2, 86, (31, 10, 7, 6, 7)), O(9, 48, (31, 20, 0, 0, 7))], fx=["hall"]),
    # Two struck stacks, each modulator at its carrier's pitch: odd and even
    # harmonics, the upper ones dying first; the second carrier an octave up.
    V("Soft Grand", 4, 2, [O(1, 99, (31, 8, 9, 5, 7), vel=3, krs=2, kls=25), O(1, 66, (31, 11, 6, 6, 7)),
                           O(2, 92, (31, 10, 6, 6, 7), vel=3), O(2, 54, (31, 14, 0, 0, 8))],
      fx=["hall"]),
]

LEAD = [
    # The sawtooth of SAW_OPS: its harmonics fall as a sawtooth's, 1/n; a soft
    # note is quieter and rounder. Dry: a reverb or a delay on a held note
    # colours its harmonics.
    V("Saw Lead", 2, 7, SAW_OPS((31, 0, 15, 0, 9)),
      poly_mono=1, portamento_mode=1, portamento_time=18, **WHEEL),
    V("Sync Scrm", 3, 6, [O(1, 99, (31, 2, 14, 1, 9)), O(2.82, 68, (31, 6, 10, 2, 9), w=2),
                          O(1.73, 72, (28, 3, 12, 2, 9)), O(1, 70, (31, 4, 12, 2, 9))],
      fx=["drive", "delay"], poly_mono=1, **WHEEL),
    V("Sine Whist", 0, 0, [O(2, 99, (26, 2, 14, 1, 8)), O(1, 40, (22, 3, 12, 1, 8)),
                           O(1, 10, (31, 0, 15, 0, 8)), O(1, 0, (31, 0, 15, 0, 8))],
      fx=["echo", "hall"], poly_mono=1, portamento_mode=1, portamento_time=35, **VIB),
    V("Pulse Lead", 4, 5, [O(1, 99, (31, 3, 14, 1, 9), w=2), O(2, 60, (31, 5, 12, 1, 9)),
                           O(1, 92, (31, 3, 14, 1, 9)), O(1, 64, (31, 4, 12, 1, 9))],
      fx=["chorus", "delay"], **WHEEL),
    V("Chiff Lead", 0, 3, [O(1, 99, (29, 3, 14, 1, 9)), O(2, 70, (31, 10, 8, 2, 9)),
                           O(5, 60, (31, 24, 0, 0, 9)), O(3, 50, (31, 26, 0, 0, 9))], fx=["delay", "hall"], poly_mono=1, **VIB),
    V("Fuzz Lead", 1, 7, [O(1, 99, (31, 2, 15, 1, 10)), O(1, 80, (31, 3, 14, 1, 10), w=1),
                          O(3, 66, (31, 4, 13, 1, 10)), O(0.5, 76, (31, 4, 13, 1, 10))],
      fx=["fuzz", "echo"], poly_mono=1, **WHEEL),
    V("Soft Sqr", 0, 0, [O(1, 99, (28, 0, 15, 0, 8)), O(2, 72, (28, 0, 15, 0, 8)),
                         O(1, 0, (28, 0, 15, 0, 8), off=1), O(1, 0, (28, 0, 15, 0, 8), off=1)],
      fx=["chorus2", "hall"], **VIB),
    V("Glide Hook", 0, 5, [O(1, 99, (31, 3, 14, 1, 9), vel=4), O(2, 72, (31, 8, 10, 2, 9), vel=3),
                           O(1, 62, (31, 5, 12, 1, 9)), O(4, 52, (31, 9, 8, 1, 9))],
      fx=["chorus"], poly_mono=1, portamento_mode=1, portamento_time=40, **WHEEL),
    # A sine modulated at twice its pitch: odd harmonics only, falling as a
    # triangle's; a breath of the octave at the start.
    V("Tri Flute", 0, 0, [O(1, 99, (26, 0, 15, 0, 8)), O(2, 56, (26, 0, 15, 0, 8)),
                          O(1, 0, (31, 0, 15, 0, 8), off=1), O(1, 0, (31, 0, 15, 0, 8), off=1)],
      fx=["hall"], poly_mono=1, **VIB),
    V("Hollow Ld", 6, 4, [O(1, 99, (31, 3, 14, 1, 9), w=3, vel=0), O(2, 92, (31, 3, 14, 1, 9), w=5, vel=0),
                          O(3, 90, (31, 3, 14, 1, 9), vel=0), O(1, 66, (31, 5, 12, 1, 9), vel=4)],
      fx=["flanger", "delay"], **WHEEL),
]

PAD = [
    # The detuned carrier sits well under the first: its beat is warmth,
    # not a swell.
    V("Warm Pad", 4, 2, [O(1, 99, (13, 3, 14, 0, 6)), O(1, 68, (13, 4, 12, 1, 6)),
                         O(1, 74, (13, 3, 14, 0, 6), dt=2), O(2, 58, (13, 4, 12, 1, 6))],
      fx=["hall"], **VIB),
    V("Glass Pad", 5, 3, [O(1, 99, (17, 3, 14, 0, 6)), O(2, 92, (16, 4, 14, 0, 6)),
                          O(4, 80, (15, 5, 14, 0, 6)), O(3, 52, (14, 6, 9, 1, 6))],
      fx=["chorus", "hall"]),
    # Many bows: the sawtooth of the bowed strings with a low body, held as
    # steady as a section holds a chord, widened by the chorus.
    V("Str Ensmbl", 2, 7, SAW_OPS((15, 0, 15, 0, 7), 73, vel=2, formant=(2, 38)), fx=["chorus", "hall"], **VIB),
    # Voices singing "aah": three carriers at the fundamental and near the
    # vowel's two formants (the third and fifth harmonic of middle C), each
    # widened into a band of harmonics by one shared modulator, and the slow
    # vibrato of many singers.
    V("Choir Aah", 5, 0, [O(1, 99, (15, 2, 14, 0, 6)), O(3, 92, (14, 3, 13, 0, 6)),
                          O(5, 82, (14, 4, 12, 0, 6)), O(1, 58, (15, 3, 13, 0, 6))], fx=["chorus", "hall"],
      lfo_wave=2, lfo_speed=26, lfo_delay=20, lfo_pitch_mod_depth=10, pitch_mod_sensitivity=3),
    V("Sweep Pad", 3, 6, [O(1, 99, (12, 2, 14, 1, 6), vel=3), O(1, 60, (10, 2, 13, 1, 6), w=1, vel=0),
                          O(0.5, 70, (12, 3, 12, 1, 6), vel=0), O(1, 72, (8, 2, 12, 1, 6), vel=0)],
      fx=["phaser", "hall"], lfo_wave=1, lfo_speed=18, lfo_amp_mod_depth=0),
    V("Air Pad", 7, 0, [O(1, 90, (14, 3, 14, 0, 6), w=4), O(2, 90, (14, 3, 14, 0, 6)),
                        O(4, 80, (15, 3, 14, 0, 6)), O(0.5, 90, (13, 3, 14, 0, 6))],
      fx=["chorus", "hall"]),
    V("Dark Pad", 4, 4, [O(0.5, 99, (12, 3, 14, 0, 6)), O(1, 66, (13, 5, 11, 1, 6), w=2),
                         O(1, 92, (12, 3, 14, 0, 6)), O(0.5, 64, (12, 5, 11, 1, 6))],
      fx=["chorus", "hall"]),
    V("Shimmer", 6, 2, [O(1, 99, (13, 3, 14, 0, 6)), O(2, 88, (13, 4, 14, 0, 6)),
                        O(4, 82, (13, 5, 13, 0, 6), dt=2), O(7, 44, (15, 6, 9, 1, 6))],
      fx=["echo", "hall"]),
    BOWED("Slow Str", 73, (2, 36), eg=(14, 0, 15, 0, 7), fx=["chorus2", "hall"], **VIB),
    V("Vox Pad", 2, 3, [O(1, 99, (15, 3, 13, 1, 6)), O(3, 58, (15, 4, 12, 1, 6), w=3),
                        O(1, 60, (15, 3, 12, 1, 6)), O(5, 44, (15, 6, 9, 1, 6))], fx=["chorus", "hall"], **VIB),
]

BRASS = [
    V("Brass Sect", 0, 6, [O(1, 99, (22, 4, 13, 2, 8), vel=4), O(1, 74, (20, 5, 12, 2, 8), vel=2),
                           O(1, 60, (21, 6, 11, 2, 8), vel=1), O(1, 64, (24, 6, 11, 2, 8), vel=1)],
      fx=["chorus", "hall"], **VIB),
    V("Synth Bras", 4, 7, [O(1, 99, (24, 4, 13, 2, 8), vel=3), O(1, 76, (20, 6, 11, 2, 8)),
                           O(1, 94, (24, 4, 13, 2, 8), vel=3), O(1, 74, (20, 6, 11, 2, 8))],
      fx=["chorus2", "hall"]),
    V("Solo Horn", 0, 3, [O(1, 99, (20, 3, 14, 1, 8), vel=3), O(1, 74, (18, 5, 12, 1, 8)),
                          O(2, 52, (20, 7, 10, 1, 8)), O(1, 58, (22, 6, 11, 1, 8))],
      fx=["hall"], poly_mono=1, **VIB),
    V("Trumpet", 3, 5, [O(1, 99, (23, 4, 13, 2, 8), vel=2), O(2, 60, (22, 6, 11, 2, 8), vel=3),
                        O(1, 70, (21, 5, 12, 2, 8)), O(3, 50, (24, 8, 9, 2, 8))],
      fx=["room"], poly_mono=1, **VIB),
    V("Poly Sync", 1, 5, [O(1, 99, (31, 5, 12, 2, 9)), O(1.41, 70, (31, 6, 11, 2, 9)),
                          O(2.82, 60, (31, 7, 10, 2, 9)), O(1, 66, (31, 6, 11, 2, 9))],
      fx=["chorus", "delay"]),
    V("Stab Poly", 0, 6, [O(1, 99, (31, 10, 6, 8, 9)), O(1, 82, (31, 12, 4, 8, 9), vel=1),
                          O(2, 60, (31, 14, 0, 0, 9), vel=1), O(1, 72, (31, 12, 4, 0, 9), vel=1)],
      fx=["room"]),
    # A nasal third harmonic over the brass stack, as a straight mute gives.
    V("Mute Tpt", 0, 6, [O(1, 99, (24, 5, 12, 2, 8)), O(1, 70, (22, 6, 11, 2, 8)),
                         O(3, 62, (22, 8, 9, 2, 8)), O(1, 60, (24, 9, 8, 2, 8))], fx=["hall"], poly_mono=1, **VIB),
    V("Oct Brass", 4, 6, [O(1, 99, (23, 4, 13, 2, 8), vel=3), O(1, 74, (21, 6, 11, 2, 8)),
                          O(2, 86, (23, 4, 13, 2, 8), vel=3), O(2, 66, (21, 6, 11, 2, 8))],
      fx=["chorus", "hall"]),
    V("Tuba Low", 0, 2, [O(0.5, 99, (20, 3, 14, 1, 8)), O(1, 64, (18, 5, 12, 1, 8)),
                         O(1, 50, (20, 6, 11, 1, 8)), O(1, 54, (22, 6, 11, 1, 8))],
      fx=["room"], poly_mono=1, **VIB),
    # The sawtooth of Saw Lead with a softer attack, widened by the chorus
    # alone: a reverb colours a held note.
    V("Saw Poly", 2, 7, SAW_OPS((26, 0, 15, 0, 7), index=72, vel=1), fx=["chorus2"]),
]

MALLET = [
    V("Tube Bell", 4, 0, [O(1, 99, (31, 6, 8, 4, 5), vel=2), O(3.46, 70, (31, 8, 4, 4, 5)),
                          O(2, 88, (31, 7, 6, 4, 5)), O(5.19, 62, (31, 9, 3, 4, 5))], fx=["hall"]),
    V("Vibraphone", 4, 0, [O(1, 99, (31, 8, 6, 5, 6), vel=3, ame=1), O(4, 52, (31, 18, 0, 0, 6)),
                           O(1, 82, (31, 9, 5, 5, 6), ame=1), O(10, 40, (31, 22, 0, 0, 6))],
      fx=["hall"], lfo_wave=2, lfo_speed=50, lfo_amp_mod_depth=40, amp_mod_sensitivity=2),
    V("Marimba", 2, 0, [O(1, 99, (31, 13, 0, 0, 8), vel=2), O(4, 64, (31, 20, 0, 0, 8)),
                        O(10, 52, (31, 24, 0, 0, 8)), O(3, 50, (31, 22, 0, 0, 8))], fx=["room"]),
    V("Glocken", 4, 0, [O(2, 99, (31, 7, 6, 5, 6)), O(7, 56, (31, 12, 0, 0, 6)),
                        O(5.65, 99, (31, 8, 5, 5, 6), vel=4), O(11, 48, (31, 16, 0, 0, 6))], fx=["hall"]),
    V("Kalimba", 0, 0, [O(1, 99, (31, 12, 2, 7, 8), vel=2), O(6, 48, (31, 20, 0, 0, 8)),
                        O(1, 30, (31, 22, 0, 0, 8)), O(3, 40, (31, 24, 0, 0, 8))], fx=["delay", "room"]),
    V("Celesta", 5, 0, [O(1, 99, (31, 10, 3, 6, 7)), O(4, 80, (31, 12, 2, 7, 7)),
                        O(2, 70, (31, 14, 0, 0, 7)), O(8, 50, (31, 16, 0, 0, 7))], fx=["hall"]),
    V("Steel Drum", 3, 2, [O(1, 99, (31, 10, 4, 6, 7), vel=2), O(1.73, 60, (31, 14, 0, 0, 7)),
                           O(2.82, 54, (31, 12, 0, 0, 7)), O(1.41, 58, (31, 16, 0, 0, 7))],
      fx=["chorus", "room"]),
    V("Gamelan", 4, 1, [O(1, 99, (31, 7, 6, 4, 5)), O(1.41, 74, (31, 9, 4, 4, 5), w=1),
                        O(3.14, 84, (31, 8, 5, 4, 5)), O(6.28, 56, (31, 10, 2, 4, 5))], fx=["hall"]),
    V("Xylophone", 0, 0, [O(1, 99, (31, 12, 0, 0, 9), vel=2), O(3, 56, (31, 22, 0, 0, 9)),
                          O(7, 50, (31, 26, 0, 0, 9)), O(12, 44, (31, 28, 0, 0, 9))], fx=["room"]),
    # Partials off the harmonic series, as a struck glass's.
    V("Crystal", 6, 2, [O(1, 99, (31, 7, 6, 4, 6), vel=2), O(2.82, 90, (31, 9, 4, 5, 6), vel=3),
                        O(5.65, 82, (31, 10, 3, 5, 6), vel=3), O(4.24, 52, (31, 12, 0, 0, 6), vel=7)],
      fx=["hall"]),
]

PLUCKED = [
    V("Nylon Gtr", 3, 2, [O(1, 99, (31, 10, 6, 6, 8), vel=2, krs=1), O(3, 60, (31, 18, 0, 0, 8)),
                          O(1, 66, (31, 14, 2, 0, 8)), O(2, 52, (31, 20, 0, 0, 8))], fx=["room"]),
    V("Steel Gtr", 2, 4, [O(1, 99, (31, 9, 6, 6, 8), vel=2, krs=1), O(4, 62, (31, 16, 0, 0, 8), w=4),
                          O(1, 70, (31, 12, 3, 0, 8)), O(5, 50, (31, 20, 0, 0, 8))], fx=["chorus", "room"]),
    V("Harp Gliss", 0, 1, [O(1, 99, (31, 9, 5, 5, 7), vel=2), O(2, 58, (31, 14, 0, 0, 7)),
                           O(1, 44, (31, 16, 0, 0, 7)), O(3, 40, (31, 18, 0, 0, 7))], fx=["hall"]),
    V("Koto", 3, 5, [O(1, 99, (31, 10, 5, 6, 8), vel=2), O(4, 66, (31, 18, 0, 0, 8), w=1),
                     O(1, 62, (31, 14, 2, 0, 8)), O(2, 58, (31, 20, 0, 0, 8))], fx=["hall"]),
    V("Banjo", 2, 6, [O(1, 99, (31, 14, 3, 8, 9), vel=2), O(6, 62, (31, 20, 0, 0, 9)),
                      O(2, 70, (31, 16, 0, 0, 9)), O(9, 48, (31, 22, 0, 0, 9))], fx=["room"]),
    V("Sitar Buzz", 1, 7, [O(1, 92, (31, 7, 7, 4, 7)), O(1, 74, (31, 9, 5, 4, 7), w=5),
                           O(3, 56, (31, 12, 2, 4, 7)), O(2, 60, (31, 10, 4, 4, 7))],
      fx=["flanger", "hall"]),
    V("Mandolin", 0, 3, [O(1, 99, (31, 11, 4, 7, 8), vel=3), O(2, 64, (31, 16, 0, 0, 8)),
                         O(3, 50, (31, 20, 0, 0, 8)), O(1, 48, (31, 22, 0, 0, 8))],
      fx=["chorus", "room"], lfo_wave=2, lfo_speed=70, lfo_pitch_mod_depth=3, pitch_mod_sensitivity=2),
    V("Muted Gtr", 3, 4, [O(1, 99, (31, 11, 0, 0, 10), vel=3), O(3, 58, (31, 24, 0, 0, 10)),
                          O(1, 60, (31, 22, 0, 0, 10)), O(2, 50, (31, 26, 0, 0, 10))], fx=["room"]),
    V("Pizz Str", 0, 2, [O(1, 99, (31, 13, 2, 8, 8), vel=2), O(1, 56, (31, 18, 0, 0, 8)),
                         O(2, 44, (31, 20, 0, 0, 8)), O(1, 46, (31, 22, 0, 0, 8))], fx=["hall"]),
    V("Dulcimer", 4, 2, [O(1, 99, (31, 9, 5, 6, 7)), O(3, 62, (31, 16, 0, 0, 7)),
                         O(2, 86, (31, 10, 4, 6, 7), dt=2), O(5, 54, (31, 18, 0, 0, 7))], fx=["hall"]),
]

BOWED = [
    V("Solo Cello", 0, 5, [O(1, 99, (18, 3, 14, 0, 8), vel=3), O(1, 70, (16, 4, 13, 0, 8), vel=0),
                           O(2, 54, (18, 6, 11, 0, 8), vel=0), O(1, 58, (20, 5, 12, 0, 8), vel=0)], fx=["hall"], poly_mono=1, **VIB),
    # Bright, with a body resonance near the third harmonic and a short
    # scrape as the bow bites.
    BOWED("Violin", 74, (3, 46), (7.07, 62, (31, 16, 0, 0, 8)), eg=(20, 0, 15, 0, 8), fx=["hall"], poly_mono=1,
          **VIB),
    # Sections are widened by the chorus rather than by detuned carriers
    # (they beat). Darker than the violin: a strong body at the fundamental
    # and a soft scrape of many bows.
    BOWED("Viola Sect", 72, (1, 50), (4.24, 40, (31, 18, 0, 0, 8)), eg=(17, 0, 15, 0, 8), fx=["chorus", "hall"],
          **VIB),
    BOWED("Contrabass", 72, (1, 44), ratio=0.5, fx=["room"], poly_mono=1, **VIB),
    V("Tremolo St", 2, 7, SAW_OPS((18, 0, 15, 0, 8), 72, vel=1, ame=1),
      fx=["hall"], lfo_wave=1, lfo_speed=72, lfo_amp_mod_depth=50, amp_mod_sensitivity=3),
    # The brightest, a quick bite with a long scrape, a quick vibrato.
    BOWED("Fiddle", 75, (4, 50), (11, 66, (31, 12, 0, 0, 8)), eg=(24, 0, 15, 0, 8), fx=["room"], poly_mono=1,
          lfo_wave=2, lfo_speed=40, lfo_delay=25, lfo_pitch_mod_depth=7, pitch_mod_sensitivity=3),
    # Two strings and a snakeskin: nasal (a band of high harmonics), a deep
    # slow vibrato and a glide between notes.
    BOWED("Erhu", 70, (5, 58), (3.14, 40, (31, 14, 0, 0, 8)), eg=(19, 0, 15, 0, 8), fx=["hall"], poly_mono=1,
          portamento_mode=1, portamento_time=30, lfo_wave=2, lfo_speed=26, lfo_delay=30, lfo_pitch_mod_depth=12,
          pitch_mod_sensitivity=3),
    BOWED("Bow Chamb", 73, (3, 40), (5.19, 46, (31, 18, 0, 0, 7)), eg=(17, 0, 15, 0, 7), fx=["chorus2", "hall"],
          **VIB),
]

WOODWIND = [
    # Breath over the tone: a soft second and third harmonic that stay, a
    # chiff of higher ones as the note speaks.
    V("Flute", 0, 2, [O(1, 99, (22, 3, 14, 1, 8)), O(1, 60, (20, 5, 12, 1, 8)),
                      O(2, 46, (22, 8, 8, 1, 8)), O(4, 54, (31, 18, 0, 0, 8), w=0)],
      fx=["hall"], poly_mono=1, **VIB),
    # Modulated at twice its pitch: the odd harmonics of a stopped pipe.
    V("Clarinet", 0, 2, [O(1, 99, (22, 3, 14, 1, 8), vel=3), O(2, 80, (20, 4, 13, 1, 8)),
                         O(1, 0, (22, 6, 11, 1, 8), off=1), O(1, 0, (24, 6, 11, 1, 8), off=1)],
      fx=["room"], poly_mono=1, **VIB),
    V("Oboe", 3, 6, [O(1, 99, (22, 3, 14, 1, 8)), O(4, 66, (20, 4, 13, 1, 8)),
                     O(1, 72, (21, 4, 13, 1, 8)), O(1, 66, (23, 5, 12, 1, 8))], fx=["hall"], poly_mono=1, **VIB),
    V("Bassoon", 2, 4, [O(0.5, 99, (21, 3, 14, 1, 8)), O(2, 58, (19, 4, 13, 1, 8)),
                        O(1, 60, (20, 5, 12, 1, 8)), O(3, 44, (22, 6, 11, 1, 8))],
      fx=["room"], poly_mono=1, **VIB),
    V("Pan Pipes", 4, 1, [O(1, 99, (20, 3, 14, 1, 8)), O(1, 36, (20, 5, 12, 1, 8)),
                          O(2, 70, (24, 18, 0, 0, 8)), O(5, 56, (31, 22, 0, 0, 8))],
      fx=["echo", "hall"], **VIB),
    V("Saxophone", 0, 6, [O(1, 99, (23, 3, 14, 1, 8), vel=3), O(1, 72, (21, 4, 13, 1, 8), vel=3),
                          O(2, 50, (22, 6, 11, 1, 8)), O(1, 66, (24, 5, 12, 1, 8))],
      fx=["hall"], poly_mono=1, **VIB),
    V("Recorder", 0, 0, [O(1, 99, (23, 0, 15, 0, 8)), O(1, 44, (22, 0, 15, 0, 8)),
                         O(3, 26, (31, 20, 0, 0, 8)), O(1, 0, (31, 0, 15, 0, 8))], fx=["room"], **VIB),
    V("Shakuhachi", 2, 3, [O(1, 99, (20, 3, 14, 1, 8)), O(3, 48, (20, 6, 11, 1, 8)),
                           O(1, 44, (18, 5, 12, 1, 8)), O(None, 40, (31, 18, 0, 0, 8),
                                                        fixed=(5, 8), w=0)], fx=["hall"], poly_mono=1, **VIB),
]

SFX = [
    V("Kick Drum", 0, 0, [O(None, 99, (31, 11, 0, 0, 10), fixed=(0, 12), vel=1),
                          O(None, 82, (31, 22, 0, 0, 10), fixed=(1, 4)),
                          O(1, 0, (31, 0, 15, 0, 10)), O(1, 0, (31, 0, 15, 0, 10))],
      fx=["room"], transpose=24, poly_mono=1),
    V("Snare Crak", 6, 7, [O(None, 99, (31, 11, 0, 0, 10), fixed=(1, 8), vel=1),
                           O(None, 99, (31, 13, 0, 0, 10), fixed=(2, 12), w=2, vel=1),
                           O(None, 99, (31, 10, 0, 0, 10), fixed=(4, 20), vel=1), O(13, 99, (31, 0, 15, 0, 10))],
      fx=["room"], poly_mono=1),
    V("Hi Hat", 0, 7, [O(None, 99, (31, 12, 0, 0, 12), fixed=(5, 30), vel=1), O(None, 90, (31, 0, 15, 0, 12),
                                                                          fixed=(6, 40), w=1, vel=0),
                       O(None, 90, (31, 0, 15, 0, 12), fixed=(4, 24), w=3, vel=0), O(15, 99, (31, 0, 15, 0, 12))], poly_mono=1),
    V("Tom Tom", 2, 0, [O(None, 99, (31, 10, 0, 0, 9), fixed=(1, 14), vel=1), O(None, 60, (31, 20, 0, 0, 9),
                                                                       fixed=(1, 14)),
                        O(None, 40, (31, 24, 0, 0, 9), fixed=(3, 10)), O(None, 44, (31, 22, 0, 0, 9),
                                                                         fixed=(1, 22))],
      fx=["room"], poly_mono=1),
    V("Wind Noise", 0, 7, [O(1, 87, (10, 2, 12, 4, 5)), O(11, 99, (12, 0, 15, 0, 5)),
                           O(13, 99, (12, 0, 15, 0, 5)), O(15, 99, (31, 0, 15, 0, 5))],
      fx=["phaser", "bighall"], lfo_wave=1, lfo_speed=12, lfo_pitch_mod_depth=40,
      pitch_mod_sensitivity=6),
    V("Zap Laser", 0, 5, [O(1, 99, (31, 12, 0, 0, 8)), O(3, 80, (31, 16, 0, 0, 8)),
                          O(1, 70, (31, 18, 0, 0, 8)), O(2, 70, (31, 20, 0, 0, 8))],
      fx=["echo"], lfo_wave=0, lfo_sync=1, lfo_speed=60, lfo_pitch_mod_depth=99,
      pitch_mod_sensitivity=7),
    V("Metal Hit", 4, 3, [O(1, 99, (31, 9, 0, 0, 6)), O(1.41, 90, (31, 10, 0, 0, 6), w=6),
                          O(2.82, 94, (31, 8, 0, 0, 6)), O(4.24, 80, (31, 9, 0, 0, 6), w=3)],
      fx=["hall"]),
    V("Cowbell", 4, 0, [O(None, 99, (31, 12, 0, 0, 9), fixed=(3, 20)), O(None, 60, (31, 18, 0, 0, 9),
                                                                        fixed=(4, 22)),
                        O(None, 90, (31, 11, 0, 0, 9), fixed=(3, 30)), O(None, 52, (31, 20, 0, 0, 9),
                                                                         fixed=(4, 34))],
      fx=["room"], poly_mono=1),
    V("Rain Drops", 0, 2, [O(1, 99, (31, 13, 0, 0, 6)), O(7, 76, (31, 22, 0, 0, 6)),
                           O(1, 40, (31, 0, 15, 0, 6)), O(3, 50, (31, 24, 0, 0, 6))],
      fx=["longdelay", "bighall"], lfo_wave=3, lfo_speed=70, lfo_pitch_mod_depth=70, pitch_mod_sensitivity=7),
    V("Ufo Hover", 4, 6, [O(1, 87, (20, 0, 15, 0, 6)), O(2.82, 80, (18, 0, 15, 0, 6)),
                          O(1.41, 80, (20, 0, 15, 0, 6), dt=3), O(5.65, 70, (16, 0, 15, 0, 6))],
      fx=["chorus2", "echo", "hall"], lfo_wave=2, lfo_speed=40, lfo_pitch_mod_depth=30,
      pitch_mod_sensitivity=5),
]

# Velocity sensitivity by kind, for the operators whose description sets none:
# (carriers, modulators). Carriers answer the hand in level, modulators in
# brightness; struck and plucked sounds most, bowed and blown ones least.
TOUCH = {
    "Bass": (2, 3), "Keyboard": (3, 4), "Lead": (1, 2), "Pad & Strings": (1, 2), "Brass & Poly": (1, 3),
    "Mallet & Bell": (3, 3), "Plucked String": (3, 3), "Bowed String": (1, 2), "Woodwinds": (1, 2),
    "SE & Percussions": (3, 2),
}
# Carriers by algorithm (operator 1 is always one).
CARRIERS = {0: {1}, 1: {1}, 2: {1}, 3: {1}, 4: {1, 3}, 5: {1, 2, 3}, 6: {1, 2, 3}, 7: {1, 2, 3, 4}}


def touch(folder, voices):
    carrier, modulator = TOUCH[folder]
    for v in voices:
        for n, o in enumerate(v["ops"]):
            if "vel" not in o and o["l"] > 0:
                o["vel"] = carrier if n + 1 in CARRIERS[v["alg"]] else modulator
    return voices


# Struck and plucked voices brighten when played harder, as the instruments
# do: their modulators answer velocity fully (sensitivity 7), and stand this
# many steps of output level higher and decay this many steps of D1R slower
# than written above, so a hard stroke reaches a bright attack and a soft one
# stays near the pure tone: (level, decay).
STRIKE = {
    "Pluck Bass": (12, 4), "Slap Wire": (20, 8), "Wood Pick": (20, 4), "Tine Piano": (12, 4), "Soft Grand": (12, 0),
    "Harpsicrd": (12, 0), "Celesta": (12, 0), "Kalimba": (28, 4), "Marimba": (12, 4), "Steel Drum": (12, 0),
    "Vibraphone": (12, 4), "Xylophone": (20, 8), "Banjo": (12, 4), "Dulcimer": (12, 0), "Harp Gliss": (12, 4),
    "Koto": (12, 0), "Mandolin": (12, 4), "Muted Gtr": (20, 8), "Nylon Gtr": (12, 0), "Pizz Str": (12, 4),
    "Steel Gtr": (12, 0), "Kick Drum": (12, 4), "Tom Tom": (12, 4), "Cowbell": (12, 4),
}


def strike(voices):
    for v in voices:
        if v["name"] not in STRIKE:
            continue
        lift, slower = STRIKE[v["name"]]
        for n, o in enumerate(v["ops"]):
            if n + 1 in CARRIERS[v["alg"]] or o["l"] == 0:
                continue
            ar, d1r, d1l, d2r, rr = o["eg"]
            o.update(vel=7, l=min(99, o["l"] + lift), eg=(ar, max(0, d1r - slower), d1l, d2r, rr))
    return voices


VOICES_WRITTEN = [
    ("Bass", touch("Bass", strike(BASS))),
    ("Keyboard", touch("Keyboard", strike(KEYBOARD))),
    ("Lead", touch("Lead", LEAD)),
    ("Pad & Strings", touch("Pad & Strings", PAD)),
    ("Brass & Poly", touch("Brass & Poly", BRASS)),
    ("Mallet & Bell", touch("Mallet & Bell", strike(MALLET))),
    ("Plucked String", touch("Plucked String", strike(PLUCKED))),
    ("Bowed String", touch("Bowed String", BOWED)),
    ("Woodwinds", touch("Woodwinds", WOODWIND)),
    ("SE & Percussions", touch("SE & Percussions", strike(SFX))),
]


def carriers(v):
    return [o for n, o in enumerate(v["ops"]) if n + 1 in CARRIERS[v["alg"]] and not o.get("off") and o["l"] > 0]


def carrier_headroom(v):
    """Steps the carriers can rise together before one reaches 99."""
    return 99 - max(o["l"] for o in carriers(v))


def carrier_floor(v):
    """Steps (negative) the carriers can fall together while each keeps a level above 20."""
    return min(0, 20 - min(o["l"] for o in carriers(v)))


def levelled(v, steps, volume_db):
    """The voice with its carriers' output levels moved by steps and its
    Patch Volume set."""
    out = dict(v, ops=[dict(o) for o in v["ops"]], db=volume_db)
    for o in carriers(out):
        o["l"] += steps
    return out


# Each voice levelled by its carriers (level_voices.py measures the steps and
# the Patch Volume that trims what is left).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "levels.json"), encoding="utf-8") as _f:
    LEVELS = json.load(_f)
VOICES = [(folder, [levelled(v, LEVELS.get(v["name"], {}).get("steps", 0),
                             LEVELS.get(v["name"], {}).get("volumeDb", 0.0)) for v in vs])
          for folder, vs in VOICES_WRITTEN]

#!/usr/bin/env python3
"""Writes resources/showcase.mid: a short piece (16 bars at 120 bpm, 32 s and
the room's tail) for the factory Performance "Combo 4ch", each part on its own
MIDI channel: Pluck Bass (channel 1), Drawbar 1 (2), Saw Lead (3), and Kick
Drum, Snare Crak and Hi Hat (10). Drums alone, then the bass and the organ's
chords, then the lead's tune over them (gliding between its notes), and a
last chord held into the Performance's room."""
import pathlib

from make_demo_mid import smf

TICKS = 480                     # per quarter note, as smf writes
BAR = 4 * TICKS
BASS, ORGAN, LEAD, DRUMS = 0, 1, 2, 9
KICK, SNARE, HAT = 36, 38, 42

# Am, F, C, G: the organ's chord and the bass's root of each bar.
CHORDS = [((57, 60, 64), 45), ((57, 60, 65), 41), ((55, 60, 64), 48), ((55, 59, 62), 43)]
# The lead's tune over bars 7..14: (beat from the bar's start, length in beats, note).
TUNE = [
    [(0, 1.5, 76), (1.5, 0.5, 74), (2, 2, 72)],
    [(0, 1, 69), (1, 1, 72), (2, 2, 77)],
    [(0, 1.5, 76), (1.5, 0.5, 74), (2, 1, 72), (3, 1, 74)],
    [(0, 3, 71), (3, 1, 67)],
    [(0, 1.5, 72), (1.5, 0.5, 74), (2, 2, 76)],
    [(0, 1, 77), (1, 1, 76), (2, 2, 74)],
    [(0, 1.5, 72), (1.5, 0.5, 71), (2, 2, 72)],
    [(0, 2, 74), (2, 2, 71)],
]


events = []  # (tick, order, bytes): note-offs before note-ons at one tick


def note(channel, key, velocity, start, length):
    events.append((int(start), 1, bytes([0x90 | channel, key, velocity])))
    events.append((int(start + length) - 1, 0, bytes([0x80 | channel, key, 0])))


events.append((0, 0, bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])))  # 500000 us per quarter: 120 bpm
for bar in range(16):
    at = bar * BAR
    (organ, root) = CHORDS[bar % 4]
    last = bar == 15
    # Drums from the first bar: kick on 1 and 3, snare on 2 and 4, the hi-hat
    # on every eighth; the last bar one hit of each.
    if last:
        note(DRUMS, KICK, 110, at, TICKS)
        note(DRUMS, SNARE, 100, at, TICKS)
        continue
    for beat in range(4):
        note(DRUMS, KICK if beat % 2 == 0 else SNARE, 110 if beat % 2 == 0 else 96, at + beat * TICKS, TICKS // 2)
    for eighth in range(8):
        note(DRUMS, HAT, 84 if eighth % 2 == 0 else 60, at + eighth * TICKS // 2, TICKS // 4)
    # Bass and organ from bar 3: the root in eighths (octave on the offbeats
    # of beat 4), the chord held for the bar.
    if bar >= 2:
        for eighth in range(8):
            key = root + 12 if eighth == 7 else root
            note(BASS, key, 100 if eighth % 2 == 0 else 80, at + eighth * TICKS // 2, TICKS // 2 - 20)
        for key in organ:
            note(ORGAN, key, 90, at, BAR - 10)
    # The lead's tune over bars 7..14, legato: each note runs into the next.
    if 6 <= bar <= 13:
        for beat, length, key in TUNE[bar - 6]:
            note(LEAD, key, 100, at + beat * TICKS, length * TICKS + 10)
# The last chord: bass, organ and lead held two bars into the room.
end = 15 * BAR
note(BASS, 45, 100, end, BAR)
for key in (57, 60, 64):
    note(ORGAN, key, 90, end, BAR)
note(LEAD, 69, 100, end, BAR)
events.append((16 * BAR, 2, bytes([0xFF, 0x2F, 0x00])))

# Note-offs before note-ons at one tick.
ordered = [(tick, data) for tick, _, data in sorted(events, key=lambda e: (e[0], e[1]))]
pathlib.Path(__file__).with_name("showcase.mid").write_bytes(smf(ordered))

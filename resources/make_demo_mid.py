#!/usr/bin/env python3
"""Writes resources/demo.mid: a short type-0 phrase for the demo of
scripts/run, which plays it with a factory voice, and for the README's
examples (120 bpm, 480 ticks per quarter: A4, then a C major arpeggio held as
a chord, at a channel volume that keeps the recording below -1 dBFS)."""
import pathlib
import struct


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def smf(events):
    """A type-0 Standard MIDI File of (tick, bytes) events at 480 ticks per
    quarter, in the order of their ticks (events of one tick as given)."""
    track = b""
    last = 0
    for tick, data in sorted(events, key=lambda e: e[0]):
        track += vlq(tick - last) + data
        last = tick
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


VOLUME = 90


def main():
    events = []  # (tick, bytes)
    events.append((0, bytes([0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])))  # 500000 us per quarter
    # Channel volume (controller 7) below full: the held four-note chord peaks
    # under -1 dBFS at the program's output, which keeps its +4 dB offset.
    events.append((0, bytes([0xB0, 7, VOLUME])))
    events.append((0, bytes([0x90, 69, 100])))
    events.append((480, bytes([0x80, 69, 0])))
    for i, note in enumerate((60, 64, 67, 72)):
        events.append((960 + 240 * i, bytes([0x90, note, 90])))
    for note in (60, 64, 67, 72):
        events.append((2880, bytes([0x80, note, 0])))
    events.append((2880, bytes([0xFF, 0x2F, 0x00])))
    pathlib.Path(__file__).with_name("demo.mid").write_bytes(smf(events))


if __name__ == "__main__":
    main()

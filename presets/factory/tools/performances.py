"""The factory Performances: layers, splits and multi-timbral sets of the
factory voices. Each part: voice (path below Voices), notes (the eight notes
of the unit are shared by all parts), keys (low, high), ch (receive channel
0..15), detune (0..14, 7 centre), shift (0..48, 24 centre), vol, pan."""
import json
import os

PERFORMANCES = [
    ("Keyboard", [
        {"name": "EP Layer", "db": -2.0, "tags": ["Keyboard"], "fx": ["chorus", "hall"], "parts": [
            {"voice": "Keyboard/Tine Piano.qvv", "notes": 4, "detune": 6, "pan": -30},
            {"voice": "Pad & Strings/Warm Pad.qvv", "notes": 4, "detune": 8, "vol": 70, "pan": 30}]},
        {"name": "Bass+Piano", "fx": ["room"], "parts": [
            {"voice": "Bass/Round Sub.qvv", "notes": 2, "keys": (0, 54)},
            {"voice": "Keyboard/Soft Grand.qvv", "notes": 6, "keys": (55, 127)}]},
    ]),
    ("Pad & Strings", [
        {"name": "Str+Choir", "db": -9.0, "tags": ["Pad & Strings"], "fx": ["bighall"], "parts": [
            {"voice": "Pad & Strings/Str Ensmbl.qvv", "notes": 4, "pan": -40},
            {"voice": "Pad & Strings/Choir Aah.qvv", "notes": 4, "vol": 80, "pan": 40}]},
        {"name": "Cello Spl", "db": -3.0, "fx": ["hall"], "parts": [
            {"voice": "Bowed String/Solo Cello.qvv", "notes": 1, "keys": (0, 59), "shift": 12},
            {"voice": "Bowed String/Violin.qvv", "notes": 1, "keys": (60, 127)},
            {"voice": "Pad & Strings/Slow Str.qvv", "notes": 6, "vol": 62}]},
        {"name": "Bell Pad", "db": -5.0, "tags": ["Pad & Strings", "Mallet & Bell"], "fx": ["chorus2", "bighall"], "parts": [
            {"voice": "Pad & Strings/Glass Pad.qvv", "notes": 5, "detune": 5},
            {"voice": "Mallet & Bell/Tube Bell.qvv", "notes": 3, "shift": 36, "vol": 70}]},
    ]),
    ("Brass & Poly", [
        {"name": "Brass Wall", "db": -5.0, "tags": ["Brass & Poly"], "fx": ["studio", "hall"], "parts": [
            {"voice": "Brass & Poly/Brass Sect.qvv", "notes": 4, "detune": 6, "pan": -25},
            {"voice": "Brass & Poly/Synth Bras.qvv", "notes": 4, "detune": 8, "pan": 25}]},
        {"name": "Horn Split", "db": -2.0, "fx": ["plate"], "parts": [
            {"voice": "Brass & Poly/Tuba Low.qvv", "notes": 2, "keys": (0, 52)},
            {"voice": "Brass & Poly/Trumpet.qvv", "notes": 3, "keys": (53, 127)},
            {"voice": "Woodwinds/Saxophone.qvv", "notes": 3, "keys": (53, 127), "shift": 12, "vol": 60}]},
    ]),
    ("Multi", [
        {"name": "Combo 4ch", "multi": True, "tags": ["Bass", "Keyboard"], "fx": ["room"], "parts": [
            {"voice": "Bass/Pluck Bass.qvv", "notes": 1, "ch": 0},
            {"voice": "Keyboard/Drawbar 1.qvv", "notes": 3, "ch": 1},
            {"voice": "Lead/Saw Lead.qvv", "notes": 1, "ch": 2},
            {"voice": "SE & Percussions/Kick Drum.qvv", "notes": 1, "ch": 9, "keys": (35, 36)},
            {"voice": "SE & Percussions/Snare Crak.qvv", "notes": 1, "ch": 9, "keys": (38, 40)},
            {"voice": "SE & Percussions/Hi Hat.qvv", "notes": 1, "ch": 9, "keys": (42, 46)}]},
        {"name": "Wind Trio", "db": -2.0, "multi": True, "fx": ["plate"], "parts": [
            {"voice": "Woodwinds/Flute.qvv", "notes": 2, "ch": 0, "pan": -50},
            {"voice": "Woodwinds/Oboe.qvv", "notes": 3, "ch": 1},
            {"voice": "Woodwinds/Bassoon.qvv", "notes": 3, "ch": 2, "pan": 50}]},
    ]),
]


# Each Performance balanced by measurement (level_voices.py --performances):
# the parts' volumes and the Performance's Patch Volume.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "performance_levels.json"), encoding="utf-8") as _f:
    _LEVELS = json.load(_f)
for _folder, _perfs in PERFORMANCES:
    for _p in _perfs:
        _level = _LEVELS.get(_p["name"])
        if _level:
            _p["db"] = _level["db"]
            for _part, _vol in zip(_p["parts"], _level["vol"]):
                _part["vol"] = _vol

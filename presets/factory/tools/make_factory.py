#!/usr/bin/env python3
"""Builds the factory preset documents under presets/factory/ from the compact
descriptions in voices.py and performances.py. The committed documents are
what the program embeds; run this after changing a description:

    python3 presets/factory/tools/make_factory.py
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from voices import VOICES  # noqa: E402
from performances import PERFORMANCES  # noqa: E402

OP_ROWS = ["operator_enable", "waveform", "fixed_frequency", "fixed_frequency_range", "frequency",
           "frequency_fine", "detune", "output_level", "key_velocity_sensitivity", "attack_rate",
           "decay1_rate", "decay1_level", "decay2_rate", "release_rate", "eg_shift", "rate_scaling",
           "level_scaling", "eg_bias_sensitivity", "amplitude_mod_enable"]
OP_RANGES = [(0, 1), (0, 7), (0, 1), (0, 7), (0, 63), (0, 15), (0, 6), (0, 99), (0, 7), (0, 31), (0, 31),
             (0, 15), (0, 31), (1, 15), (0, 3), (0, 3), (0, 99), (0, 7), (0, 1)]
COMMON = [("algorithm", 0, 7, 0), ("feedback", 0, 7, 0), ("lfo_wave", 0, 3, 0), ("lfo_sync", 0, 1, 0),
          ("lfo_speed", 0, 99, 0), ("lfo_delay", 0, 99, 0), ("lfo_pitch_mod_depth", 0, 99, 0),
          ("pitch_mod_sensitivity", 0, 7, 0), ("lfo_amp_mod_depth", 0, 99, 0), ("amp_mod_sensitivity", 0, 3, 0),
          ("mod_wheel_pitch", 0, 99, 0), ("mod_wheel_amplitude", 0, 99, 0), ("foot_pitch", 0, 99, 0),
          ("foot_amplitude", 0, 99, 0), ("breath_pitch", 0, 99, 0), ("breath_amplitude", 0, 99, 0),
          ("breath_pitch_bias", 0, 99, 50), ("breath_eg_bias", 0, 99, 0), ("poly_mono", 0, 1, 0),
          ("portamento_mode", 0, 1, 0), ("portamento_time", 0, 99, 0), ("portamento_foot_switch", 0, 1, 0),
          ("sustain", 0, 1, 0), ("pitch_bend_range", 0, 12, 2), ("transpose", 0, 48, 24),
          ("reverb_rate", 0, 7, 0), ("chorus", 0, 1, 0), ("foot_volume", 0, 99, 99)]

# Coarse frequency index of each ratio the descriptions use.
RATIO = {0.5: 0, 0.71: 1, 0.78: 2, 0.87: 3, 1: 4, 1.41: 5, 1.57: 6, 1.73: 7, 2: 8, 2.82: 9, 3: 10, 3.14: 11,
         3.46: 12, 4: 13, 4.24: 14, 4.71: 15, 5: 16, 5.19: 17, 5.65: 18, 6: 19, 6.28: 20, 6.92: 21, 7: 22,
         7.07: 23, 7.85: 24, 8: 25, 9: 28, 10: 31, 11: 34, 12: 36, 13: 40, 14: 42, 15: 45}

# Effect slot settings: type number and its eight normalised settings.
FX = {
    # Chorus, studio chorus and phaser stay narrow enough (the phaser in
    # mono) that their sweep never leans a held note to one side.
    "chorus": (1, [0.0, 0.0, 0.3, 0.45, 0, 0, 0, 0]),
    "chorus2": (1, [1.0, 0.5, 0.6, 0.5, 0, 0, 0, 0]),
    "studio": (2, [0.3, 0.25, 0.5, 0.4, 0.5, 0.5, 0.5, 0.4]),
    # The echoes repeat in the middle (Stereo "Mono"): a ping-pong echo fed
    # from one side leans a held note towards that side.
    "delay": (4, [1.0, 0.0, 0.78, 0.0, 0.35, 0.55, 0.6, 0.22]),
    "longdelay": (4, [1.0, 0.0, 0.86, 0.0, 0.5, 0.45, 0.8, 0.28]),
    # A few echoes that die within about two seconds of the note's end.
    "echo": (4, [1.0, 0.0, 0.8, 0.0, 0.2, 0.45, 0.8, 0.22]),
    # The phaser and flanger sweep gently: a note played twice sounds the
    # same wherever their sweep meets it (within a decibel).
    "phaser": (5, [0.3, 0.3, 0.3, 0.4, 0.5, 0.0, 0.35, 0.5]),
    "flanger": (6, [0.25, 0.3, 0.3, 0.4, 0.5, 0.35, 0.5, 0.45]),
    "hall": (10, [0.0, 0.1, 0.55, 0.4, 0.7, 0.5, 0.8, 0.25]),
    "bighall": (10, [0.0, 0.2, 0.8, 0.35, 0.8, 0.5, 1.0, 0.35]),
    # The Plate brightens a held note's reverb by as much as the note is soft
    # (a softer note came out louder through it than a harder one), so the
    # voices take the Hall; the Performances that use it hold no phrase.
    "plate": (10, [0.5, 0.05, 0.45, 0.3, 0.8, 0.6, 0.7, 0.22]),
    "room": (10, [1.0, 0.0, 0.3, 0.5, 0.6, 0.5, 0.6, 0.18]),
    "drive": (9, [0.3, 0.35, 0.5, 0.5, 0.5, 0.5, 0.5, 0.6]),
    # The same drive 2.5 dB quieter out: a saturated lead is as loud as its
    # input allows, whatever the Patch Volume.
    "fuzz": (9, [0.3, 0.35, 0.43, 0.5, 0.5, 0.5, 0.5, 0.6]),
}


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def op_values(o):
    """o: dict with r (ratio) or fixed (range, coarse), l level, eg (ar, d1r, d1l, d2r, rr), optional
    w wave, dt detune -3..3, fine, vel, krs, kls, shift, ame, off."""
    fixed = "fixed" in o
    rng, coarse = o["fixed"] if fixed else (0, RATIO[o["r"]])
    ar, d1r, d1l, d2r, rr = o["eg"]
    return [0 if o.get("off") else 1, o.get("w", 0), 1 if fixed else 0, rng, coarse, o.get("fine", 0),
            o.get("dt", 0) + 3, o["l"], o.get("vel", 0), ar, d1r, d1l, d2r, rr, o.get("shift", 0),
            o.get("krs", 0), o.get("kls", 0), 0, o.get("ame", 0)]


def voice_values(v):
    values = {}
    for n, o in enumerate(v["ops"]):
        for row, (key, value) in enumerate(zip(OP_ROWS, op_values(o))):
            lo, hi = OP_RANGES[row]
            assert lo <= value <= hi, (v["name"], n + 1, key, value)
            values["op%d.%s" % (n + 1, key)] = value
    common = v.get("common", {})
    common = dict(common, algorithm=v["alg"], feedback=v.get("fb", 0))
    for key, lo, hi, default in COMMON:
        value = common.pop(key, default)
        assert lo <= value <= hi, (v["name"], key, value)
        values["voice." + key] = value
    assert not common, (v["name"], common)
    return values


def effects_json(names):
    fx = {}
    for slot in range(5):
        kind, params = (0, [0.0] * 8)
        if slot < len(names):
            kind, params = FX[names[slot]]
        fx["fx%d.type" % (slot + 1)] = kind / 15.0
        for k in range(8):
            fx["fx%d.p%d" % (slot + 1, k)] = float(params[k])
    return fx


def dump(doc):
    return json.dumps(doc, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def voice_document(v):
    assert len(v["name"].encode()) <= 10, v["name"]
    return {
        "createdWith": {"name": "Quorvane", "version": "1.0.5"},
        "effects": effects_json(v.get("fx", [])),
        "format": "com.quorvane.voice",
        "formatVersion": 1,
        "kind": "voice",
        "name": v["name"],
        "patch": {"volumeDb": float(v.get("db", 0.0))},
        "voice": voice_values(v),
    }


def voice_bytes(v):
    values = voice_values(v)
    out = []
    for i in range(104):
        key = "op%d.%s" % (i // 19 + 1, OP_ROWS[i % 19]) if i < 76 else "voice." + COMMON[i - 76][0]
        out.append(values[key])
    return out


def performance_document(p, voices_by_path):
    name = p["name"].ljust(10)
    assert len(name) == 10
    parts = p["parts"]
    assert len(parts) <= 8
    total = sum(part["notes"] for part in parts)
    assert total <= 8, p["name"]  # the unit's own limit, so "data" and "layer" agree
    data = [1, 1, 1, 0]
    pced = []
    voices = []
    sources = []
    pans = []
    max_notes = []
    for n in range(8):
        part = parts[n] if n < len(parts) else None
        if part:
            v = voices_by_path[part["voice"]]
            notes = part["notes"]
            low, high = part.get("keys", (0, 127))
            pced += [notes, 0, n, part.get("ch", 0), low, high, part.get("detune", 7), part.get("shift", 24),
                     part.get("vol", 90), part.get("out", 3), part.get("lfo", min(n + 1, 3)), 0]
            voices += voice_bytes(v)
            sources.append({"edited": False, "hardwareName": v["name"].ljust(10)[:10], "path": part["voice"]})
            pans.append(part.get("pan", 0))
            max_notes.append(notes)
        else:
            pced += [0, 0, n, n, 0, 127, 7, 24, 99, 3, 3, 0]
            voices += INIT_VOICE
            sources.append({"edited": False, "hardwareName": "", "path": "builtin:init"})
            pans.append(0)
            max_notes.append(0)
    # Voice numbers follow the part order of distinct voices.
    seen = []
    for n, part in enumerate(parts):
        if part["voice"] not in seen:
            seen.append(part["voice"])
        number = seen.index(part["voice"])
        pced[n * 12 + 1] = number >> 7
        pced[n * 12 + 2] = number & 0x7F
    pced += [0, p.get("assign", 0), p.get("effect", 0), 0] + [ord(c) for c in name]
    assert len(pced) == 110
    effect = [0, 24, 0, 99, 0, 0, 0]
    if "delay" in p:
        effect[0:4] = p["delay"]
    effect += [49] * 48
    # The block stores pan select before pan direction.
    effect[4], effect[5] = effect[5], effect[4]
    data += pced + effect + voices + [0] * (24 + 256)
    assert len(data) == 1281
    doc = {
        "data": data,
        "effects": effects_json(p.get("fx", [])),
        "format": 1,
        "layer": {"lfoOwn": [True] * 8, "maxNotes": max_notes, "multiTimbral": p.get("multi", False),
                  "pan": pans, "voices": sources},
        "patch": {"volumeDb": float(p.get("db", 0.0))},
        "programTable": list(range(128)),
    }
    if "tags" in p:
        doc["meta"] = {"tags": p["tags"]}
    return doc


INIT_VOICE = voice_bytes({"name": "Init", "alg": 0, "ops": [
    {"r": 1, "l": 99, "eg": (31, 0, 0, 0, 15)}, {"r": 1, "l": 0, "eg": (31, 0, 0, 0, 15)},
    {"r": 1, "l": 0, "eg": (31, 0, 0, 0, 15)}, {"r": 1, "l": 0, "eg": (31, 0, 0, 0, 15)}]})


def main():
    written = set()
    voices_by_path = {}
    for folder, voices in VOICES:
        for v in voices:
            rel = "%s/%s.qvv" % (folder, v["name"])
            assert rel not in voices_by_path, rel
            voices_by_path[rel] = v
            path = os.path.join(OUT, "Voices", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(dump(voice_document(v)))
            written.add(os.path.normpath(path))
    for folder, perfs in PERFORMANCES:
        for p in perfs:
            path = os.path.join(OUT, "Performances", folder, p["name"].strip() + ".qvp")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(dump(performance_document(p, voices_by_path)))
            written.add(os.path.normpath(path))
    for tree in ("Voices", "Performances"):
        for dirpath, _, files in os.walk(os.path.join(OUT, tree)):
            for name in files:
                path = os.path.normpath(os.path.join(dirpath, name))
                if path not in written:
                    os.remove(path)
    print("%d documents" % len(written))


if __name__ == "__main__":
    main()

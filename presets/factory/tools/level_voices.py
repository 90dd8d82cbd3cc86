#!/usr/bin/env python3
"""Levels the factory voices by measurement, with their own operators.

Each voice is rendered with the command line (C4 held 1.5 s at velocity 100,
the loudness rule of scripts/measure-factory: RMS of both channels over the
loudest 400 ms window) and brought to its target loudness by moving all its
carriers' output levels by the same number of steps (0.75 dB each), so the
mix of its carriers, its modulators, velocity response and timbre stay as
written; only what is left, less than 3 dB, goes to its Patch Volume. A voice
whose eight-note chords at velocity 127 would pass -1 dBFS at the default
Master Volume is brought down until they do not, and one left more than 2.5 dB above its
folder's median (3.5 dB above the set's) by that comes down to it. The results go to
levels.json beside this script (carrier steps and Patch Volume per voice),
which voices.py applies; then run make_factory.py.

    python3 presets/factory/tools/level_voices.py [--shell PATH] [--only NAME] [--jobs N]
    python3 presets/factory/tools/level_voices.py --targets   # take each voice's
        # loudness from the committed voice files as its target

The target of each voice is kept in levels.json ("loudnessDb"): the set's
levels as they were measured when the voices were levelled with Patch
Volume, so a voice written anew is brought back to where it sat.
"""
import argparse
import concurrent.futures
import importlib.machinery
import importlib.util
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
LEVELS = os.path.join(HERE, "levels.json")
sys.path.insert(0, HERE)


def load_measures():
    loader = importlib.machinery.SourceFileLoader("measure_factory", os.path.join(ROOT, "scripts", "measure-factory"))
    found = importlib.util.spec_from_loader("measure_factory", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


mf = load_measures()
STEP_DB = 0.75          # one step of output level
TRIM_DB = 2.5           # Patch Volume left to trim with, inside the +-3 dB a voice may use
CEILING_DB = -1.3       # eight-note chords at velocity 127, with a little margin under -1 dBFS
FOLDER_SPREAD_DB = 2.5  # the most a voice may lie above its folder's median (the tests allow 3)
SET_SPREAD_DB = 3.5     # and above the set's (scripts/measure-factory allows 4)


def loudness(shell, path, work, env):
    return mf.loudness_db(*mf.render(shell, path, 60, 100, 1.5, 1.5, work, env))


def chord_peak(shell, path, work, env):
    return max(mf.peak_db(*mf.render_events(shell, path, mf.notes_events(chord, 127, 0.0, 1.0), 1.4, work, env))
               for chord in mf.CHORDS8)


def write_voice(v, steps, volume_db, work):
    import make_factory
    import voices
    doc = make_factory.voice_document(voices.levelled(v, steps, volume_db))
    path = os.path.join(work, "%d-voice.qvv" % os.getpid())
    with open(path, "w", encoding="utf-8") as f:
        f.write(make_factory.dump(doc))
    return path


def level_one(job):
    shell, v, target, work = job
    import voices
    env = mf.scratch_env(work)
    top = voices.carrier_headroom(v)
    steps, volume_db = 0, 0.0
    for _ in range(6):
        measured = loudness(shell, write_voice(v, steps, 0.0, work), work, env)
        need = target - measured
        if abs(need) <= TRIM_DB:
            volume_db = need
            break
        move = int(round(need / STEP_DB))
        new = max(voices.carrier_floor(v), min(top, steps + move))
        if new == steps:  # the carriers can go no further: the rest is Patch Volume
            volume_db = need
            break
        steps = new
    # Patch Volume only trims: a voice its carriers cannot bring further sits
    # that much off its target.
    volume_db = round(max(-3.0, min(3.0, volume_db)), 1) + 0.0  # never -0.0
    peak = chord_peak(shell, write_voice(v, steps, volume_db, work), work, env)
    return v["name"], steps, volume_db, peak, target


PART_TARGET_DB = -26.0  # each part of a Performance alone, at its own range


def write_performance(p, work):
    import make_factory
    byname = {"%s/%s.qvv" % (folder, v["name"]): v for folder, vs in __import__("voices").VOICES for v in vs}
    path = os.path.join(work, "%d-%s.qvp" % (os.getpid(), p["name"].replace("/", "_")))
    with open(path, "w", encoding="utf-8") as f:
        f.write(make_factory.dump(make_factory.performance_document(p, byname)))
    return path


def balance_one(job):
    """Part volumes (and the Performance's Patch Volume) that bring each part
    alone to PART_TARGET_DB."""
    shell, p, work = job
    env = mf.scratch_env(work)
    p = dict(p, parts=[dict(part, vol=part.get("vol", 90)) for part in p["parts"]], db=0.0)
    slope = {n: 1.0 for n in range(len(p["parts"]))}  # dB per step of part volume, measured as we go
    last = {}
    for _ in range(5):
        levels = mf.part_levels(shell, write_performance(p, work), work, env)
        done = True
        lift = max(0.0, max(PART_TARGET_DB - db - slope[n] * (99 - p["parts"][n]["vol"])
                            for n, (_, db) in levels.items()))
        if lift > 0.05:  # a part too quiet at full volume: the whole Performance comes up
            p["db"] = round(p["db"] + lift, 1)
            done = False
        for n, (_, db) in levels.items():
            part = p["parts"][n]
            if n in last and last[n][0] != part["vol"] and abs(db - last[n][1]) > 0.2:
                slope[n] = max(0.3, (db - last[n][1]) / (part["vol"] - last[n][0]))
            last[n] = (part["vol"], db)
            miss = PART_TARGET_DB - db - lift
            if abs(miss) > 0.4:
                vol = max(0, min(99, part["vol"] + int(round(miss / slope[n]))))
                if vol != part["vol"]:
                    part["vol"] = vol
                    done = False
        if done:
            break
    levels = mf.part_levels(shell, write_performance(p, work), work, env)
    return p["name"], p["db"], [part["vol"] for part in p["parts"]], {n: db for n, (_, db) in levels.items()}


def balance_performances(args, work):
    import performances
    path = os.path.join(HERE, "performance_levels.json")
    jobs = [(args.shell, p, work) for _, perfs in performances.PERFORMANCES for p in perfs if args.only in p["name"]]
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        done = list(pool.map(balance_one, jobs))
    with open(path, encoding="utf-8") as f:
        levels = json.load(f)
    for name, db, vols, parts in done:
        levels[name] = {"db": db, "vol": vols}
        print("%-10s Patch Volume %+5.1f dB, part volumes %s: %s dBFS" % (
            name, db, vols, " ".join("%.1f" % parts[n] for n in sorted(parts))))
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(levels, f, indent=1, sort_keys=True)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", default=os.path.join(ROOT, "build", "release", "tools", "quorvane-shell"))
    parser.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    parser.add_argument("--only", default="", help="only the voices whose name contains this text")
    parser.add_argument("--performances", action="store_true",
                        help="balance the parts of the factory Performances (after the voices)")
    parser.add_argument("--targets", action="store_true",
                        help="take each voice's target loudness from the committed voice files")
    args = parser.parse_args()
    import voices
    levels = {}
    if os.path.exists(LEVELS):
        with open(LEVELS, encoding="utf-8") as f:
            levels = json.load(f)
    work = tempfile.mkdtemp(prefix="level-voices-")
    try:
        env = mf.scratch_env(work)
        if args.performances:
            balance_performances(args, work)
            return
        if args.targets:
            for folder, vs in voices.VOICES:
                for v in vs:
                    path = os.path.join(ROOT, "presets", "factory", "Voices", folder, v["name"] + ".qvv")
                    entry = levels.setdefault(v["name"], {"steps": 0, "volumeDb": 0.0})
                    entry["loudnessDb"] = round(loudness(args.shell, path, work, env), 2)
            write(levels)
            return
        jobs = [(args.shell, v, levels[v["name"]]["loudnessDb"], work) for _, vs in voices.VOICES_WRITTEN for v in vs
                if args.only in v["name"]]
        with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
            done = list(pool.map(level_one, jobs))
        # A voice whose chords pass the ceiling comes down by what they pass it by.
        byname = {v["name"]: v for _, vs in voices.VOICES_WRITTEN for v in vs}
        for _ in range(3):
            again = [(name, target - (peak - CEILING_DB)) for name, _, _, peak, target in done if peak > CEILING_DB]
            if not again:
                break
            jobs = [(args.shell, byname[n], lowered, work) for n, lowered in again]
            with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
                redone = {d[0]: d for d in pool.map(level_one, jobs)}
            done = [redone.get(d[0], d) for d in done]
        # A folder's voices lie within FOLDER_SPREAD_DB of its median: one that
        # rose above it as its neighbours came down for their chords follows.
        folder_of = {v["name"]: folder for folder, vs in voices.VOICES_WRITTEN for v in vs}
        if not args.only:
            for folder in {f for f in folder_of.values()}:
                sat = sorted(d[4] for d in done if folder_of[d[0]] == folder)
                middle = 0.5 * (sat[(len(sat) - 1) // 2] + sat[len(sat) // 2])
                high = [(d[0], middle + FOLDER_SPREAD_DB) for d in done
                        if folder_of[d[0]] == folder and d[4] > middle + FOLDER_SPREAD_DB]
                if high:
                    jobs = [(args.shell, byname[n], lowered, work) for n, lowered in high]
                    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
                        redone = {d[0]: d for d in pool.map(level_one, jobs)}
                    done = [redone.get(d[0], d) for d in done]
        # And the set: a voice more than SET_SPREAD_DB above the set's median
        # comes down to it.
        if not args.only:
            sat = sorted(d[4] for d in done)
            middle = 0.5 * (sat[(len(sat) - 1) // 2] + sat[len(sat) // 2])
            high = [(d[0], middle + SET_SPREAD_DB) for d in done if d[4] > middle + SET_SPREAD_DB]
            if high:
                jobs = [(args.shell, byname[n], lowered, work) for n, lowered in high]
                with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
                    redone = {d[0]: d for d in pool.map(level_one, jobs)}
                done = [redone.get(d[0], d) for d in done]
        for name, steps, volume_db, peak, target in done:
            levels[name].update(steps=steps, volumeDb=volume_db)
            print("%-12s carriers %+3d steps, Patch Volume %+5.1f dB, chord peak %+5.1f dBFS (target %.1f dBFS)" % (
                name, steps, volume_db, peak, target))
        write(levels)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write(levels):
    with open(LEVELS, "w", encoding="utf-8", newline="\n") as f:
        json.dump(levels, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()

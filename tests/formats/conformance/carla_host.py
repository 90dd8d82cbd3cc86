#!/usr/bin/python3
# carla_host.py CARLA_DIR BUNDLE WORK_DIR: Quorvane in Carla's own VST3 host
# (Carla's engine over a JACK server that jrun.sh started). A fresh instance
# plays an A4 from Carla's note input in tune at its level; with Patch
# Volume set to -6 dB the project is saved, and the project reopened plays
# the same A4 6 dB lower. Prints what it measured; exit 0 when all held.
import array, math, os, struct, subprocess, sys, time

carla, bundle, work = sys.argv[1:4]
sys.path.insert(0, os.path.join(carla, 'source', 'frontend'))
from carla_backend import *  # noqa: E402,F401,F403

RATE = 48000
PATCH_VOLUME = 106  # parameter index, plain value in dB


def read_left(path):
    b = open(path, 'rb').read()
    p, bits, channels, data = 12, 32, 2, b''
    while p + 8 <= len(b):
        cid, size = b[p:p + 4], struct.unpack('<I', b[p + 4:p + 8])[0]
        if cid == b'fmt ':
            channels, bits = struct.unpack('<H', b[p + 10:p + 12])[0], struct.unpack('<H', b[p + 22:p + 24])[0]
        elif cid == b'data':
            data = b[p + 8:p + 8 + size]
        p += 8 + size + (size & 1)
    a = array.array('f' if bits == 32 else 'h', data)
    scale = 1.0 if bits == 32 else 1.0 / 32768.0
    return [a[i] * scale for i in range(0, len(a), channels)]


def measure(path):
    x = read_left(path)
    on = next((i for i, v in enumerate(x) if abs(v) > 1e-4), None)
    if on is None:
        return None, None
    seg = x[on + 4800:on + 4800 + RATE // 2]
    peak = max(abs(v) for v in x)
    ups = [i + seg[i - 1] / (seg[i - 1] - seg[i]) for i in range(1, len(seg)) if seg[i - 1] < 0 <= seg[i]]
    hz = (len(ups) - 1) * RATE / (ups[-1] - ups[0]) if len(ups) > 10 else 0.0
    return 20 * math.log10(peak), hz


def session(load=None, record=None, set_volume=None, save=None):
    # Loads (a project, or the plug-in afresh), records an A4, then sets
    # Patch Volume and saves, as asked.
    host = CarlaHostDLL(os.path.join(carla, 'bin', 'libcarla_standalone2.so'), False)
    host.set_engine_option(ENGINE_OPTION_PROCESS_MODE, ENGINE_PROCESS_MODE_CONTINUOUS_RACK, '')
    host.set_engine_option(ENGINE_OPTION_PATH_BINARIES, 0, os.path.join(carla, 'bin'))
    host.set_engine_option(ENGINE_OPTION_PATH_RESOURCES, 0, os.path.join(carla, 'bin', 'resources'))
    if not host.engine_init('JACK', 'qrvncarla'):
        sys.exit('Carla engine did not start: ' + host.get_last_error())

    def idle(seconds):
        end = time.time() + seconds
        while time.time() < end:
            host.engine_idle()
            time.sleep(0.01)

    ok = host.load_project(load) if load else host.add_plugin(BINARY_NATIVE, PLUGIN_VST3, bundle, '', '', 0, None, 0)
    if not ok or host.get_current_plugin_count() != 1:
        sys.exit('Carla did not load the plug-in: ' + host.get_last_error())
    idle(0.3)
    result = None
    if record:
        rec = subprocess.Popen([os.path.join(carla, 'memrec'), record, '1.5', 'qrvncarla:audio-out1',
                                'qrvncarla:audio-out2'], stdout=subprocess.DEVNULL)
        idle(0.3)
        host.send_midi_note(0, 0, 69, 100)  # what Carla's keyboard sends
        while rec.poll() is None:
            idle(0.02)
        host.send_midi_note(0, 0, 69, 0)
        result = measure(record)
    if set_volume is not None:
        host.set_parameter_value(0, PATCH_VOLUME, set_volume)
        idle(0.2)
    if save and not host.save_project(save):
        sys.exit('Carla did not save the project: ' + host.get_last_error())
    host.remove_all_plugins()
    host.engine_close()
    return result


project = os.path.join(work, 'quorvane.carxp')
fresh = session(record=os.path.join(work, 'fresh.wav'), set_volume=-6.0, save=project)
reopened = session(load=project, record=os.path.join(work, 'reopened.wav'))
failures = []
for what, (db, hz) in (('fresh', fresh), ('reopened, Patch Volume -6 dB', reopened)):
    print('%s: A4 %s, peak %s' % (what, 'silent' if db is None else '%.2f Hz' % hz,
                                   'none' if db is None else '%.2f dBFS' % db))
    if db is None or abs(1200 * math.log2(hz / 440.0)) > 2.0:
        failures.append(what + ': no A4 in tune')
if fresh[0] is not None and not -9.0 < fresh[0] < -6.0:
    failures.append('fresh: peak %.2f dBFS, expected about -7.5' % fresh[0])
if fresh[0] is not None and reopened[0] is not None and abs(reopened[0] - (fresh[0] - 6.0)) > 0.5:
    failures.append('reopened: peak %.2f dBFS, expected %.2f' % (reopened[0], fresh[0] - 6.0))
for f in failures:
    print('FAILED:', f)
sys.exit(1 if failures else 0)

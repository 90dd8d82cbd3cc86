-- What one instance of a synth costs Ardour: adds QRVN_COUNT MIDI tracks with
-- the plug-in QRVN_PLUGIN (of type QRVN_PLUGIN_TYPE: VST3 or LV2) to a new
-- session on the dummy backend, and prints the main thread's CPU time and
-- the process's resident memory before and after, as one line:
--   QRVN-COST plugin=... count=N cpu_s=... wall_s=... rss_before_kb=... rss_after_kb=...
--             pss_before_kb=... pss_after_kb=... minflt=...
-- Run with ardour7-lua (QRVN_SESSION_DIR a fresh folder), or through
-- instance_cost.sh beside it, which sets up a scanned bundle in a fresh HOME.
io.stdout:setvbuf ("no")
local dir = os.getenv ("QRVN_SESSION_DIR")
local name = os.getenv ("QRVN_PLUGIN")
local kind = os.getenv ("QRVN_PLUGIN_TYPE") or "VST3"
local count = tonumber (os.getenv ("QRVN_COUNT") or "16")

-- The main thread's CPU time (utime + stime of this task), in seconds, and
-- its minor page faults (first touches of fresh pages: on a virtual machine
-- each costs the host a trip to the hypervisor).
local function main_thread_stat ()
  local f = io.open ("/proc/thread-self/stat", "r")
  local line = f:read ("*l")
  f:close ()
  local rest = line:match ("%) (.*)")
  local fields = {}
  for w in rest:gmatch ("%S+") do fields[#fields + 1] = w end
  -- after the name: state is field 3, minflt 10, utime 14, stime 15 (1-based in stat)
  return (tonumber (fields[12]) + tonumber (fields[13])) / 100.0, tonumber (fields[8])
end

local function rss_kb ()
  for line in io.lines ("/proc/self/status") do
    local kb = line:match ("^VmRSS:%s+(%d+)")
    if kb then return tonumber (kb) end
  end
  return 0
end

-- Proportional set size: pages shared with other processes count in part.
local function pss_kb ()
  local f = io.open ("/proc/self/smaps_rollup", "r")
  if not f then return 0 end
  for line in f:lines () do
    local kb = line:match ("^Pss:%s+(%d+)")
    if kb then f:close () return tonumber (kb) end
  end
  f:close ()
  return 0
end

local function uptime ()
  local f = io.open ("/proc/uptime", "r")
  local t = f:read ("*n")
  f:close ()
  return t
end

ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "quorvane-bench", "")
assert (not backend:isnil (), "no dummy backend")
backend:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (create_session (dir, "cost", 48000), "the session was not created")
AudioEngine:stop (false)

local types = { VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 }
local info = ARDOUR.LuaAPI.new_plugin_info (name, types[kind])
assert (not info:isnil (), name .. " is not in Ardour's plug-in cache")

-- Ardour reads its MIDI name documents on a thread of its own after start:
-- wait until the resident memory holds still before the first reading.
local last = -1
for _ = 1, 40 do
  collectgarbage ()
  local now = rss_kb ()
  if now == last then break end
  last = now
  os.execute ("sleep 0.5")
end
-- Under instance_cost_profile.sh, perf records only while the tracks are
-- added: it is told through its control FIFO.
local function perf_control (command)
  local path = os.getenv ("QRVN_PERF_CTL")
  if not path then return end
  local f = assert (io.open (path, "w"))
  f:write (command .. "\n")
  f:close ()
  local ack = os.getenv ("QRVN_PERF_ACK")
  if ack then
    local a = assert (io.open (ack, "r"))
    a:read ("*l")
    a:close ()
  end
end
perf_control ("enable")
local cpu0, flt0 = main_thread_stat ()
local wall0, rss0, pss0 = uptime (), rss_kb (), pss_kb ()
for i = 1, count do
  local list = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, name,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert (list:size () == 1, "no track")
end
local cpu1, flt1 = main_thread_stat ()
local wall1 = uptime ()
perf_control ("disable")
collectgarbage ()
local rss1, pss1 = rss_kb (), pss_kb ()
print (string.format ("QRVN-COST plugin=%s count=%d cpu_s=%.2f wall_s=%.2f rss_before_kb=%d rss_after_kb=%d pss_before_kb=%d pss_after_kb=%d minflt=%d",
  name, count, cpu1 - cpu0, wall1 - wall0, rss0, rss1, pss0, pss1, flt1 - flt0))
close_session ()

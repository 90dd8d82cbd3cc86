-- Builds a session of MIDI tracks, each holding the test-notes script and
-- Quorvane, on Ardour's dummy backend, and saves it.
-- QRVN_SESSION_DIR, QRVN_SESSION_NAME: where; QRVN_TRACKS: one
-- "note,parameter,value" per track, separated by ";" (parameter -1: none),
-- further ",parameter,value" pairs setting more of its parameters;
-- QRVN_SYSEX_AT: when set, the seconds at which each track's notes script
-- sends its SysEx; QRVN_DUMP_AT: when set, the seconds at which it sends its
-- voice dump; QRVN_ON_AT: the seconds of its note on (0.5 when unset);
-- QRVN_PROGRAM_AT: the seconds of its Program Change;
-- QRVN_SUSTAIN_AT: the seconds of its sustain pedal press; QRVN_BURST_AT:
-- the seconds of its burst of 640 distinct controllers;
-- QRVN_TRACER: when "1", the MIDI tracer script follows Quorvane on the track
-- and keeps what Quorvane's MIDI output sends; QRVN_PROGRAM: when set, the
-- name of the program (one of Quorvane's programs, which Ardour lists as
-- presets) chosen for Quorvane, as a user picks one from the preset menu.
local setup = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session_setup.lua")
local dir = os.getenv ("QRVN_SESSION_DIR")
local name = os.getenv ("QRVN_SESSION_NAME")
local trackList = os.getenv ("QRVN_TRACKS")

setup.start_engine ()
assert (create_session (dir, name, 48000), "the session was not created")

-- The notes script's optional event times: the variable and the script's
-- parameter it sets.
local timedEvents = {{"QRVN_ON_AT", 1}, {"QRVN_SYSEX_AT", 3}, {"QRVN_DUMP_AT", 4}, {"QRVN_PROGRAM_AT", 5}, {"QRVN_SUSTAIN_AT", 6}, {"QRVN_BURST_AT", 7}}

-- Tracks are added with the engine stopped: adding them while it runs can
-- race on port registration.
AudioEngine:stop (false)
local tracks = {}
for entry in string.gmatch (trackList, "[^;]+") do
  local fields = {}
  for field in string.gmatch (entry, "[^,]+") do fields[#fields + 1] = field end
  local note = fields[1]
  local info = ARDOUR.LuaAPI.new_plugin_info ("Quorvane", ARDOUR.PluginType.VST3)
  assert (not info:isnil (), "Quorvane is not in Ardour's plug-in cache")
  local list = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "Quorvane",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  assert (list:size () == 1, "no track")
  local track = list:front ()
  local synth = track:nth_plugin (0)
  assert (not synth:isnil (), "the track has no instrument")
  for k = 2, #fields - 1, 2 do
    local param, value = tonumber (fields[k]), tonumber (fields[k + 1])
    if param >= 0 then
      assert (ARDOUR.LuaAPI.set_processor_param (synth, param, value), "parameter not set")
    end
  end
  local program = os.getenv ("QRVN_PROGRAM")
  if program and program ~= "" then
    local plugin = synth:to_insert ():plugin (0)
    local preset = plugin:preset_by_label (program)
    assert (preset and preset.valid, "no program named " .. program)
    assert (plugin:load_preset (preset), "the program was not chosen")
  end
  local notes = ARDOUR.LuaAPI.new_luaproc (Session, "Quorvane Test Notes")
  assert (not notes:isnil (), "the test-notes script was not found")
  assert (ARDOUR.LuaAPI.set_processor_param (notes, 0, tonumber (note)), "note not set")
  for _, timed in ipairs (timedEvents) do
    local at = os.getenv (timed[1])
    if at and at ~= "" then
      assert (ARDOUR.LuaAPI.set_processor_param (notes, timed[2], tonumber (at)), timed[1] .. " not set")
    end
  end
  assert (track:add_processor_by_index (notes, 0, nil, true) == 0, "the script was not added")
  if os.getenv ("QRVN_TRACER") == "1" then
    local tracer = ARDOUR.LuaAPI.new_luaproc (Session, "Quorvane Test MIDI Tracer")
    assert (not tracer:isnil (), "the MIDI tracer script was not found")
    -- Index 2 among the strip's processors: after the notes script and Quorvane.
    assert (track:add_processor_by_index (tracer, 2, nil, true) == 0, "the tracer was not added")
  end
  tracks[#tracks + 1] = track
end
assert (#tracks > 0, "no tracks in QRVN_TRACKS")

assert (AudioEngine:start (false) == 0, "the engine did not restart")
local master = Session:master_out ():input ()
for _, track in ipairs (tracks) do
  local out = track:output ()
  out:disconnect_all (nil)
  for i = 0, 1 do
    assert (out:audio (i):connect (master:audio (i):name ()) == 0, "output not connected")
  end
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("QRVN-SESSION-SAVED")

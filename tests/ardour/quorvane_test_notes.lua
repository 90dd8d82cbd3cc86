ardour {
  ["type"] = "dsp",
  name = "Quorvane Test Notes",
  category = "Utility",
  license = "MIT",
  author = "Quorvane tests",
  description = [[Sends one note on and off at fixed transport positions, and optionally one TX81Z parameter change (OP1 Output 70) one single-voice dump (the Init voice an octave up, "OCTAVE UP") as SysEx, one Program Change, a sustain pedal press and a burst of 640 distinct controllers on one sample (controllers 20..59 at 0 on all 16 channels), so a headless session plays without a MIDI region.]]
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, }
end

function dsp_params ()
  return {
    { ["type"] = "input", name = "Note", min = 0, max = 127, default = 69, integer = true },
    { ["type"] = "input", name = "On (s)", min = 0, max = 60, default = 0.5 },
    { ["type"] = "input", name = "Off (s)", min = 0, max = 60, default = 1.5 },
    { ["type"] = "input", name = "SysEx (s)", min = -1, max = 60, default = -1 },
    { ["type"] = "input", name = "Dump (s)", min = -1, max = 60, default = -1 },
    { ["type"] = "input", name = "Program (s)", min = -1, max = 60, default = -1 },
    { ["type"] = "input", name = "Sustain (s)", min = -1, max = 60, default = -1 },
    { ["type"] = "input", name = "Burst (s)", min = -1, max = 60, default = -1 },
  }
end

-- A TX81Z single-voice dump on basic channel 1, as the unit sends it (ACED,
-- then VCED): the Init voice transposed up an octave, named "OCTAVE UP".
local dump = {
  { 240, 67, 0, 126, 0, 33, 76, 77, 32, 32, 56, 57, 55, 54, 65, 69, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 67, 247 },
  { 240, 67, 0, 3, 0, 93, 31, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 4, 3, 31, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 4, 3, 31, 0,
    0, 15, 0, 0, 0, 0, 0, 0, 0, 4, 3, 31, 0, 0, 15, 0, 0, 0, 0, 0, 0, 99, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 36, 0,
    2, 0, 0, 99, 0, 0, 0, 0, 0, 0, 0, 50, 0, 79, 67, 84, 65, 86, 69, 32, 85, 80, 32, 99, 99, 99, 50, 50, 50, 40, 247 },
}

-- Writes the track's MIDI buffer itself (dsp_runmap): a Lua processor's
-- midiout table carries messages of up to 63 bytes only, and the VCED bulk
-- is 101.
function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
  local ob = out_map:get (ARDOUR.DataType ("midi"), 0)
  if ob == ARDOUR.ChanMapping.Invalid then return end
  local mb = bufs:get_midi (ob)
  mb:silence (n_samples, offset)
  if not Session:transport_rolling () then return end
  local ctrl = CtrlPorts:array ()
  local rate = Session:nominal_sample_rate ()
  local pos = Session:transport_sample ()
  local events = {}
  local function send (seconds, data)
    if seconds < 0 then return end
    local at = math.floor (seconds * rate)
    if at >= pos and at < pos + n_samples then
      events[#events + 1] = { time = at - pos, seq = #events, data = data }
    end
  end
  send (ctrl[2], { 0x90, math.floor (ctrl[1]), 100 })
  send (ctrl[3], { 0x80, math.floor (ctrl[1]), 0 })
  -- Sustain pedal down on channel 1, after the note-off in the buffer when
  -- both fall on one sample.
  send (ctrl[7], { 0xB0, 64, 127 })
  -- VCED parameter change, basic channel 1: parameter 49 (OP1 Output) = 70.
  send (ctrl[4], { 0xF0, 0x43, 0x10, 0x12, 49, 70, 0xF7 })
  for _, message in ipairs (dump) do send (ctrl[5], message) end
  -- Program Change 6 (program number 5) on channel 1.
  send (ctrl[6], { 0xC0, 5 })
  -- Controllers the instrument does not act on, more distinct ones than
  -- the plug-in lists parameters for in Ardour.
  for channel = 0, 15 do
    for controller = 20, 59 do send (ctrl[8], { 0xB0 + channel, controller, 0 }) end
  end
  table.sort (events, function (a, b)
    if a.time ~= b.time then return a.time < b.time end
    return a.seq < b.seq
  end)
  for _, e in ipairs (events) do
    local bytes = C.ByteVector ()
    bytes:add (e.data)
    mb:push_back (e.time + offset, Evoral.EventType.MIDI_EVENT, bytes:size (), bytes:to_array ())
  end
end

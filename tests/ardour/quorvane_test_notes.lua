ardour {
  ["type"] = "dsp",
  name = "Quorvane Test Notes",
  category = "Utility",
  license = "MIT",
  author = "Quorvane tests",
  description = [[Sends one note on and off at fixed transport positions, and optionally one TX81Z parameter change (OP1 Output 70) as SysEx, so a headless session plays without a MIDI region.]]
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
  }
end

function dsp_run (_, _, n_samples)
  if not Session:transport_rolling () then return end
  local ctrl = CtrlPorts:array ()
  local rate = Session:nominal_sample_rate ()
  local pos = Session:transport_sample ()
  local cnt = 1
  local function send (at, status, velocity)
    if at >= pos and at < pos + n_samples then
      midiout[cnt] = { time = at - pos + 1, data = { status, math.floor (ctrl[1]), velocity } }
      cnt = cnt + 1
    end
  end
  send (math.floor (ctrl[2] * rate), 0x90, 100)
  send (math.floor (ctrl[3] * rate), 0x80, 0)
  if ctrl[4] >= 0 then
    local at = math.floor (ctrl[4] * rate)
    if at >= pos and at < pos + n_samples then
      -- VCED parameter change, basic channel 1: parameter 49 (OP1 Output) = 70.
      midiout[cnt] = { time = at - pos + 1, data = { 0xF0, 0x43, 0x10, 0x12, 49, 70, 0xF7 } }
      cnt = cnt + 1
    end
  end
end

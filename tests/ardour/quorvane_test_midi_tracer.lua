ardour {
  ["type"] = "dsp",
  name = "Quorvane Test MIDI Tracer",
  category = "Utility",
  license = "MIT",
  author = "Quorvane tests",
  description = [[Passes everything through and keeps each MIDI message that reaches it while the transport rolls (its session sample and bytes), where a session script can read it.]]
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 }, }
end

-- The kept messages, as ints in the processor's shared memory: [1] the
-- number of ints used, then per message its session sample, its size and
-- its bytes.
local kInts = 65536

local n_out
function dsp_configure (_, outs)
  n_out = outs
end

function dsp_init (_)
  self:shmem ():allocate (kInts)
  self:shmem ():clear ()
end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
  ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)
  if not Session:transport_rolling () then return end
  local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
  if ib == ARDOUR.ChanMapping.Invalid then return end
  local kept = self:shmem ():to_int (0):array ()
  local used = kept[1]
  local pos = Session:transport_sample ()
  for _, e in ipairs (bufs:get_midi (ib):table ()) do
    local size = e:size ()
    if used + 3 + size > kInts then break end
    local bytes = e:buffer ():array ()
    kept[used + 2] = pos + e:time () - offset
    kept[used + 3] = size
    for j = 1, size do kept[used + 3 + j] = bytes[j] end
    used = used + 2 + size
  end
  kept[1] = used
end

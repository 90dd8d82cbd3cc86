-- What the session scripts share, loaded by each with dofile: the dummy
-- backend started at 48 kHz, a saved session opened, and a walk over the
-- processors of every track.
io.stdout:setvbuf ("no")

local setup = {}

function setup.start_engine ()
  ARDOUR.config ():set_hide_dummy_backend (false)
  local backend = AudioEngine:set_backend ("None (Dummy)", "quorvane-test", "")
  assert (not backend:isnil (), "no dummy backend")
  backend:set_sample_rate (48000)
  assert (AudioEngine:start (false) == 0, "the engine did not start")
end

-- The session QRVN_SESSION_DIR, QRVN_SESSION_NAME, on a running engine.
function setup.open_session ()
  setup.start_engine ()
  assert (load_session (os.getenv ("QRVN_SESSION_DIR"), os.getenv ("QRVN_SESSION_NAME")), "the session did not load")
end

-- Plays the session in real time from the sample fromSample until the
-- transport has passed untilSample, then stops it.
function setup.roll (fromSample, untilSample)
  Session:request_locate (fromSample, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (200000)
  Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  -- Bounded generously: a loaded machine may run the dummy engine slowly.
  for _ = 1, 1200 do
    if Session:transport_sample () >= untilSample then break end
    ARDOUR.LuaAPI.usleep (50000)
  end
  local reached = Session:transport_sample ()
  Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  assert (reached >= untilSample, "the transport did not get there")
end

-- visit (processor) for each processor of each route in order; only the
-- plug-ins when plugins is true.
function setup.each_processor (plugins, visit)
  for route in Session:get_routes ():iter () do
    local i = 0
    while true do
      local proc = plugins and route:nth_plugin (i) or route:nth_processor (i)
      if proc:isnil () then break end
      visit (proc)
      i = i + 1
    end
  end
end

return setup

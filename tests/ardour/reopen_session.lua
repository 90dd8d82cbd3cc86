-- Opens a saved session (so every plug-in restores its state) and saves it
-- again: QRVN_SESSION_DIR, QRVN_SESSION_NAME. QRVN_PARAMS, when set: before
-- the save, parameters of every Quorvane in it are set as the host's own
-- controls would ("index=value" pairs separated by ";", values in the
-- parameters' own units).
io.stdout:setvbuf ("no")
ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "quorvane-test", "")
assert (not backend:isnil (), "no dummy backend")
backend:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (load_session (os.getenv ("QRVN_SESSION_DIR"), os.getenv ("QRVN_SESSION_NAME")), "the session did not load")
local params = os.getenv ("QRVN_PARAMS")
if params and params ~= "" then
  local set = 0
  for route in Session:get_routes ():iter () do
    local i = 0
    while true do
      local proc = route:nth_plugin (i)
      if proc:isnil () then break end
      if proc:name () == "Quorvane" then
        for index, value in string.gmatch (params, "(%d+)=(-?[%d%.]+)") do
          assert (ARDOUR.LuaAPI.set_processor_param (proc, tonumber (index), tonumber (value)), "parameter not set")
          set = set + 1
        end
      end
      i = i + 1
    end
  end
  assert (set > 0, "no Quorvane in the session")
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("QRVN-SESSION-REOPENED")

-- Opens a saved session (so every plug-in restores its state) and saves it
-- again: QRVN_SESSION_DIR, QRVN_SESSION_NAME. QRVN_PARAMS, when set: before
-- the save, parameters of every Quorvane in it are set as the host's own
-- controls would ("index=value" pairs separated by ";", values in the
-- parameters' own units).
local setup = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session_setup.lua")
setup.open_session ()
local params = os.getenv ("QRVN_PARAMS")
if params and params ~= "" then
  local set = 0
  setup.each_processor (true, function (proc)
    if proc:name () == "Quorvane" then
      for index, value in string.gmatch (params, "(%d+)=(-?[%d%.]+)") do
        assert (ARDOUR.LuaAPI.set_processor_param (proc, tonumber (index), tonumber (value)), "parameter not set")
        set = set + 1
      end
    end
  end)
  assert (set > 0, "no Quorvane in the session")
end
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("QRVN-SESSION-REOPENED")

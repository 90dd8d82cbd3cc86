-- Opens a saved session, plays it in real time on the dummy backend from the
-- start until the transport has passed QRVN_ROLL_UNTIL seconds (as a
-- musician would, with no plug-in editor open), stops and saves it:
-- QRVN_SESSION_DIR, QRVN_SESSION_NAME.
local setup = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session_setup.lua")
setup.open_session ()
setup.roll (0, math.floor (tonumber (os.getenv ("QRVN_ROLL_UNTIL")) * Session:nominal_sample_rate ()))
-- The plug-in hands what it changed to the host on its own 20 ms timer.
ARDOUR.LuaAPI.usleep (500000)
-- What each MIDI tracer kept, one line per message: QRVN-MIDI sample bytes.
setup.each_processor (false, function (proc)
  if proc:display_name () == "Quorvane Test MIDI Tracer" then
    local kept = proc:to_insert ():plugin (0):to_luaproc ():shmem ():to_int (0):array ()
    local k = 2
    while k <= kept[1] + 1 do
      local hex = {}
      for j = 1, kept[k + 1] do hex[j] = string.format ("%02X", kept[k + 1 + j]) end
      print (string.format ("QRVN-MIDI %d %s", kept[k], table.concat (hex, " ")))
      k = k + 2 + kept[k + 1]
    end
  end
end)
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("QRVN-SESSION-ROLLED")

-- Opens a saved session and plays part of it in real time on the dummy
-- backend, as a user listens before exporting: from QRVN_ROLL_FROM until the
-- transport has passed QRVN_ROLL_UNTIL seconds, then stops, leaves the
-- transport stopped for QRVN_STOPPED seconds, locates to the start and
-- exports the session range with the export preset QRVN_EXPORT_PRESET (an
-- id) into the folder QRVN_EXPORT_DIR, as QRVN_EXPORT_NAME. The session is
-- not saved (nothing is played when QRVN_ROLL_UNTIL equals QRVN_ROLL_FROM).
-- QRVN_SESSION_DIR, QRVN_SESSION_NAME: which.
local setup = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session_setup.lua")
setup.open_session ()
local rate = Session:nominal_sample_rate ()
local fromSample = math.floor (tonumber (os.getenv ("QRVN_ROLL_FROM")) * rate)
local untilSample = math.floor (tonumber (os.getenv ("QRVN_ROLL_UNTIL")) * rate)
-- Nothing played when the two are equal: an export of the session as loaded.
if untilSample > fromSample then
  setup.roll (fromSample, untilSample)
  ARDOUR.LuaAPI.usleep (math.floor (tonumber (os.getenv ("QRVN_STOPPED")) * 1000000))
end
Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (200000)
local export = Session:simple_export ()
export:set_name (os.getenv ("QRVN_EXPORT_NAME"))
assert (export:set_preset (os.getenv ("QRVN_EXPORT_PRESET")), "no such export preset")
export:set_folder (os.getenv ("QRVN_EXPORT_DIR"))
assert (export:run_export (), "the export failed")
close_session ()
print ("QRVN-SESSION-EXPORTED")

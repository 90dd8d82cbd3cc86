-- Opens a saved session (so every plug-in restores its state) and saves it
-- again: QRVN_SESSION_DIR, QRVN_SESSION_NAME.
io.stdout:setvbuf ("no")
ARDOUR.config ():set_hide_dummy_backend (false)
local backend = AudioEngine:set_backend ("None (Dummy)", "quorvane-test", "")
assert (not backend:isnil (), "no dummy backend")
backend:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the engine did not start")
assert (load_session (os.getenv ("QRVN_SESSION_DIR"), os.getenv ("QRVN_SESSION_NAME")), "the session did not load")
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("QRVN-SESSION-REOPENED")

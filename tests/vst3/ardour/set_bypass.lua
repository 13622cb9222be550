-- Loads the saved session, sets the plug-in's own Bypass parameter and Ardour's
-- bypass of the plug-in (which Ardour sends as the parameter flagged as the
-- bypass) as TQ_BYPASS_PLUGIN and TQ_BYPASS_HOST say ("1" on), and saves.
local dir, name = arg[1], arg[2]
local pluginOn = os.getenv("TQ_BYPASS_PLUGIN") == "1"
local hostOn = os.getenv("TQ_BYPASS_HOST") == "1"
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "session not loaded")
local p = s:route_by_name("Proc"):nth_plugin(0)
assert(not p:isnil(), "plug-in missing")
assert(ARDOUR.LuaAPI.set_processor_param(p, 3, pluginOn and 1.0 or 0.0))
p:to_insert():enable(not hostOn)
ARDOUR.LuaAPI.usleep(500000) -- let the engine deliver both in blocks
print(string.format("set: Bypass %s, Ardour's bypass %s", pluginOn and "on" or "off", hostOn and "on" or "off"))
print("saved " .. s:save_state("", false, false, false, false, false))
close_session()

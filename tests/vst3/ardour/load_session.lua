-- Loads the saved session and prints the plug-in's parameters as restored.
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "session not loaded")
local tr = s:route_by_name("Lead Vocal")
assert(not tr:isnil(), "track missing")
local p = tr:nth_plugin(0)
assert(not p:isnil(), "plug-in missing")
ARDOUR.LuaAPI.usleep(300000)
for i = 0, 3 do
  print(string.format("param %d = %.4f", i, ARDOUR.LuaAPI.get_processor_param(p, i, true)))
end
close_session()

-- Creates a session with our plug-in on a stereo track, changes two parameters
-- (delivered to the plug-in by Ardour's process thread) and saves.
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, name, 48000)
assert(s, "session not created")
local tr = s:new_audio_track(2, 2, nil, 1, "Lead Vocal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, "TavrinQuorvane", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "plug-in not instantiated")
assert(tr:add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
assert(ARDOUR.LuaAPI.set_processor_param(p, 0, -20.0))
assert(ARDOUR.LuaAPI.set_processor_param(p, 1, 3.0))
ARDOUR.LuaAPI.usleep(500000) -- let the engine run blocks
print("saved " .. s:save_state("", false, false, false, false, false))
close_session()

-- Records the dummy engine's impulse generator on two mono tracks at once, one
-- with our plug-in, one without, and saves the session.
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:stop(false)
assert(AudioEngine:set_device_name("Impulses") == 0, "no impulse generator")
AudioEngine:start(false)
local s = create_session(dir, name, 48000)
assert(s, "session not created")
local proc = s:new_audio_track(1, 2, nil, 1, "Proc", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local ref = s:new_audio_track(1, 2, nil, 1, "Ref", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, "TavrinQuorvane", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "plug-in not instantiated")
assert(proc:add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
print("latency " .. p:signal_latency())
for _, t in ipairs({proc, ref}) do
  t:input():disconnect_all(nil)
  assert(t:input():audio(0):connect("system:capture_1") == 0, "input not connected")
  t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
end
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(3000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
print("saved " .. s:save_state("", false, false, false, false, false))
close_session()

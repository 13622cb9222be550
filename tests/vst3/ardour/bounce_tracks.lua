-- Bounces both tracks with their processing, as an export renders them. The
-- regions' fades are switched off: the dummy engine's impulse period is random,
-- and an impulse inside a fade is scaled to a level that our saturator lifts
-- across the detection threshold while the reference stays below it.
local dir, name = arg[1], arg[2]
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(dir, name)
assert(s, "session not loaded")
local p = s:route_by_name("Proc"):nth_plugin(0)
assert(not p:isnil(), "plug-in missing")
ARDOUR.LuaAPI.usleep(300000) -- the values Ardour sends again after the restore arrive in a block
local function switches(what)
  print(string.format("%s: Bypass %.0f, Ardour's bypass %s", what, ARDOUR.LuaAPI.get_processor_param(p, 3, true),
                      p:to_insert():enabled() and "off" or "on"))
end
switches("loaded")
-- TQ_SWITCHES moves the two switches one after the other before the bounce:
-- "plugin=1" the plug-in's Bypass, "host=1" Ardour's bypass of the plug-in.
for which, value in string.gmatch(os.getenv("TQ_SWITCHES") or "", "(%a+)=(%d)") do
  if which == "plugin" then
    assert(ARDOUR.LuaAPI.set_processor_param(p, 3, value == "1" and 1.0 or 0.0))
  else
    p:to_insert():enable(value ~= "1")
  end
  ARDOUR.LuaAPI.usleep(300000) -- delivered in a block before the next move
end
switches("switched")
for _, tname in ipairs({"Proc", "Ref"}) do
  local tr = s:route_by_name(tname):to_track()
  local length = 0
  for r in tr:playlist():region_list():iter() do
    length = (r:position() + r:length()):samples()
    local ar = r:to_audioregion()
    assert(not ar:isnil(), "not an audio region on " .. tname)
    ar:set_fade_in_active(false)
    ar:set_fade_out_active(false)
  end
  assert(length > 0, "nothing recorded on " .. tname)
  local b = tr:bounce_range(0, length, ARDOUR.InterThreadInfo(), tr:main_outs(), false, "bounce" .. tname)
  assert(not b:isnil(), "bounce of " .. tname .. " failed")
  print("bounced " .. tname)
end
close_session()

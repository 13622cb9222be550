// The two bypass switches through the binary interface: the host's bypass and
// the plug-in's own Bypass parameter each keep their value, the output is
// bypassed exactly while either is on, a restore brings both back and survives
// the values a host sends again in the first block (the calls Ardour 7.3 makes
// when it loads a session), and switching fades instead of cutting.
//
// The plug-in runs with an applied analysis whose gains make the chain nearly
// linear at half gain, so processed and bypassed output differ by half the
// signal and each output frame tells which path it came from, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Vst3TestSupport.h"

using namespace tqtest;

namespace
{
constexpr double kRate = 48000.0;
// The saturator at a thousandth of full scale is a gain of 2 within 0.1 %;
// times this limiter gain the chain halves the signal.
constexpr double kThrustGain = 1e-3;
constexpr double kLimiterGain = 250.0;
constexpr double kProcessedGain = 0.5;
// What the near-linear chain may deviate by at the tone's amplitude (0.5).
constexpr double kProcessedTolerance = 2e-3;
// The crossfade is a few milliseconds: every one is over within this.
constexpr size_t kFadeBound = static_cast<size_t>(kRate * 0.010);

enum class Switch
{
  kPlugin,
  kHost,
};

ParamID IdOf(Switch s) { return s == Switch::kPlugin ? kPluginBypassId : kHostBypassId; }
const char* NameOf(Switch s) { return s == Switch::kPlugin ? "Bypass" : "Host Bypass"; }

// An instance fed a tone block by block, keeping what went in and what came
// out, and from which output frame on each switch position holds.
struct ToneRun
{
  Session s;
  AudioBlock block;
  int blockFrames;
  size_t latency = 0;
  ToneRecord tone;
  struct Mark
  {
    size_t frame;
    bool bypassed;
    bool fades; // a switch while running; false for the state the run starts in
  };
  std::vector<Mark> marks;

  explicit ToneRun(int frames) : block(2, 2, frames, false), blockFrames(frames) {}

  ::testing::AssertionResult Start(const std::vector<uint8>& state, bool bypassedFromStart)
  {
    if (auto r = s.Start(2, kRate, blockFrames, false); !r)
      return r;
    if (s.plug->LoadState(state) != kResultOk)
      return ::testing::AssertionFailure() << "the state must load";
    latency = s.Proc()->getLatencySamples();
    marks.push_back({0, bypassedFromStart, false});
    return ::testing::AssertionSuccess();
  }

  // One block with the given changes; `expected` is what the switches say from
  // this block on.
  ::testing::AssertionResult Block(const std::vector<std::pair<ParamID, double>>& changes, bool expected)
  {
    ParameterChanges queue;
    for (const auto& [id, value] : changes)
      queue.Add(id, value, 0);
    const size_t first = tone.in[0].size();
    if (marks.back().bypassed != expected)
      marks.push_back({first, expected, true});
    return PlayToneBlock(s.Proc(), block, blockFrames, kRate, tone, &queue);
  }

  ::testing::AssertionResult Hold(bool expected, size_t frames)
  {
    for (size_t done = 0; done < frames; done += static_cast<size_t>(blockFrames))
    {
      if (auto r = Block({}, expected); !r)
        return r;
    }
    return ::testing::AssertionSuccess();
  }

  // Every output frame outside a fade is the input the latency earlier: as it
  // is while bypassed, at half gain while processed.
  ::testing::AssertionResult OutputFollowsTheSwitches() const
  {
    size_t m = 0;
    for (size_t frame = latency; frame < tone.out[0].size(); ++frame)
    {
      while (m + 1 < marks.size() && marks[m + 1].frame <= frame)
        ++m;
      const Mark& mark = marks[m];
      if (mark.fades && frame < mark.frame + kFadeBound)
        continue;
      for (size_t ch = 0; ch < 2; ++ch)
      {
        const double x = tone.in[ch][frame - latency];
        const double want = mark.bypassed ? x : x * kProcessedGain;
        const double tolerance = mark.bypassed ? 1e-7 : kProcessedTolerance;
        if (!(std::fabs(tone.out[ch][frame] - want) <= tolerance))
          return ::testing::AssertionFailure()
                 << "output frame " << frame << ", channel " << ch << ": " << tone.out[ch][frame] << ", expected " << want
                 << (mark.bypassed ? " (bypassed" : " (processed") << " since frame " << mark.frame << ")";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// The state a session saves: an applied analysis at half gain, with the given
// switches set on the controller as a host or the editor sets them.
std::vector<uint8> SavedState(bool pluginBypass, bool hostBypass)
{
  Session origin;
  if (!origin.Start(2, kRate, 256, false))
    return {};
  const std::vector<uint8> applied = StateWithGains(origin.plug->SaveState(), kThrustGain, kLimiterGain);
  if (origin.plug->LoadState(applied) != kResultOk)
    return {};
  origin.Ctrl()->setParamNormalized(kPluginBypassId, pluginBypass ? 1.0 : 0.0);
  origin.Ctrl()->setParamNormalized(kHostBypassId, hostBypass ? 1.0 : 0.0);
  return origin.plug->SaveState();
}

// A state as a version that wrote only "bypassed or not" after the chunk saved it.
std::vector<uint8> OlderSave(bool pluginBypass, bool bypassed)
{
  std::vector<uint8> bytes = SavedState(pluginBypass, false);
  const int32 word = bypassed ? 1 : 0;
  std::memcpy(bytes.data() + bytes.size() - 4, &word, 4);
  return bytes;
}

// The values a host holds and sends again in the first block after a restore:
// Ardour 7.3 sends every parameter in ID order, Host Bypass last.
std::vector<std::pair<ParamID, double>> ResentValues(IEditController* ctrl, bool hostBypassLast)
{
  std::vector<std::pair<ParamID, double>> values;
  for (ParamID id : {kTargetId, kTrimId, kCeilingId, kPluginBypassId})
    values.emplace_back(id, ctrl->getParamNormalized(id));
  values.emplace_back(kHostBypassId, ctrl->getParamNormalized(kHostBypassId));
  if (!hostBypassLast)
    std::rotate(values.rbegin(), values.rbegin() + 1, values.rend());
  return values;
}
} // namespace

// Every order of four switch moves, each move one switch on or off, and each
// order after each restore: the output is bypassed exactly while either switch
// is on, whatever moved last.
TEST(Vst3Bypass, OutputIsBypassedExactlyWhileEitherSwitchIsOn)
{
  struct Start
  {
    const char* what;
    bool pluginBypass, hostBypass; // as saved
    std::vector<uint8> state;
  };
  const Start starts[] = {
    {"saved with neither", false, false, SavedState(false, false)},
    {"saved with Bypass on", true, false, SavedState(true, false)},
    {"saved with Host Bypass on", false, true, SavedState(false, true)},
    {"saved with both on", true, true, SavedState(true, true)},
    {"an older save bypassed by the host (word 1, Bypass off)", false, true, OlderSave(false, true)},
    {"an older save with Bypass on (word 1)", true, false, OlderSave(true, true)},
  };
  for (const Start& start : starts)
  {
    ASSERT_FALSE(start.state.empty()) << start.what;
    for (bool hostBypassLast : {true, false})
    {
      // Each of the 16 orders of four moves, a move toggling one switch.
      for (int order = 0; order < 16; ++order)
      {
        std::string trace = std::string(start.what) + ", values re-sent with Host Bypass " +
                            (hostBypassLast ? "last" : "first") + "; moves:";
        std::vector<Switch> moves;
        for (int i = 0; i < 4; ++i)
        {
          moves.push_back((order >> i) & 1 ? Switch::kHost : Switch::kPlugin);
          trace += std::string(" ") + NameOf(moves.back());
        }
        SCOPED_TRACE(trace);
        ToneRun run(256);
        bool plugin = start.pluginBypass, host = start.hostBypass;
        ASSERT_TRUE(run.Start(start.state, plugin || host));
        EXPECT_EQ(run.s.Ctrl()->getParamNormalized(kPluginBypassId), plugin ? 1.0 : 0.0);
        EXPECT_EQ(run.s.Ctrl()->getParamNormalized(kHostBypassId), host ? 1.0 : 0.0);
        // The host's copies of the values, all of them, in the first block.
        ASSERT_TRUE(run.Block(ResentValues(run.s.Ctrl(), hostBypassLast), plugin || host));
        ASSERT_TRUE(run.Hold(plugin || host, run.latency + kFadeBound));
        for (Switch move : moves)
        {
          bool& on = move == Switch::kPlugin ? plugin : host;
          on = !on;
          ASSERT_TRUE(run.Block({{IdOf(move), on ? 1.0 : 0.0}}, plugin || host));
          ASSERT_TRUE(run.Hold(plugin || host, run.latency + kFadeBound));
        }
        EXPECT_TRUE(run.OutputFollowsTheSwitches());
        // Each switch kept its own value, and a save keeps both.
        EXPECT_EQ(run.s.Ctrl()->getParamNormalized(kPluginBypassId), plugin ? 1.0 : 0.0);
        EXPECT_EQ(run.s.Ctrl()->getParamNormalized(kHostBypassId), host ? 1.0 : 0.0);
        ToneRun again(256);
        ASSERT_TRUE(again.Start(run.s.plug->SaveState(), plugin || host));
        EXPECT_EQ(again.s.Ctrl()->getParamNormalized(kPluginBypassId), plugin ? 1.0 : 0.0);
        EXPECT_EQ(again.s.Ctrl()->getParamNormalized(kHostBypassId), host ? 1.0 : 0.0);
        ASSERT_TRUE(again.Hold(plugin || host, again.latency + 1024));
        EXPECT_TRUE(again.OutputFollowsTheSwitches()) << "after saving and restoring";
      }
    }
  }
}

// The calls Ardour 7.3 makes when it loads a session holding our plug-in,
// traced from ardour7-lua loading one: the controller synced, the stream set
// up and started, the component's state set, two values the host holds set on
// the controller, the state set again on the controller's side (one object
// here), and then, in the first block, every parameter's value as the host
// holds it, in ID order, Host Bypass last.
TEST(Vst3Bypass, ASessionSavedBypassedLoadsBypassedThroughArdoursCalls)
{
  struct Case
  {
    const char* what;
    bool pluginBypass, hostBypass;
  };
  const Case cases[] = {
    {"Bypass on", true, false},
    {"Ardour's bypass on", false, true},
    {"both", true, true},
    {"neither", false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::vector<uint8> saved = SavedState(c.pluginBypass, c.hostBypass);
    ASSERT_FALSE(saved.empty());

    HostApplication app{"Ardour"};
    ComponentHandler handler;
    std::string error;
    std::unique_ptr<PluginInstance> plug = PluginInstance::Create(OurModule().Factory(), kOurClassId, error);
    ASSERT_TRUE(plug) << error;
    ASSERT_EQ(plug->Initialize(&app), kResultOk); // both sides of the one object
    ASSERT_EQ(plug->SetHandler(&handler), kResultOk);
    {
      // The controller is synced from the component's fresh state.
      const std::vector<uint8> fresh = plug->SaveState();
      MemoryStream stream(fresh);
      ASSERT_EQ(plug->Controller()->setComponentState(&stream), kResultOk);
    }
    ASSERT_EQ(plug->Setup(kRate, 1024, kSample32), kResultOk);
    ASSERT_EQ(plug->Component()->activateBus(kAudio, kInput, 0, 1), kResultOk);
    ASSERT_EQ(plug->Component()->activateBus(kAudio, kOutput, 0, 1), kResultOk);
    ASSERT_EQ(plug->Arrange(speaker::kStereo, speaker::kStereo), kResultTrue);
    ASSERT_EQ(plug->Component()->setActive(1), kResultOk);
    ASSERT_EQ(plug->Processor()->setProcessing(1), kResultOk);
    {
      MemoryStream stream(saved);
      ASSERT_EQ(plug->Component()->setState(&stream), kResultOk);
    }
    ASSERT_EQ(plug->Controller()->setParamNormalized(kTargetId, 0.64), kResultOk);
    ASSERT_EQ(plug->Controller()->setParamNormalized(kCeilingId, 5.9 / 6.0), kResultOk);
    {
      MemoryStream stream(saved);
      ASSERT_EQ(plug->Controller()->setComponentState(&stream), kResultOk);
      stream.Rewind();
      ASSERT_EQ(plug->Component()->setState(&stream), kResultOk);
    }
    const bool bypassed = c.pluginBypass || c.hostBypass;
    // The first block carries every value Ardour holds, which it read back after
    // the restore; then it runs on.
    ToneRun run(1024);
    run.s.plug = std::move(plug);
    run.latency = run.s.Proc()->getLatencySamples();
    run.marks.push_back({0, bypassed, false});
    ASSERT_TRUE(run.Block(ResentValues(run.s.Ctrl(), true), bypassed));
    ASSERT_TRUE(run.Hold(bypassed, run.latency + 4096));
    EXPECT_TRUE(run.OutputFollowsTheSwitches());
    EXPECT_EQ(run.s.Ctrl()->getParamNormalized(kPluginBypassId), c.pluginBypass ? 1.0 : 0.0);
    EXPECT_EQ(run.s.Ctrl()->getParamNormalized(kHostBypassId), c.hostBypass ? 1.0 : 0.0);
  }
}

// Both switches on and off over a tone, each way, and back again in the middle
// of a fade: no output step larger than the louder steady signal's own, and
// every frame is the input the latency earlier, at a gain between the two
// paths' (so none is repeated or lost).
TEST(Vst3Bypass, SwitchingFadesWithoutAStepOrALostFrame)
{
  ToneRun run(128);
  ASSERT_TRUE(run.Start(SavedState(false, false), false));
  ASSERT_TRUE(run.Hold(false, run.latency + 4096));
  struct Move
  {
    const char* what;
    std::vector<std::pair<ParamID, double>> changes;
    bool bypassed;
    size_t holdFrames; // before the next move: shorter than a fade turns it around
  };
  const size_t settle = run.latency + kFadeBound + 1000;
  const Move moves[] = {
    {"Bypass on", {{kPluginBypassId, 1.0}}, true, settle},
    {"Bypass off", {{kPluginBypassId, 0.0}}, false, settle},
    {"Host Bypass on", {{kHostBypassId, 1.0}}, true, settle},
    {"Host Bypass off", {{kHostBypassId, 0.0}}, false, settle},
    {"Bypass on, off again within its fade", {{kPluginBypassId, 1.0}}, true, 128},
    {"... off", {{kPluginBypassId, 0.0}}, false, settle},
    {"Host Bypass on, off again within its fade", {{kHostBypassId, 1.0}}, true, 128},
    {"... off", {{kHostBypassId, 0.0}}, false, settle},
    {"Host Bypass on", {{kHostBypassId, 1.0}}, true, settle},
    {"Bypass on under it", {{kPluginBypassId, 1.0}}, true, settle},
    {"Host Bypass off, Bypass still on", {{kHostBypassId, 0.0}}, true, settle},
    {"Bypass off", {{kPluginBypassId, 0.0}}, false, settle},
    {"both on in one block", {{kPluginBypassId, 1.0}, {kHostBypassId, 1.0}}, true, settle},
    {"both off in one block", {{kHostBypassId, 0.0}, {kPluginBypassId, 0.0}}, false, settle},
  };
  for (const Move& m : moves)
  {
    SCOPED_TRACE(m.what);
    ASSERT_TRUE(run.Block(m.changes, m.bypassed));
    ASSERT_TRUE(run.Hold(m.bypassed, m.holdFrames));
  }
  EXPECT_TRUE(run.OutputFollowsTheSwitches());

  // The louder steady signal is the bypassed one, the input itself: its largest
  // step from one frame to the next on each channel.
  for (size_t ch = 0; ch < 2; ++ch)
  {
    SCOPED_TRACE("channel " + std::to_string(ch));
    double steadyStep = 0.0;
    for (size_t i = 1; i < run.tone.in[ch].size(); ++i)
      steadyStep = std::max(steadyStep, std::fabs(run.tone.in[ch][i] - run.tone.in[ch][i - 1]));
    // A fade adds at most the paths' difference (half the signal) divided by its length.
    const double margin = 0.01 * steadyStep + 0.5 * 0.5 / (kRate * 0.002);
    double largest = 0.0;
    size_t at = 0;
    for (size_t i = run.latency + 1; i < run.tone.out[ch].size(); ++i)
    {
      const double step = std::fabs(run.tone.out[ch][i] - run.tone.out[ch][i - 1]);
      if (step > largest)
      {
        largest = step;
        at = i;
      }
    }
    EXPECT_LE(largest, steadyStep + margin) << "the largest step, at output frame " << at;

    // Every frame is the input the latency earlier times a gain between the
    // processed path's and 1: a repeated or lost frame would be the neighbour's.
    for (size_t frame = run.latency; frame < run.tone.out[ch].size(); ++frame)
    {
      const double x = run.tone.in[ch][frame - run.latency];
      const double low = std::min(x, x * kProcessedGain) - kProcessedTolerance;
      const double high = std::max(x, x * kProcessedGain) + kProcessedTolerance;
      const double y = run.tone.out[ch][frame];
      if (!(y >= low && y <= high))
      {
        ADD_FAILURE() << "output frame " << frame << " is " << y << ", outside the input's " << x << " at gains "
                      << kProcessedGain << " to 1";
        break;
      }
    }
  }
}

// The host's bypass reads as the plug-in's own Bypass does: "on" from 0.5 up.
TEST(Vst3Bypass, BothSwitchesGiveTheSameTextForTheSameValue)
{
  Session s;
  ASSERT_TRUE(s.Start(2, kRate, 256, false));
  for (ParamValue value : {0.0, 0.25, 0.4999, 0.5, 0.5001, 0.75, 1.0})
  {
    SCOPED_TRACE(value);
    String128 plugin = {}, host = {};
    ASSERT_EQ(s.Ctrl()->getParamStringByValue(kPluginBypassId, value, plugin), kResultOk);
    ASSERT_EQ(s.Ctrl()->getParamStringByValue(kHostBypassId, value, host), kResultOk);
    const std::string pluginText = vst3::Utf16ToUtf8(plugin, 128);
    EXPECT_EQ(pluginText, value >= 0.5 ? "on" : "off");
    EXPECT_EQ(vst3::Utf16ToUtf8(host, 128), pluginText);
    EXPECT_EQ(s.Ctrl()->normalizedParamToPlain(kHostBypassId, value), value >= 0.5 ? 1.0 : 0.0);
  }
}

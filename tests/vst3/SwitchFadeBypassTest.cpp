// The workflow's fade between the processed and the unprocessed sound meeting
// the bypass's own crossfade, through the binary interface: a restore that
// turns processing on or off while a bypass is on, and a bypass switched on or
// off while a restore's fade runs. Whatever the order, the tone comes out
// continuous: every frame is the input the latency earlier at a gain between
// the processed path's (half) and the unprocessed one's (unity), no step is
// larger than the tone's own plus what a 5 ms fade of the difference adds,
// and once everything has settled the output is the sound the switches say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Vst3TestSupport.h"

using namespace tqtest;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kThrustGain = 1e-3;
constexpr double kHalfLimiterGain = 250.0;
constexpr double kTolerance = 2e-3;
constexpr int kBlock = 64;
constexpr size_t kFadeFrames = 240; // 5 ms

::testing::AssertionResult Restore(Session& s, const std::vector<uint8>& state)
{
  return s.plug->LoadState(state) == kResultOk ? ::testing::AssertionSuccess()
                                               : ::testing::AssertionFailure() << "the state must load";
}
} // namespace

TEST(Vst3SwitchFade, TheWorkflowsFadeAndTheBypassMeetWithoutAStep)
{
  struct Case
  {
    const char* what;
    bool processingFirst;
    std::vector<std::pair<ParamID, double>> firstChanges; // in the first block
    std::vector<bool> restoresProcessing;                  // one restore per entry, in order
    std::vector<std::pair<ParamID, double>> afterRestore;  // a block later: within the fade
    std::vector<std::pair<ParamID, double>> later;         // once that has settled
    double finalGain;
  };
  const Case cases[] = {
    {"processing turned off by a restore while the host bypasses, the bypass ending after", true,
     {{kHostBypassId, 1.0}}, {false}, {}, {{kHostBypassId, 0.0}}, 1.0},
    {"processing turned on by a restore while Bypass is on, Bypass ending after", false,
     {{kPluginBypassId, 1.0}}, {true}, {}, {{kPluginBypassId, 0.0}}, 0.5},
    {"the host's bypass on within a restore's fade to processed, and off again", false, {}, {true},
     {{kHostBypassId, 1.0}}, {{kHostBypassId, 0.0}}, 0.5},
    {"Bypass on within a restore's fade to unprocessed, and off again", true, {}, {false},
     {{kPluginBypassId, 1.0}}, {{kPluginBypassId, 0.0}}, 1.0},
    {"a restore turning processing on, and off again within its fade", false, {}, {true, false}, {}, {}, 1.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Session s;
    ASSERT_TRUE(s.Start(2, kRate, kBlock, false));
    const std::vector<uint8> base = s.plug->SaveState();
    const std::vector<uint8> processed = StateWithGains(base, kThrustGain, kHalfLimiterGain, true);
    // Processing off at the idle step, as a project saved after a new recording was begun.
    const std::vector<uint8> unprocessed = StateWithGains(base, kThrustGain, kHalfLimiterGain, false, 0);
    ASSERT_TRUE(Restore(s, c.processingFirst ? processed : unprocessed));
    const size_t latency = s.Proc()->getLatencySamples();
    const size_t settle = latency + 4 * kFadeFrames;
    AudioBlock block(2, 2, kBlock, false);
    ToneRecord tone;
    auto play = [&](size_t frames, const std::vector<std::pair<ParamID, double>>& changes) {
      return PlayToneFrames(s.Proc(), block, kBlock, kRate, tone, frames, changes);
    };
    ASSERT_TRUE(play(settle, c.firstChanges));
    for (bool on : c.restoresProcessing)
    {
      ASSERT_TRUE(Restore(s, on ? processed : unprocessed));
      ASSERT_TRUE(play(kBlock, {}));
    }
    ASSERT_TRUE(play(2 * kBlock, c.afterRestore));
    ASSERT_TRUE(play(settle, {}));
    ASSERT_TRUE(play(settle, c.later));
    ASSERT_TRUE(play(settle, {}));

    for (size_t ch = 0; ch < 2; ++ch)
    {
      SCOPED_TRACE("channel " + std::to_string(ch));
      const std::vector<double>& in = tone.in[ch];
      const std::vector<double>& out = tone.out[ch];
      double ownStep = 0.0;
      for (size_t t = 1; t < in.size(); ++t)
        ownStep = std::max(ownStep, std::fabs(in[t] - in[t - 1]));
      // The unprocessed path is the louder one; a fade adds at most the paths'
      // difference (half the tone's amplitude, 0.25) over its length.
      const double bound = ownStep + 0.25 / static_cast<double>(kFadeFrames) + kTolerance;
      for (size_t t = latency + 1; t < out.size(); ++t)
      {
        const double x = in[t - latency];
        if (!(out[t] >= std::min(x, 0.5 * x) - kTolerance && out[t] <= std::max(x, 0.5 * x) + kTolerance))
        {
          ADD_FAILURE() << "output frame " << t << " is " << out[t] << ", outside the input's " << x << " at gains 0.5 to 1";
          break;
        }
        if (!(std::fabs(out[t] - out[t - 1]) <= bound))
        {
          ADD_FAILURE() << "output frame " << t << " steps by " << std::fabs(out[t] - out[t - 1])
                        << ", the tone's own largest step is " << ownStep;
          break;
        }
      }
      for (size_t t = out.size() - settle + latency; t < out.size(); ++t)
      {
        const double want = c.finalGain * in[t - latency];
        if (!(std::fabs(out[t] - want) <= kTolerance))
        {
          ADD_FAILURE() << "settled output frame " << t << " is " << out[t] << ", expected the input at gain "
                        << c.finalGain << ": " << want;
          break;
        }
      }
    }
  }
}

// A host restoring an analysed state (apply, processing on) while a tone plays,
// through setState between two process calls: the output carries on. Neither
// the re-arm the restore asks for nor a bypass that ends after it may empty
// the look-ahead, which would put the look-ahead's length (or what is left of
// it after a crossfade) of exact zeros into the music.
//
// The tone has isolated zero crossings, so two exact zeros in a row on a
// channel, once the latency has passed, are frames the plug-in lost. The
// chain runs nearly linear, at unity before the restore and at half gain
// after it, so every output frame is also the input the latency earlier at a
// gain between the two paths': a lost or repeated frame would be its
// neighbour's value instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Vst3TestSupport.h"

using namespace tqtest;

namespace
{
// The saturator at a thousandth of full scale is a gain of 2 within 0.1 %;
// these limiter gains make the chain unity and half.
constexpr double kThrustGain = 1e-3;
constexpr double kUnityLimiterGain = 500.0;
constexpr double kHalfLimiterGain = 250.0;
// What the near-linear chain may deviate by at the tone's amplitude (0.5).
constexpr double kProcessedTolerance = 2e-3;
constexpr int kBlock = 200; // not a divisor of either look-ahead

enum class Switch
{
  kNone,
  kPlugin,
  kHost,
};

const char* NameOf(Switch s)
{
  switch (s)
  {
    case Switch::kNone: return "none";
    case Switch::kPlugin: return "Bypass";
    case Switch::kHost: return "Host Bypass";
  }
  return "";
}

ParamID IdOf(Switch s) { return s == Switch::kPlugin ? kPluginBypassId : kHostBypassId; }

// An analysed state at half gain, processing on, saved with `on` switched on
// as a host or the editor switches it.
std::vector<uint8> AnalysedState(double rate, Switch on)
{
  Session origin;
  if (!origin.Start(2, rate, kBlock, false))
    return {};
  const std::vector<uint8> applied = StateWithGains(origin.plug->SaveState(), kThrustGain, kHalfLimiterGain);
  if (on == Switch::kNone)
    return applied;
  if (origin.plug->LoadState(applied) != kResultOk)
    return {};
  origin.Ctrl()->setParamNormalized(IdOf(on), 1.0);
  return origin.plug->SaveState();
}

// Plays the tone block by block (left the tone, right -0.5 times it) and keeps
// what went in and what came out.
struct TonePlayer
{
  Session& s;
  double rate;
  AudioBlock block{2, 2, kBlock, false};
  ToneRecord tone;

  // At least `frames` frames, in whole blocks; `changes` go with the first block.
  ::testing::AssertionResult Play(size_t frames, const std::vector<std::pair<ParamID, double>>& changes = {})
  {
    return PlayToneFrames(s.Proc(), block, kBlock, rate, tone, frames, changes);
  }

  size_t Frames() const { return tone.out[0].size(); }
};

// The longest run of exact zeros on a channel from output frame `from` on.
struct ZeroRun
{
  size_t start = 0;
  size_t length = 0;
};

ZeroRun LongestZeroRun(const std::vector<double>& channel, size_t from)
{
  ZeroRun longest, current;
  for (size_t i = from; i < channel.size(); ++i)
  {
    if (channel[i] != 0.0)
    {
      current.length = 0;
      continue;
    }
    if (current.length == 0)
      current.start = i;
    if (++current.length > longest.length)
      longest = current;
  }
  return longest;
}
} // namespace

// Before the restore: processing at unity with no switch on, or bypassed by
// either switch. The restored state comes back processing or bypassed by
// either switch; a bypass still on after the restore is then switched off.
TEST(Vst3RestoreWhilePlaying, AnAnalysedStateRestoredMidToneLosesNoFrame)
{
  const Switch switches[] = {Switch::kNone, Switch::kPlugin, Switch::kHost};
  for (double rate : {48000.0, 96000.0})
  {
    for (Switch restored : switches)
    {
      const std::vector<uint8> restoredState = AnalysedState(rate, restored);
      ASSERT_FALSE(restoredState.empty()) << "saving the state to restore at " << rate << " Hz";
      for (Switch before : switches)
      {
        const std::string what = std::to_string(static_cast<int>(rate)) + " Hz, bypassed before the restore by " +
                                 NameOf(before) + ", restored bypassed by " + NameOf(restored);
        SCOPED_TRACE(what);
        Session s;
        ASSERT_TRUE(s.Start(2, rate, kBlock, false));
        ASSERT_EQ(s.plug->LoadState(StateWithGains(s.plug->SaveState(), kThrustGain, kUnityLimiterGain)), kResultOk);
        const size_t latency = s.Proc()->getLatencySamples();
        ASSERT_EQ(latency, static_cast<size_t>(rate / 100));
        // Past the look-ahead and any crossfade (5 ms), with room to spare.
        const size_t settle = latency + static_cast<size_t>(rate * 0.010) + 4 * kBlock;

        TonePlayer player{s, rate};
        ASSERT_TRUE(player.Play(settle));
        if (before != Switch::kNone)
          ASSERT_TRUE(player.Play(settle, {{IdOf(before), 1.0}}));

        const size_t restoredAt = player.Frames();
        ASSERT_EQ(s.plug->LoadState(restoredState), kResultOk);
        ASSERT_TRUE(player.Play(settle));
        size_t bypassEndedAt = 0;
        if (restored != Switch::kNone)
        {
          bypassEndedAt = player.Frames();
          ASSERT_TRUE(player.Play(settle, {{IdOf(restored), 0.0}}));
        }
        else if (before != Switch::kNone)
        {
          // The restored state has no switch on: the restore ended the bypass.
          bypassEndedAt = restoredAt;
        }
        const std::string marks = " (restored at output frame " + std::to_string(restoredAt) +
                                  (bypassEndedAt > 0 ? ", bypass ended at " + std::to_string(bypassEndedAt) : "") + ")";

        for (size_t ch = 0; ch < 2; ++ch)
        {
          const ZeroRun run = LongestZeroRun(player.tone.out[ch], latency);
          EXPECT_LT(run.length, 2u) << "channel " << ch << ": " << run.length
                                    << " exact zeros in a row from output frame " << run.start << marks;

          for (size_t frame = latency; frame < player.Frames(); ++frame)
          {
            const double x = player.tone.in[ch][frame - latency];
            const double y = player.tone.out[ch][frame];
            const double low = std::min(x, 0.5 * x) - kProcessedTolerance;
            const double high = std::max(x, 0.5 * x) + kProcessedTolerance;
            if (!(y >= low && y <= high))
            {
              ADD_FAILURE() << "channel " << ch << ", output frame " << frame << " is " << y << ", outside the input's "
                            << x << " at gains 0.5 to 1" << marks;
              break;
            }
          }
        }
      }
    }
  }
}

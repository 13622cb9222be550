// The workflow's own switches while audio plays: APPLY (processing on), a new
// recording (processing off), a restored state that turns processing on or
// off, and one that brings other gains while processing stays on. Each must
// be as smooth as the bypass's crossfade and leave the output, once the fade
// is over, exactly what an instance that was in the new state all along plays.
//
// The chain runs nearly linear, as in the bypass tests: a thousandth of full
// scale into the saturator is a gain of 2 within 0.1 %, so with these limiter
// gains the processed sound is the input at half gain or at unity, and every
// output frame can also be checked against the input itself.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Programme.h"
#include "support/PluginTestAccess.h"
#include "ui/MessageTags.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
constexpr double kThrustGain = 1e-3;
constexpr double kUnityLimiterGain = 500.0;
constexpr double kHalfLimiterGain = 250.0;
// The look-ahead (rate / 100) and the bypass's 5 ms fade, at 48 kHz.
constexpr size_t kLatency = 480;
constexpr size_t kFadeFrames = 240;
// What the near-linear chain may deviate from its ideal gain by, at the signals' levels.
constexpr double kChainTolerance = 2e-3;
// Two runs of the same chain on the same audio agree to rounding.
constexpr double kSameRun = 1e-12;
// Frames played before the switch: past the look-ahead, the fade and the filters' settling.
constexpr size_t kBeforeSwitch = 12000;
constexpr size_t kTotal = 24000;

struct Settings
{
  bool processing;
  double limiterGain;
  bool operator<(const Settings& o) const
  {
    return processing != o.processing ? processing < o.processing : limiterGain < o.limiterGain;
  }
};

// The gain the near-linear chain has in these settings.
double PathGain(const Settings& s) { return s.processing ? 2.0 * kThrustGain * s.limiterGain : 1.0; }

struct Signal
{
  const char* name;
  std::vector<double> channel[2];
};

Signal Tone()
{
  Signal s{"a 997 Hz tone", {}};
  for (size_t t = 0; t < kTotal; ++t)
  {
    const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(t) / kRate);
    s.channel[0].push_back(x);
    s.channel[1].push_back(-0.5 * x);
  }
  return s;
}

Signal Music()
{
  const Programme p = MakeProgramme(kRate, static_cast<double>(kTotal) / kRate + 0.01, -12.0, true, 7);
  Signal s{"programme", {}};
  s.channel[0].assign(p.left.begin(), p.left.begin() + kTotal);
  s.channel[1].assign(p.right.begin(), p.right.begin() + kTotal);
  return s;
}

struct Pattern
{
  const char* name;
  std::vector<int> blocks; // repeated
};

// An instance in `s` from its first block on: nothing to fade from.
std::unique_ptr<TavrinQuorvane> Instance(const Settings& s)
{
  auto plug = MakePreparedPlug(kRate, kMaxBlock, 2);
  TavrinQuorvaneTestAccess access(*plug);
  access.IsProcessing() = s.processing;
  access.ThrustGain() = kThrustGain;
  access.LimiterGain() = s.limiterGain;
  access.AnalysisState() = kAnalysisIdle;
  return plug;
}

// The state a host saved with `s` in force; `analysed` saves it at the apply
// step, as a project saved after an analysis holds it (restored processing, with a re-arm).
iplug::IByteChunk SavedState(const Settings& s, bool analysed)
{
  auto donor = Instance(s);
  TavrinQuorvaneTestAccess access(*donor);
  access.CalcThrustGain() = kThrustGain;
  access.CalcLimiterGain() = s.limiterGain;
  access.AnalysisState() = analysed ? kAnalysisApply : kAnalysisIdle;
  iplug::IByteChunk chunk;
  donor->SerializeState(chunk);
  return chunk;
}

struct Output
{
  std::vector<double> channel[2];
  size_t switchedAt = 0; // the first input frame after the switch
};

// Plays the signal in the pattern's blocks; `act` runs between two blocks, at
// the first block boundary from kBeforeSwitch on.
Output Play(TavrinQuorvane& plug, const Signal& signal, const Pattern& pattern,
            const std::function<void(TavrinQuorvane&)>& act = {})
{
  Output out;
  Block block(2, kMaxBlock);
  bool acted = false;
  for (size_t done = 0, b = 0; done < kTotal; ++b)
  {
    if (act && !acted && done >= kBeforeSwitch)
    {
      act(plug);
      acted = true;
      out.switchedAt = done;
    }
    const int frames = static_cast<int>(std::min<size_t>(pattern.blocks[b % pattern.blocks.size()], kTotal - done));
    for (int c = 0; c < 2; ++c)
      std::copy_n(signal.channel[c].begin() + static_cast<long>(done), frames, block.in[static_cast<size_t>(c)].begin());
    plug.ProcessBlock(block.In(), block.Out(), frames);
    for (int c = 0; c < 2; ++c)
      out.channel[c].insert(out.channel[c].end(), block.out[static_cast<size_t>(c)].begin(),
                            block.out[static_cast<size_t>(c)].begin() + frames);
    done += static_cast<size_t>(frames);
  }
  return out;
}

struct Case
{
  const char* what;
  Settings before, after;
  std::function<void(TavrinQuorvane&)> act;
};

std::vector<Case> Cases()
{
  const Settings offUnity{false, kUnityLimiterGain}, offHalf{false, kHalfLimiterGain};
  const Settings onUnity{true, kUnityLimiterGain}, onHalf{true, kHalfLimiterGain};
  return {
    {"APPLY: the analysis's gains applied and processing on", offUnity, onHalf,
     [](TavrinQuorvane& plug) {
       TavrinQuorvaneTestAccess access(plug);
       access.CalcThrustGain() = kThrustGain;
       access.CalcLimiterGain() = kHalfLimiterGain;
       access.AnalysisState() = kAnalysisApply;
       ASSERT_TRUE(plug.ApplyComputedGains());
     }},
    {"a new recording (RESET, RECORD, RECORD AGAIN): processing off", onHalf, offHalf,
     [](TavrinQuorvane& plug) {
       ASSERT_TRUE(plug.OnMessage(kMsgTagAnalysis, 0, 2, "1"));
       ASSERT_EQ(plug.GetAnalysisState(), kAnalysisRecording);
     }},
    {"a host restoring an analysed project: processing on", offHalf, onHalf,
     [state = SavedState(onHalf, true)](TavrinQuorvane& plug) { ASSERT_GT(plug.UnserializeState(state, 0), 0); }},
    {"a host restoring a project saved unprocessed: processing off", onHalf, offHalf,
     [state = SavedState(offHalf, false)](TavrinQuorvane& plug) { ASSERT_GT(plug.UnserializeState(state, 0), 0); }},
    {"a host restoring other gains while processing stays on", onUnity, onHalf,
     [state = SavedState(onHalf, true)](TavrinQuorvane& plug) { ASSERT_GT(plug.UnserializeState(state, 0), 0); }},
  };
}

// Checks one switched run against the runs that stayed in the state before
// and in the state after, and against the input.
void CheckSwitch(const Output& run, const Output& before, const Output& after, const Signal& signal,
                 const Case& c)
{
  const size_t fadeStart = run.switchedAt + kLatency;
  const size_t fadeEnd = fadeStart + kFadeFrames;
  ASSERT_LT(fadeEnd + 1, kTotal);
  for (size_t ch = 0; ch < 2; ++ch)
  {
    SCOPED_TRACE("channel " + std::to_string(ch) + ", switched at input frame " + std::to_string(run.switchedAt));
    const std::vector<double>& y = run.channel[ch];
    const std::vector<double>& a = before.channel[ch];
    const std::vector<double>& b = after.channel[ch];

    // Outside the fade: exactly the sound of the state in force, so no frame is
    // lost or repeated, and nothing of the other state lingers.
    for (size_t t = 0; t < kTotal; ++t)
    {
      if (t >= fadeStart && t < fadeEnd)
        continue;
      const bool afterFade = t >= fadeEnd;
      const double want = afterFade ? b[t] : a[t];
      if (!(std::fabs(y[t] - want) <= kSameRun))
      {
        ADD_FAILURE() << "output frame " << t << " is " << y[t] << ", the instance that stayed "
                      << (afterFade ? "in the new state" : "in the old state") << " plays " << want;
        break;
      }
      if (t >= kLatency)
      {
        const double x = signal.channel[ch][t - kLatency];
        const double ideal = x * PathGain(afterFade ? c.after : c.before);
        if (!(std::fabs(y[t] - ideal) <= kChainTolerance))
        {
          ADD_FAILURE() << "output frame " << t << " is " << y[t] << ", the input the latency earlier times "
                        << PathGain(afterFade ? c.after : c.before) << " is " << ideal;
          break;
        }
      }
    }

    // Across the fade: every frame lies between the two sounds (a lost or
    // repeated frame would be a neighbour's), and no step is larger than the
    // sounds' own there plus what a linear fade of their difference adds.
    double ownStep = 0.0, difference = 0.0;
    for (size_t t = fadeStart - 1; t <= fadeEnd + 1; ++t)
    {
      ownStep = std::max({ownStep, std::fabs(a[t] - a[t - 1]), std::fabs(b[t] - b[t - 1])});
      difference = std::max(difference, std::fabs(a[t] - b[t]));
    }
    const double bound = ownStep + difference / static_cast<double>(kFadeFrames) + kSameRun;
    double largest = 0.0;
    size_t at = 0;
    for (size_t t = fadeStart - 1; t <= fadeEnd + 1; ++t)
    {
      const double step = std::fabs(y[t] - y[t - 1]);
      if (step > largest)
      {
        largest = step;
        at = t;
      }
      const double low = std::min(a[t], b[t]) - kSameRun;
      const double high = std::max(a[t], b[t]) + kSameRun;
      if (!(y[t] >= low && y[t] <= high))
      {
        ADD_FAILURE() << "output frame " << t << " in the fade is " << y[t] << ", outside the two sounds' " << a[t]
                      << " and " << b[t];
        break;
      }
    }
    EXPECT_LE(largest, bound) << "the largest step across the switch, at output frame " << at << ", is "
                              << largest / ownStep << " times the sounds' own largest step there (" << ownStep
                              << "); the two sounds differ by up to " << difference;
  }
}
} // namespace

TEST(SwitchFade, EveryWorkflowSwitchFadesAndEndsExactlyInTheNewSound)
{
  const Signal signals[] = {Tone(), Music()};
  const Pattern patterns[] = {{"64-frame blocks", {64}}, {"512-frame blocks", {512}},
                              {"irregular blocks", {37, 200, 64, 511, 1, 128, 300}}};
  const std::vector<Case> cases = Cases();
  for (const Signal& signal : signals)
  {
    for (const Pattern& pattern : patterns)
    {
      // The runs that never switch, one per state.
      std::map<Settings, Output> stayed;
      for (const Case& c : cases)
      {
        for (const Settings& s : {c.before, c.after})
        {
          if (stayed.count(s) == 0)
          {
            auto plug = Instance(s);
            stayed[s] = Play(*plug, signal, pattern);
          }
        }
      }
      for (const Case& c : cases)
      {
        SCOPED_TRACE(std::string(c.what) + "; " + signal.name + ", " + pattern.name);
        auto plug = Instance(c.before);
        const Output run = Play(*plug, signal, pattern, c.act);
        EXPECT_EQ(plug->IsProcessing(), c.after.processing);
        CheckSwitch(run, stayed[c.before], stayed[c.after], signal, c);
      }
    }
  }
}

// A restore that moves gain from the limiter to the saturator keeps the sound
// as it was, even when a block runs between its stores: that block keeps the
// whole set it had instead of the new thrust gain with the old limiter gain
// (a quarter of the level for a block), and the ramp to the new set keeps the
// product of the two gains on the way.
TEST(SwitchFade, ABlockBetweenTheStoresOfANewSetKeepsTheWholeSetItHad)
{
  const Signal tone = Tone();
  const Pattern pattern{"256-frame blocks", {256}};
  auto plug = Instance({true, kHalfLimiterGain});
  TavrinQuorvaneTestAccess access(*plug);
  TavrinQuorvaneTestAccess::PathSettingsWriteHandle write;
  // The first store of the new set; every block after it in this run finds the write open.
  const Output run = Play(*plug, tone, pattern, [&](TavrinQuorvane&) {
    write = access.OpenPathSettingsWrite();
    access.ThrustGain() = 0.5 * kThrustGain;
  });
  ASSERT_TRUE(write);
  // The second store ends the write; the blocks after it take the new set.
  access.LimiterGain() = 2.0 * kHalfLimiterGain;
  write.reset();
  Block block(2, 256);
  Output more;
  for (size_t t = 0; t < 4096; t += 256)
  {
    for (int i = 0; i < 256; ++i)
    {
      block.in[0][static_cast<size_t>(i)] = tone.channel[0][(t + static_cast<size_t>(i)) % kTotal];
      block.in[1][static_cast<size_t>(i)] = tone.channel[1][(t + static_cast<size_t>(i)) % kTotal];
    }
    plug->ProcessBlock(block.In(), block.Out(), 256);
    for (int c = 0; c < 2; ++c)
      more.channel[c].insert(more.channel[c].end(), block.out[static_cast<size_t>(c)].begin(),
                             block.out[static_cast<size_t>(c)].end());
  }
  for (size_t ch = 0; ch < 2; ++ch)
  {
    SCOPED_TRACE("channel " + std::to_string(ch));
    std::vector<double> in = tone.channel[ch];
    std::vector<double> out = run.channel[ch];
    for (size_t t = 0; t < 4096; ++t)
      in.push_back(tone.channel[ch][t % kTotal]);
    out.insert(out.end(), more.channel[ch].begin(), more.channel[ch].end());
    for (size_t t = kLatency; t < out.size(); ++t)
    {
      const double want = 0.5 * in[t - kLatency];
      if (!(std::fabs(out[t] - want) <= kChainTolerance))
      {
        ADD_FAILURE() << "output frame " << t << " is " << out[t] << ", the input the latency earlier at half gain is "
                      << want << " (the new set was being stored from input frame " << run.switchedAt << ")";
        break;
      }
    }
  }
}

// The same trade of gain applied over and over from another thread while the
// audio thread plays, as the page's APPLY and a host's restore do: whatever
// the interleaving, every block takes a whole set, so the sound never moves.
TEST(SwitchFade, SetsAppliedFromAnotherThreadArriveWhole)
{
  const Signal tone = Tone();
  auto plug = Instance({true, kHalfLimiterGain});
  TavrinQuorvaneTestAccess access(*plug);
  std::atomic<bool> stop{false};
  std::atomic<int> applied{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i)
    {
      const double share = i % 2 == 0 ? 0.5 : 1.0;
      access.CalcThrustGain() = share * kThrustGain;
      access.CalcLimiterGain() = kHalfLimiterGain / share;
      access.AnalysisState() = kAnalysisApply;
      if (plug->ApplyComputedGains())
        applied.fetch_add(1);
      std::this_thread::yield();
    }
  });
  Block block(2, 64);
  std::vector<double> out[2];
  size_t frames = 0;
  for (int b = 0; b < 3000; ++b)
  {
    for (int i = 0; i < 64; ++i)
    {
      block.in[0][static_cast<size_t>(i)] = tone.channel[0][(frames + static_cast<size_t>(i)) % kTotal];
      block.in[1][static_cast<size_t>(i)] = tone.channel[1][(frames + static_cast<size_t>(i)) % kTotal];
    }
    plug->ProcessBlock(block.In(), block.Out(), 64);
    for (int c = 0; c < 2; ++c)
      out[c].insert(out[c].end(), block.out[static_cast<size_t>(c)].begin(), block.out[static_cast<size_t>(c)].end());
    frames += 64;
  }
  stop = true;
  writer.join();
  EXPECT_GT(applied.load(), 0);
  for (size_t ch = 0; ch < 2; ++ch)
  {
    for (size_t t = kLatency; t < frames; ++t)
    {
      const double want = 0.5 * tone.channel[ch][(t - kLatency) % kTotal];
      if (!(std::fabs(out[ch][t] - want) <= kChainTolerance))
      {
        ADD_FAILURE() << "channel " << ch << ", output frame " << t << " is " << out[ch][t]
                      << ", the input the latency earlier at half gain is " << want;
        break;
      }
    }
  }
}

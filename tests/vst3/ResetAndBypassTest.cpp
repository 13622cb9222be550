// Host restarts and bypass hand-overs through the binary interface, at three
// formats: after a restart nothing heard before it may come out, and a tone
// held through bypass on, off and on again comes out as the input delayed by
// the reported latency, with no frame repeated or lost.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Vst3TestSupport.h"

using namespace tqtest;

namespace
{
struct Format
{
  double rate;
  int block;
};
const Format kFormats[] = {{44100.0, 512}, {48000.0, 64}, {96000.0, 1024}};

// Gains a finished analysis could apply that leave the chain nearly linear: the
// saturator at a thousandth of full scale is a gain of 2 within 0.1 %, and the
// limiter gain brings it back to unity, so the processed tone can be compared
// with the input itself.
constexpr double kLinearThrustGain = 1e-3;
constexpr double kLinearLimiterGain = 500.0;
// Well above what the near-linear chain deviates by, well below what one frame
// of a 997 Hz tone moves by even at 96 kHz (0.03 at amplitude 0.5).
constexpr double kProcessedTolerance = 2e-3;

::testing::AssertionResult StartProcessing(Session& s, bool processing)
{
  if (!processing)
    return ::testing::AssertionSuccess();
  if (s.plug->LoadState(StateWithGains(s.plug->SaveState(), kLinearThrustGain, kLinearLimiterGain)) != kResultOk)
    return ::testing::AssertionFailure() << "a state in apply with processing on must load";
  return ::testing::AssertionSuccess();
}

// Deterministic noise in [-0.9, 0.9].
struct Noise
{
  uint32_t state = 12345;
  double Next()
  {
    state = state * 1664525u + 1013904223u;
    return 0.9 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  }
};

enum class Restart
{
  kNone,
  kProcessingOffAndOn,
  kDeactivatedAndActivated,
  kSetUpAgain,
};

const char* NameOf(Restart r)
{
  switch (r)
  {
    case Restart::kNone: return "no restart";
    case Restart::kProcessingOffAndOn: return "setProcessing 0 then 1";
    case Restart::kDeactivatedAndActivated: return "setActive 0 then 1";
    case Restart::kSetUpAgain: return "setupProcessing again with the same format";
  }
  return "";
}

::testing::AssertionResult DoRestart(Session& s, Restart r, const Format& f)
{
  bool ok = true;
  switch (r)
  {
    case Restart::kNone: break;
    case Restart::kProcessingOffAndOn:
      ok = s.Proc()->setProcessing(0) == kResultOk && s.Proc()->setProcessing(1) == kResultOk;
      break;
    case Restart::kDeactivatedAndActivated:
      ok = s.plug->Component()->setActive(0) == kResultOk && s.plug->Component()->setActive(1) == kResultOk;
      break;
    case Restart::kSetUpAgain:
      ok = s.Proc()->setProcessing(0) == kResultOk && s.plug->Component()->setActive(0) == kResultOk &&
           s.plug->Setup(f.rate, f.block, kSample32) == kResultOk && s.plug->Component()->setActive(1) == kResultOk &&
           s.Proc()->setProcessing(1) == kResultOk;
      break;
  }
  return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "a host call was refused";
}
} // namespace

TEST(Vst3Restart, SilenceAfterEveryRestartComesOutAsSilence)
{
  for (const Format& f : kFormats)
  {
    for (bool processing : {false, true})
    {
      for (Restart r : {Restart::kNone, Restart::kProcessingOffAndOn, Restart::kDeactivatedAndActivated, Restart::kSetUpAgain})
      {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.block) + "-frame blocks, " +
                     (processing ? "processing, " : "passing through, ") + NameOf(r));
        Session s;
        ASSERT_TRUE(s.Start(2, f.rate, f.block, false));
        ASSERT_TRUE(StartProcessing(s, processing));
        const int latency = static_cast<int>(s.Proc()->getLatencySamples());
        ASSERT_GT(latency, 0);

        AudioBlock block(2, 2, f.block, false);
        Noise noise;
        for (int done = 0; done < 4 * latency + f.block; done += f.block)
        {
          for (int i = 0; i < f.block; ++i)
          {
            block.SetInput(0, i, noise.Next());
            block.SetInput(1, i, noise.Next());
          }
          ASSERT_EQ(s.Proc()->process(&block.Data(f.block)), kResultOk);
        }

        ASSERT_TRUE(DoRestart(s, r, f));

        double peak = 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
          for (int i = 0; i < f.block; ++i)
            block.SetInput(ch, i, 0.0);
        }
        for (int done = 0; done < latency + f.block; done += f.block)
        {
          ASSERT_EQ(s.Proc()->process(&block.Data(f.block)), kResultOk);
          for (int ch = 0; ch < 2; ++ch)
          {
            for (int i = 0; i < f.block; ++i)
              peak = std::max(peak, std::fabs(block.Output(ch, i)));
          }
        }
        if (r == Restart::kNone)
        {
          // Without a restart the look-ahead still holds the noise: the case
          // the others are told apart from.
          EXPECT_GT(peak, 0.1);
        }
        else if (processing)
        {
          // The limiter's anti-denormal offset (1e-15) is all that may come out.
          EXPECT_LE(peak, 1e-12);
        }
        else
        {
          EXPECT_EQ(peak, 0.0);
        }
      }
    }
  }
}

TEST(Vst3Bypass, ToneThroughBypassOnOffOnComesOutContinuous)
{
  for (const Format& f : kFormats)
  {
    for (bool processing : {false, true})
    {
      for (ParamID bypassId : {kHostBypassId, kPluginBypassId})
      {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.block) + "-frame blocks, " +
                     (processing ? "processing, " : "passing through, ") +
                     (bypassId == kHostBypassId ? "host bypass" : "plug-in bypass"));
        Session s;
        ASSERT_TRUE(s.Start(2, f.rate, f.block, false));
        ASSERT_TRUE(StartProcessing(s, processing));
        const size_t latency = s.Proc()->getLatencySamples();
        ASSERT_GT(latency, 0u);

        // Bypass on and off at block starts, for spans shorter and longer than
        // the latency, and on again at the end.
        const size_t blocksPerSecond = static_cast<size_t>(f.rate) / static_cast<size_t>(f.block);
        const size_t onAt[] = {blocksPerSecond / 4, blocksPerSecond / 2 + 1, blocksPerSecond};
        const size_t offAt[] = {blocksPerSecond / 4 + 1, blocksPerSecond / 2 + 1 + blocksPerSecond / 8};
        const size_t total = blocksPerSecond + 4 + latency / static_cast<size_t>(f.block);

        AudioBlock block(2, 2, f.block, false);
        ToneRecord tone;
        ParameterChanges changes;
        for (size_t b = 0; b < total; ++b)
        {
          changes.Clear();
          for (size_t on : onAt)
          {
            if (b == on)
              changes.Add(bypassId, 1.0, 0);
          }
          for (size_t off : offAt)
          {
            if (b == off)
              changes.Add(bypassId, 0.0, 0);
          }
          ASSERT_TRUE(PlayToneBlock(s.Proc(), block, f.block, f.rate, tone, &changes));
        }

        // Bypassed or passing through, the output is the input itself; the
        // near-linear processing may differ by kProcessedTolerance at most.
        const double tolerance = processing ? kProcessedTolerance : 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
        {
          for (size_t frame = 0; frame + latency < tone.out[ch].size(); ++frame)
          {
            const double want = tone.in[ch][frame];
            const double got = tone.out[ch][frame + latency];
            if (!(std::fabs(got - want) <= tolerance))
            {
              ADD_FAILURE() << "channel " << ch << ", input frame " << frame << " (block "
                            << frame / static_cast<size_t>(f.block) << ") came out as " << got << ", expected " << want
                            << " " << latency << " frames later";
              break;
            }
          }
        }
      }
    }
  }
}

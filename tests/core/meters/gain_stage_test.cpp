// The optional gain stage of the meters, against a model written out here
// from its rules and driven by libebur128 readings of the same samples.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <string>

using namespace meter_test;

namespace {

constexpr int kRate = 48000;

// The gain stage's rules, one block at a time.
struct GainModel
{
  double target = -23.0;
  double gate = -120.0;
  bool hysteresis = false;
  double reference = -100.0;
  double autoGain = 1.0;
  double smoothed = 0.0;
  bool armed = false;
  // Per-frame coefficient of a one-pole smoother with a 0.6 s time constant. At 48 kHz, k =
  // exp(-1/28800), so after 48000 frames the smoothed value has covered 1 - exp(-1/0.6), about
  // 0.811 of a step.
  double k = std::exp(-1.0 / (0.6 * kRate)); // 0.6 s one-pole

  // Returns the gain of each frame, or an empty vector for an untouched block.
  std::vector<double> Block(double loudness, int frames)
  {
    bool update = true;
    if (hysteresis)
    {
      // Both values are negative dB, so the ratio is near 1 when the reading is close to the
      // reference. For example, a reference of -30 and a reading of -33 give r = 1.1, which is
      // inside the band. The first such block arms the model and is returned untouched, and once
      // armed this branch never skips again.
      const double r = loudness / reference;
      if (r > 0.8 && r < 1.2 && !armed)
      {
        armed = true;
        return {};
      }
    }
    else if (loudness <= reference)
    {
      update = false;
    }
    // The boost is capped at 30 dB. A reading of -80 with a -23 target asks for 57 dB but gets
    // 10^(30/20), about 31.6.
    if (update && loudness >= gate)
    {
      reference = loudness;
      autoGain = std::pow(10.0, std::min(target - loudness, 30.0) / 20.0);
    }
    std::vector<double> gains(frames);
    for (double& g : gains)
    {
      // Each frame moves the smoothed gain a fraction (1 - k) of the way toward the magnitude of
      // autoGain.
      smoothed = std::fabs(autoGain) + (smoothed - std::fabs(autoGain)) * k;
      g = smoothed;
    }
    return gains;
  }
};

// Three level steps: up, up again, down; the hysteresis band and the
// only-falls rule both have work to do.
Planar SteppedSine()
{
  // From a -23 target, -33 asks for +10 dB and -31 for +8 dB. The -18 step asks for -5 dB. The
  // final -40 step is quieter than the reference, so it leaves the gain alone unless hysteresis is
  // on.
  return MakeSineSequence(2, kRate,
                          { { 2.0, AllChannels(2, -33.0) },
                            { 2.0, AllChannels(2, -31.0) },
                            { 2.0, AllChannels(2, -18.0) },
                            { 2.0, AllChannels(2, -40.0) } });
}

} // namespace

TEST(GainStage, AppliedGainFollowsTheRulesSampleBySample)
{
  struct Row
  {
    const char* kind;
    int mode;
    bool hysteresis;
  };
  const Row rows[] = {
    { "momentary", EBUR128_MODE_M | EBUR128_MODE_HISTOGRAM, false },
    { "momentary", EBUR128_MODE_M | EBUR128_MODE_HISTOGRAM, true },
    { "short-term", EBUR128_MODE_S, false },
    { "short-term", EBUR128_MODE_S, true },
    { "integrated", EBUR128_MODE_I, false },
    { "integrated", EBUR128_MODE_I, true },
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(std::string(row.kind) + (row.hysteresis ? " with hysteresis" : " without hysteresis"));
    Planar signal = SteppedSine();
    // Process writes the gain into `signal` in place. This copy keeps the dry samples for the
    // library and for the expected values.
    const Planar input = signal;
    AnyMeter m;
    AutoGainLUFS& meter = m.Get(row.kind);
    meter.Prepare(2, kRate);
    meter.Reset();
    meter.SetApplyGain(true);
    meter.SetTarget(-23.0);
    meter.SetHysteresis(row.hysteresis);

    DirectLibrary direct(2, kRate, row.mode, { EBUR128_LEFT, EBUR128_RIGHT });
    GainModel model;
    model.hysteresis = row.hysteresis;
    int untouchedBlocks = 0, failures = 0;
    // The alternating 1000- and 517-frame blocks keep block edges from lining up with any fixed
    // period.
    ForEachBlock(signal, { 1000, 517 }, [&](double** p, int n, std::size_t end) {
      const std::size_t start = end - n;
      meter.Process(p, n);
      const double* in[2] = { input.data[0].data() + start, input.data[1].data() + start };
      direct.Add(in, n);
      // Integrated readings are floored at -70, the value the meter reports when nothing has
      // passed the gate.
      const double loudness = row.mode == EBUR128_MODE_I ? std::max(direct.Global(), -70.0)
                        : row.mode == EBUR128_MODE_S ? direct.ShortTerm()
                                                     : direct.Momentary();
      const std::vector<double> gains = model.Block(loudness, n);
      if (gains.empty())
        ++untouchedBlocks;
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n && failures < 5; ++i)
        {
          const double x = input.data[c][start + i];
          const double expected = gains.empty() ? x : x * gains[i];
          // The tolerance is relative, because boosted samples can be up to 30 dB above the input.
          if (std::fabs(p[c][i] - expected) > 1e-12 * std::max(1.0, std::fabs(expected)))
          {
            ++failures;
            ADD_FAILURE() << "channel " << c << " frame " << start + i << ": " << p[c][i] << " expected "
                          << expected;
          }
        }
    });
    EXPECT_EQ(failures, 0);
    // The end state of the meter must match the model's final gain, reference, smoothed gain and
    // armed flag.
    EXPECT_NEAR(meter.GetAutoGain(), model.autoGain, 1e-12);
    EXPECT_NEAR(meter.GetReference(), model.reference, 1e-9);
    EXPECT_NEAR(meter.GetAppliedAutoGain(), model.smoothed, 1e-12);
    EXPECT_EQ(meter.IsArmed(), model.armed);
    // Only the hysteresis rule leaves a block untouched, and only once.
    EXPECT_EQ(untouchedBlocks, row.hysteresis ? 1 : 0);
  }
}

TEST(GainStage, WithTheGainStageOffSamplesAreNeverChanged)
{
  for (bool hysteresis : { false, true })
    for (const char* kind : kKinds)
    {
      SCOPED_TRACE(std::string(kind) + (hysteresis ? " with hysteresis" : ""));
      Planar signal = SteppedSine();
      const Planar input = signal;
      AnyMeter m;
      AutoGainLUFS& meter = m.Get(kind);
      meter.Prepare(2, kRate);
      meter.Reset();
      meter.SetHysteresis(hysteresis);
      meter.SetTarget(0.0);
      Feed(meter, signal);
      // A 0 dB target would boost every step of this signal, so exact equality shows that nothing
      // was applied.
      EXPECT_EQ(signal.data, input.data);
      EXPECT_EQ(meter.GetAutoGain(), 1.0);
    }
}

TEST(GainStage, BoostIsCappedAtThirtyDb)
{
  Planar signal = MakeSineSequence(2, kRate, { { 1.0, AllChannels(2, -80.0) } });
  AutoGainLUFSMomentary meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  meter.SetApplyGain(true);
  meter.SetTarget(-23.0);
  Feed(meter, signal);
  EXPECT_NEAR(meter.GetAutoGain(), std::pow(10.0, 30.0 / 20.0), 1e-10);
}

TEST(GainStage, ReadingsBelowTheGateLeaveTheGainAlone)
{
  Planar signal = MakeSineSequence(2, kRate, { { 1.0, AllChannels(2, -50.0) } });
  AutoGainLUFSMomentary meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  meter.SetApplyGain(true);
  // The -40 gate sits above the -50 dBFS reading, so no update ever passes the gate and the
  // reference stays at -100.
  meter.SetGate(-40.0);
  Feed(meter, signal);
  EXPECT_EQ(meter.GetAutoGain(), 1.0);
  EXPECT_EQ(meter.GetReference(), -100.0);
}

TEST(GainStage, WithoutHysteresisTheGainOnlyFallsAsTheProgrammeGetsLouder)
{
  Planar signal = MakeSineSequence(2, kRate, { { 2.0, AllChannels(2, -20.0) }, { 2.0, AllChannels(2, -40.0) } });
  AutoGainLUFSMomentary meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  meter.SetApplyGain(true);
  meter.SetTarget(-23.0);
  // Only the first 2 s are fed here. A -20 dBFS stereo sine reads about -20 LUFS, giving -3 dB,
  // about 0.708.
  Feed(meter, signal, { 512 }, 0, kRate * 2);
  const double loudGain = meter.GetAutoGain();
  EXPECT_NEAR(loudGain, std::pow(10.0, -3.0 / 20.0), 0.02);
  // The -40 dBFS part reads below the stored reference, so the gain must stay bit-for-bit the
  // same.
  Feed(meter, signal, { 512 }, kRate * 2);
  EXPECT_EQ(meter.GetAutoGain(), loudGain);
}

TEST(GainStage, ResetReturnsTheGainStageToUnity)
{
  Planar signal = MakeSineSequence(2, kRate, { { 2.0, AllChannels(2, -33.0) } });
  AutoGainLUFSShortTerm meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  meter.SetApplyGain(true);
  meter.SetHysteresis(true);
  Feed(meter, signal);
  ASSERT_NE(meter.GetAutoGain(), 1.0);
  const bool armed = meter.IsArmed();
  meter.Reset();
  EXPECT_EQ(meter.GetAutoGain(), 1.0);
  EXPECT_EQ(meter.GetAppliedAutoGain(), 1.0);
  EXPECT_EQ(meter.GetReference(), -100.0);
  EXPECT_EQ(meter.IsArmed(), armed); // never cleared
}

// With no channels the smoother still advances one step per frame.
TEST(GainStage, SmootherAdvancesWithoutChannels)
{
  AutoGainLUFSIntegrated meter; // no state: reads -70
  meter.Prepare(0, kRate);
  meter.SetApplyGain(true);
  meter.SetTarget(-23.0);
  // With zero channels no samples are touched, so a null pointer is passed with 48000 frames,
  // which is one second.
  meter.Process(nullptr, kRate);
  const double gain = std::pow(10.0, 30.0 / 20.0); // -23 - (-70) = 47 dB, capped at 30
  EXPECT_NEAR(meter.GetAutoGain(), gain, 1e-10);
  // This formula assumes the smoother starts from zero: one second gives 1 - exp(-1/0.6), about
  // 0.811 of the capped gain.
  EXPECT_NEAR(meter.GetAppliedAutoGain(), gain * (1.0 - std::exp(-1.0 / 0.6)), 1e-9);
}

// An unprepared meter uses the smoother of its initial 44.1 kHz rate.
TEST(GainStage, UnpreparedMeterSmoothsAtTheInitialRate)
{
  AutoGainLUFSIntegrated meter;
  meter.SetApplyGain(true);
  // At 44.1 kHz, 44100 frames is one second, so the same 0.811 fraction applies.
  meter.Process(nullptr, 44100);
  EXPECT_NEAR(meter.GetAppliedAutoGain(), meter.GetAutoGain() * (1.0 - std::exp(-1.0 / 0.6)), 1e-9);
}

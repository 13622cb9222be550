#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "support/PluginTestAccess.h"

namespace
{
// The curve written out from its polynomial form, independent of the code's branches.
double CurveAtDrive(double drive, double x)
{
  const double v = std::clamp(x, -2.0, 2.0);
  const double u = std::fabs(v);
  double a;
  if (u < 1.0)
  {
    const double e = drive - 0.5;
    const double c1 = drive + 1.0, c2 = -2.0 * e, c3 = drive - 1.0, c4 = (e * e - e) * 0.25 + 0.0625;
    a = c1 * u + c2 * u * u + c3 * u * u * u + c4 * (2 * u * u * u - u * u * u * u - u * u);
  }
  else if (u < 2.0)
    a = 2.0 * u - u * u;
  else
    a = 2.0;
  return std::copysign(a, v >= 0.0 ? 1.0 : -1.0);
}
} // namespace

TEST(ThrustChannel, CurveAtFullAndZeroDrive)
{
  // Full drive: the filtered level is 0, so d = 1 - 2|s| = 1 on the first sample of
  // a fresh record whatever x is (the high-pass output of one sample is x scaled;
  // so use baseDrive/driveSlope that pin the drive instead).
  struct Case
  {
    double drive, x, expected;
  } cases[] = {
    {1.0, 0.5, 0.75},     {1.0, 1.0, 1.0},       {1.0, 1.5, 0.75},  {1.0, 1.99, 0.0199}, {1.0, 2.0, 2.0},
    {1.0, 5.0, 2.0},      {1.0, -0.5, -0.75},    {1.0, -3.0, -2.0}, {0.0, 0.5, 0.609375}, {0.0, 1.0, 1.0},
    {0.0, -0.5, -0.609375}, {1.0, 0.0, 0.0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "drive " << c.drive << " x " << c.x);
    ThrustChannel channel;
    channel.DesignFilters(48000.0);
    channel.SetBlockDefaults();
    channel.baseDrive = c.drive;
    channel.driveSlope = 0.0; // pin the drive so the filtered copy cannot move it
    EXPECT_NEAR(channel.Saturate(c.x), c.expected, 1e-12);
    EXPECT_NEAR(channel.Saturate(c.x), CurveAtDrive(c.drive, c.x), 1e-12);
  }
}

TEST(ThrustChannel, FilteredCopyOnlySetsTheDrive)
{
  // Same x, different filter histories: the curve sees x, the drive sees the filtered value.
  ThrustChannel quiet, loud;
  for (ThrustChannel* ch : {&quiet, &loud})
  {
    ch->DesignFilters(48000.0);
    ch->SetBlockDefaults();
  }
  for (int i = 0; i < 64; ++i)
    loud.Saturate(i % 2 ? 1.0 : -1.0); // a bright history drives the filters hard
  const double x = 0.3;
  const double fromQuiet = quiet.Saturate(x);
  const double fromLoud = loud.Saturate(x);
  EXPECT_NE(fromQuiet, fromLoud);
  // Each result lies on the curve of the drive its record computed.
  for (ThrustChannel* ch : {&quiet, &loud})
  {
    const double drive = ch->c1 - 1.0;
    EXPECT_GE(drive, 0.0);
    EXPECT_LE(drive, 1.0);
    EXPECT_NEAR(ch == &quiet ? fromQuiet : fromLoud, CurveAtDrive(drive, x), 1e-12);
  }
  // With clip at unity the driven sample is clipped to 1 before the curve.
  ThrustChannel unity;
  unity.DesignFilters(48000.0);
  unity.SetBlockDefaults();
  unity.clipAtUnity = true;
  EXPECT_NEAR(unity.Saturate(1.7), 1.0, 1e-12);
}

TEST(Recording, SilenceRecordsNothingAndOneThresholdSampleArmsOneSecond)
{
  auto plug = MakePreparedPlug(48000.0, 480, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 480);
  plug->ProcessBlock(block.In(), block.Out(), 480);
  EXPECT_EQ(plug->GetRecordPos(), 0);
  EXPECT_EQ(access.RecordHoldSamples(), 0);

  block.in[1][100] = -0.001; // exactly at the threshold, on channel 1
  plug->ProcessBlock(block.In(), block.Out(), 480);
  EXPECT_EQ(access.RecordHoldSamples(), 48000);
  EXPECT_EQ(plug->GetRecordPos(), 480);
  EXPECT_EQ(access.RecordBuffers()[1][100], -0.001);

  // Silence continues to be recorded for one second, the last block whole.
  std::fill(block.in[1].begin(), block.in[1].end(), 0.0);
  for (int b = 0; b < 100; ++b)
    plug->ProcessBlock(block.In(), block.Out(), 480);
  EXPECT_EQ(access.RecordHoldSamples(), 0);
  EXPECT_EQ(plug->GetRecordPos(), 480 + 100 * 480);
  plug->ProcessBlock(block.In(), block.Out(), 480);
  EXPECT_EQ(plug->GetRecordPos(), 480 + 100 * 480);
}

TEST(Recording, HoldRunsOutInsideABlockAndTheWholeBlockIsKept)
{
  auto plug = MakePreparedPlug(1000.0, 300, 1);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(1, 300);
  block.in[0][0] = 0.5;
  plug->ProcessBlock(block.In(), block.Out(), 300); // hold 1000
  block.in[0][0] = 0.0;
  for (int b = 0; b < 3; ++b)
    plug->ProcessBlock(block.In(), block.Out(), 300); // 700, 400, 100
  EXPECT_EQ(access.RecordHoldSamples(), 100);
  plug->ProcessBlock(block.In(), block.Out(), 300); // runs out inside this block
  EXPECT_EQ(access.RecordHoldSamples(), 0);
  EXPECT_EQ(plug->GetRecordPos(), 1500);
}

TEST(Recording, MonoRecordsIntoBufferZeroOnly)
{
  auto plug = MakePreparedPlug(48000.0, 256, 1);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(1, 256);
  std::fill(block.in[0].begin(), block.in[0].end(), 0.25);
  plug->ProcessBlock(block.In(), block.Out(), 256);
  EXPECT_EQ(access.RecordBuffers()[0][255], 0.25);
  for (double x : access.RecordBuffers()[1])
    ASSERT_EQ(x, 0.0);
}

TEST(Recording, FullBuffersMoveToTargetSelectionOnTheNextFrame)
{
  auto plug = MakePreparedPlug(100.0, 250, 2); // ten seconds are 1000 frames
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 250);
  for (auto& ch : block.in)
    std::fill(ch.begin(), ch.end(), 0.5);
  for (int b = 0; b < 4; ++b)
    plug->ProcessBlock(block.In(), block.Out(), 250);
  // Full with the last frame of a block: the state moves with the next block that records.
  EXPECT_EQ(plug->GetRecordPos(), 1000);
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
  plug->ProcessBlock(block.In(), block.Out(), 250);
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisTargetSelection);
  EXPECT_EQ(plug->GetRecordPos(), 1000);
}

TEST(Chain, ProcessingOffPassesTrimmedInputThroughTheLookaheadUnlimited)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  plug->GetParam(kParamLoudnessTrim)->Set(-3.3);
  plug->OnParamChange(kParamLoudnessTrim, iplug::kHost, 0);
  access.ThrustGain() = 4.0;
  access.LimiterGain() = 4.0;
  Block block(2, 512);
  for (int i = 0; i < 512; ++i)
  {
    block.in[0][i] = 1.5 * std::sin(i * 0.1);
    block.in[1][i] = 0.9 * std::cos(i * 0.07);
  }
  const auto original = block.in;
  plug->ProcessBlock(block.In(), block.Out(), 512);
  // Delayed by the 480-frame look-ahead like processed audio, and not limited
  // although channel 0 peaks above the -0.1 dB ceiling after the trim.
  const double trim = std::exp(-3.3 * 0.1151292546497);
  constexpr int kLatency = 480;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 512; ++i)
      ASSERT_EQ(block.out[c][i], i < kLatency ? 0.0 : original[c][i - kLatency] * trim) << "channel " << c << " frame " << i;
  // The limiters run unheard with processing off: the reduction shown is none.
  EXPECT_EQ(access.GainReductionDb()[0].load(), 0.0);
  EXPECT_EQ(access.GainReductionDb()[1].load(), 0.0);
}

TEST(Chain, ProcessingOnSaturatesGainsAndLimitsTheMainPairAndOnlyGainsTheRest)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  // Processing from the first block on, so nothing fades in.
  access.IsProcessing() = true;
  access.ThrustGain() = 2.0;
  access.LimiterGain() = 0.5;
  Block warm(2, 512);
  plug->ProcessBlock(warm.In(), warm.Out(), 512); // completes the pending reset

  // A three-channel layout through the chain directly: channel 2 is only gained.
  access.NumChans() = 3;
  Block block(3, 512);
  for (int i = 0; i < 512; ++i)
    for (int c = 0; c < 3; ++c)
      block.in[c][i] = 0.4 * std::sin(i * 0.05 + c);
  const auto original = block.in;
  std::array<ThrustChannel, 2> reference = access.ThrustChannels();
  for (auto& ch : reference)
    ch.SetBlockDefaults();
  access.ThrustChannels()[0].SetBlockDefaults();
  access.ThrustChannels()[1].SetBlockDefaults();
  plug->ProcessChain(block.In(), block.Out(), 512, tq::PathSettings{true, 2.0, 0.5}, 1.0);

  for (int i = 0; i < 512; ++i)
    ASSERT_EQ(block.out[2][i], original[2][i] * 2.0 * 0.5);
  // Channels 0 and 1 went through the saturator and the limiter, which delays by 480
  // frames: the first 480 outputs are the limiter's silence, then the saturated signal.
  for (int c = 0; c < 2; ++c)
  {
    for (int i = 0; i < 480; ++i)
      ASSERT_NEAR(block.out[c][i], 0.0, 1e-12) << "channel " << c << " frame " << i;
    for (int i = 0; i < 32; ++i)
    {
      const double expected = reference[c].Saturate(2.0 * original[c][i]) * 0.5;
      ASSERT_NEAR(block.out[c][480 + i], expected, 1e-9) << "channel " << c << " frame " << i;
    }
  }
}

TEST(Chain, NonFiniteInputDoesNotPoisonTheChain)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 512);
  plug->ProcessBlock(block.In(), block.Out(), 512);
  access.IsProcessing() = true;
  access.AnalysisState() = kAnalysisIdle;
  block.in[0][10] = std::numeric_limits<double>::quiet_NaN();
  block.in[1][20] = std::numeric_limits<double>::infinity();
  plug->ProcessBlock(block.In(), block.Out(), 512);
  for (int b = 0; b < 4; ++b)
  {
    for (auto& ch : block.in)
      for (int i = 0; i < 512; ++i)
        ch[static_cast<size_t>(i)] = 0.5 * std::sin(i * 0.05);
    plug->ProcessBlock(block.In(), block.Out(), 512);
  }
  for (const auto& ch : block.out)
    for (double x : ch)
      ASSERT_TRUE(std::isfinite(x));
  EXPECT_GT(std::fabs(block.out[0][500]), 0.0);
}

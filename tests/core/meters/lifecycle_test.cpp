// Meter life cycle: never prepared, silence, the integrated gate, reset after
// a loud passage, and preparing again for another channel count.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <string>

using namespace meter_test;

namespace {

constexpr int kRate = 48000;

double NoStateReading(const std::string& kind)
{
  return kind == "integrated" ? -70.0 : -100.0;
}

} // namespace

TEST(MeterLifecycle, NeverPreparedReadsNoStateValuesAndIgnoresBlocks)
{
  Planar signal = MakeSineSequence(2, kRate, { { 1.0, AllChannels(2, -10.0) } });
  const Planar original = signal;
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    SCOPED_TRACE(kind);
    AutoGainLUFS& meter = m.Get(kind);
    EXPECT_EQ(meter.GetChannels(), 0);
    EXPECT_EQ(meter.GetSampleRate(), 44100);
    EXPECT_EQ(meter.GetLoudness(), NoStateReading(kind));
    Feed(meter, signal);
    EXPECT_EQ(meter.GetLoudness(), NoStateReading(kind));
    // A reset alone, with no channel count, still creates no state.
    meter.Reset();
    Feed(meter, signal);
    EXPECT_EQ(meter.GetLoudness(), NoStateReading(kind));
  }
  EXPECT_EQ(signal.data, original.data);
}

TEST(MeterLifecycle, SilenceReadsFloorAndMinusInfinity)
{
  Planar silence(2, kRate * 5);
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    m.Get(kind).Prepare(2, kRate);
    m.Get(kind).Reset();
    Feed(m.Get(kind), silence);
  }
  EXPECT_EQ(m.integrated.GetLoudness(), -70.0);
  EXPECT_EQ(m.momentary.GetLoudness(), -HUGE_VAL);
  EXPECT_EQ(m.shortTerm.GetLoudness(), -HUGE_VAL);
}

// The first 400 ms gating block completes after 400 ms of audio; before that
// the integrated meter reads its floor however loud the audio is.
TEST(MeterLifecycle, IntegratedReadsFloorUntilABlockPassesTheGate)
{
  Planar signal = MakeSineSequence(2, kRate, { { 0.5, AllChannels(2, -23.0) } });
  AutoGainLUFSIntegrated meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  Feed(meter, signal, { 480 }, 0, kRate * 39 / 100);
  EXPECT_EQ(meter.GetLoudness(), -70.0);
  Feed(meter, signal, { 480 }, kRate * 39 / 100);
  EXPECT_NEAR(meter.GetLoudness(), -23.0, kToleranceLu);
}

TEST(MeterLifecycle, ResetAfterALoudPassageStartsAFreshMeasurement)
{
  Planar loud = MakeSineSequence(2, kRate, { { 10.0, AllChannels(2, -10.0) } });
  Planar quiet = MakeSineSequence(2, kRate, { { 4.0, AllChannels(2, -33.0) } });
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    SCOPED_TRACE(kind);
    AutoGainLUFS& meter = m.Get(kind);
    meter.Prepare(2, kRate);
    meter.Reset();
    Feed(meter, loud);
    EXPECT_NEAR(meter.GetLoudness(), -10.0, kToleranceLu);
    meter.Reset();
    // Nothing of the loud passage is left to read.
    EXPECT_EQ(meter.GetLoudness(), std::string(kind) == "integrated" ? -70.0 : -HUGE_VAL);
    // And the new measurement is not a blend with the old one.
    Feed(meter, quiet);
    EXPECT_NEAR(meter.GetLoudness(), -33.0, kToleranceLu);
  }
}

// Prepare for another channel count without a reset: the old state is
// replaced (the leak checker of the sanitizer build watches the old one) and
// the new map applies.
TEST(MeterLifecycle, PrepareWithAnotherChannelCountReplacesTheState)
{
  Planar stereo = MakeSineSequence(2, kRate, { { 4.0, AllChannels(2, -10.0) } });
  Planar mono = MakeSineSequence(1, kRate, { { 4.0, { -23.0 } } });
  std::vector<double> lfeOnly(6, NAN);
  lfeOnly[3] = -10.0;
  Planar sixLfe = MakeSineSequence(6, kRate, { { 4.0, lfeOnly } });
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    SCOPED_TRACE(kind);
    AutoGainLUFS& meter = m.Get(kind);
    meter.Prepare(2, kRate);
    meter.Reset();
    Feed(meter, stereo);

    meter.Prepare(1, kRate);
    EXPECT_EQ(meter.GetChannels(), 1);
    if (std::string(kind) == "integrated")
    {
      EXPECT_EQ(meter.GetLoudness(), -70.0);
    }
    Feed(meter, mono);
    EXPECT_NEAR(meter.GetLoudness(), -26.0, kToleranceLu); // one channel as centre

    meter.Prepare(6, kRate);
    Feed(meter, sixLfe); // channel 3 of six is the unused LFE
    EXPECT_EQ(meter.GetLoudness(), std::string(kind) == "integrated" ? -70.0 : -HUGE_VAL);
  }
}

TEST(MeterLifecycle, PrepareInPerChannelModeWithMoreAndFewerChannels)
{
  Planar nine = MakeSineSequence(9, kRate, { { 2.0, AllChannels(9, -23.0) } });
  Planar two = MakeSineSequence(2, kRate, { { 2.0, { -33.0, -33.0 } } });
  AutoGainLUFSIntegrated meter;
  meter.Prepare(2, kRate);
  meter.SetPerChannel(true);
  meter.Prepare(9, kRate);
  Feed(meter, nine);
  EXPECT_NEAR(meter.GetLoudness(), -23.0, kToleranceLu);
  meter.Prepare(2, kRate);
  Feed(meter, two);
  EXPECT_NEAR(meter.GetLoudness(), -33.0, kToleranceLu);
}

TEST(MeterLifecycle, EmptyAndNegativeBlocksAddNothing)
{
  Planar signal = MakeSineSequence(2, kRate, { { 2.0, AllChannels(2, -23.0) } });
  AutoGainLUFSIntegrated meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  Feed(meter, signal);
  const double before = meter.GetLoudness();
  double* ptrs[2] = { signal.data[0].data(), signal.data[1].data() };
  meter.Process(ptrs, 0);
  meter.Process(ptrs, -5);
  EXPECT_EQ(meter.GetLoudness(), before);
}

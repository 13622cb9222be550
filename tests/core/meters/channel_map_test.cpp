// Channel maps of the normal mode and the per-channel mode, checked against
// the BS.1770 channel weights written out here: front channels 1.0, surround
// channels 1.41, unused channels 0.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <string>

using namespace meter_test;

namespace {

constexpr int kRate = 48000;
constexpr double kLevelDbfs = -23.0;
constexpr double kSeconds = 4.0;

enum Kind { L, R, C, U, Ls, Rs };

double Weight(Kind k)
{
  switch (k)
  {
  case L:
  case R:
  case C:
    return 1.0;
  case Ls:
  case Rs:
    return 1.41;
  case U:
    return 0.0;
  }
  return 0.0;
}

// The map each channel count must have. 4 and 7+ are the library's default:
// libebur128 1.2.6 maps four channels as quad (L R Ls Rs), and seven or more
// as L R C unused Ls Rs followed by unused channels.
const std::vector<std::vector<Kind>> kMaps = {
  {},
  { C },
  { L, R },
  { L, R, C },
  { L, R, Ls, Rs },
  { L, R, C, Ls, Rs },
  { L, R, C, U, Ls, Rs },
  { L, R, C, U, Ls, Rs, U },
  { L, R, C, U, Ls, Rs, U, U },
};

// A -23 dBFS sine on one channel of weight w: the stereo pair at -23 dBFS
// reads -23 LUFS, so one channel reads 10*log10(w / 2) dB from there.
double ExpectedOneChannelLufs(double weight)
{
  return kLevelDbfs + 10.0 * std::log10(weight / 2.0);
}

Planar SineOn(int channels, int onlyChannel, double levelDbfs = kLevelDbfs, double seconds = kSeconds)
{
  std::vector<double> levels(channels, NAN);
  levels[onlyChannel] = levelDbfs;
  return MakeSineSequence(channels, kRate, { { seconds, levels } });
}

} // namespace

TEST(ChannelMap, EachChannelOfEachCountCarriesItsWeight)
{
  for (int channels = 1; channels <= 8; ++channels)
    for (int c = 0; c < channels; ++c)
    {
      const double w = Weight(kMaps[channels][c]);
      SCOPED_TRACE(std::to_string(channels) + " channels, signal on channel " + std::to_string(c) +
                   ", weight " + std::to_string(w));
      Planar signal = SineOn(channels, c);
      AnyMeter m;
      for (const char* kind : kKinds)
      {
        m.Get(kind).Prepare(channels, kRate);
        m.Get(kind).Reset();
        Feed(m.Get(kind), signal);
      }
      if (w == 0.0)
      {
        EXPECT_EQ(m.integrated.GetLoudness(), -70.0);
        EXPECT_EQ(m.momentary.GetLoudness(), -HUGE_VAL);
        EXPECT_EQ(m.shortTerm.GetLoudness(), -HUGE_VAL);
        continue;
      }
      const double expected = ExpectedOneChannelLufs(w);
      for (const char* kind : kKinds)
        EXPECT_NEAR(m.Get(kind).GetLoudness(), expected, kToleranceLu) << kind;
    }
}

TEST(ChannelMap, MonoMeterReadsItsChannelAsCentre)
{
  Planar signal = SineOn(1, 0);
  DirectLibrary centre(1, kRate, EBUR128_MODE_I, { EBUR128_CENTER });
  AutoGainLUFSIntegrated meter;
  meter.Prepare(1, kRate);
  meter.Reset();
  ForEachBlock(signal, { 512 }, [&](double** p, int n, std::size_t) {
    meter.Process(p, n);
    centre.Add(p, n);
  });
  EXPECT_NEAR(meter.GetLoudness(), centre.Global(), 1e-9);
  EXPECT_NEAR(meter.GetLoudness(), -26.0, kToleranceLu);
}

TEST(ChannelMap, SameSignalOnBothStereoChannelsReadsThreeDbAboveOneChannel)
{
  Planar both = MakeSineSequence(2, kRate, { { kSeconds, AllChannels(2, kLevelDbfs) } });
  Planar left = SineOn(2, 0);
  for (const char* kind : kKinds)
  {
    SCOPED_TRACE(kind);
    AnyMeter a, b;
    a.Get(kind).Prepare(2, kRate);
    a.Get(kind).Reset();
    b.Get(kind).Prepare(2, kRate);
    b.Get(kind).Reset();
    Feed(a.Get(kind), both);
    Feed(b.Get(kind), left);
    EXPECT_NEAR(a.Get(kind).GetLoudness() - b.Get(kind).GetLoudness(), 10.0 * std::log10(2.0), 0.01);
  }
}

// The library takes at most 64 channels: a 65-channel meter holds no state,
// ignores what it is fed and reads the no-state values.
TEST(ChannelMap, MoreChannelsThanTheLibraryTakesMeasureNothing)
{
  Planar signal = MakeSineSequence(65, kRate, { { 1.0, AllChannels(65, -10.0) } });
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    m.Get(kind).Prepare(65, kRate);
    m.Get(kind).Reset();
    Feed(m.Get(kind), signal);
  }
  EXPECT_EQ(m.momentary.GetLoudness(), -100.0);
  EXPECT_EQ(m.shortTerm.GetLoudness(), -100.0);
  EXPECT_EQ(m.integrated.GetLoudness(), -70.0);
}

// Per-channel mode: each channel measured alone as centre; the reading is the
// loudest channel + 3 dB, and each channel's figure is kept.
TEST(PerChannelMode, ReadsTheLoudestChannelPlusThreeDb)
{
  Planar signal = MakeSineSequence(2, kRate, { { kSeconds, { -23.0, -33.0 } } });
  DirectLibrary ch0(1, kRate, EBUR128_MODE_I | EBUR128_MODE_S, { EBUR128_CENTER });
  DirectLibrary ch1(1, kRate, EBUR128_MODE_I | EBUR128_MODE_S, { EBUR128_CENTER });
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    m.Get(kind).Prepare(2, kRate);
    m.Get(kind).SetPerChannel(true);
  }
  ForEachBlock(signal, { 700 }, [&](double** p, int n, std::size_t) {
    for (const char* kind : kKinds)
      m.Get(kind).Process(p, n);
    ch0.Add(p, n);
    ch1.Add(p + 1, n);
  });
  struct Row
  {
    const char* kind;
    double reference0, reference1;
  };
  const Row rows[] = {
    { "momentary", ch0.Momentary(), ch1.Momentary() },
    { "short-term", ch0.ShortTerm(), ch1.ShortTerm() },
    { "integrated", std::max(ch0.Global(), -70.0), std::max(ch1.Global(), -70.0) },
  };
  for (const Row& r : rows)
  {
    SCOPED_TRACE(r.kind);
    AutoGainLUFS& meter = m.Get(r.kind);
    EXPECT_TRUE(meter.IsPerChannel());
    EXPECT_NEAR(meter.GetLoudness(), r.reference0 + 3.0, 1e-9);
    EXPECT_NEAR(meter.GetLoudness(), -23.0, kToleranceLu);
    EXPECT_NEAR(meter.GetPerChannelLoudness(0), r.reference0 + 3.0, 1e-9);
    EXPECT_NEAR(meter.GetPerChannelLoudness(1), r.reference1 + 3.0, 1e-9);
    EXPECT_NEAR(meter.GetPerChannelLoudness(1), -33.0, kToleranceLu);
  }
}

TEST(PerChannelMode, WithoutChannelsReadsMinus100)
{
  AnyMeter m;
  for (const char* kind : kKinds)
  {
    SCOPED_TRACE(kind);
    m.Get(kind).Prepare(0, kRate);
    m.Get(kind).SetPerChannel(true);
    EXPECT_EQ(m.Get(kind).GetLoudness(), -100.0);
  }
}

TEST(PerChannelMode, IntegratedSilenceReadsFloorPlusThree)
{
  Planar silence(2, kRate * 2);
  AutoGainLUFSIntegrated meter;
  meter.Prepare(2, kRate);
  meter.SetPerChannel(true);
  Feed(meter, silence);
  EXPECT_EQ(meter.GetLoudness(), -67.0);
}

// Only seven per-channel states exist: with nine channels the first seven are
// measured and the rest are ignored, without reaching past the states.
TEST(PerChannelMode, ChannelsBeyondSevenAreIgnored)
{
  struct Row
  {
    int signalChannel;
    bool measured;
  };
  for (const Row& r : { Row{ 6, true }, Row{ 7, false }, Row{ 8, false } })
  {
    SCOPED_TRACE("signal on channel " + std::to_string(r.signalChannel));
    Planar signal = SineOn(9, r.signalChannel, -23.0, 2.0);
    AutoGainLUFSIntegrated meter;
    meter.Prepare(9, kRate);
    meter.SetPerChannel(true);
    Feed(meter, signal);
    if (r.measured)
    {
      EXPECT_NEAR(meter.GetLoudness(), -23.0, kToleranceLu);
    }
    else
    {
      EXPECT_EQ(meter.GetLoudness(), -67.0);
    }
  }
}

TEST(PerChannelMode, SwitchingBackRestoresTheStereoMap)
{
  Planar signal = MakeSineSequence(2, kRate, { { kSeconds, AllChannels(2, -23.0) } });
  AutoGainLUFSIntegrated meter;
  meter.Prepare(2, kRate);
  meter.SetPerChannel(true);
  meter.SetPerChannel(false);
  EXPECT_FALSE(meter.IsPerChannel());
  Feed(meter, signal);
  EXPECT_NEAR(meter.GetLoudness(), -23.0, kToleranceLu);
}

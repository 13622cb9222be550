// EBU Tech 3341 minimum requirements, with the signals generated here and the
// expected values and the +-0.1 LU tolerance of that document.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <string>

using namespace meter_test;

namespace {

constexpr int kRate = 48000;

} // namespace

struct Tech3341Case
{
  const char* name;
  int channels;
  std::vector<Segment> segments;
  double expectedLufs;
};

// Cases 1 to 6: integrated loudness of stereo (and one 5-channel) sine
// sequences at 1 kHz.
TEST(Tech3341, IntegratedLoudnessCases1To6)
{
  const std::vector<Tech3341Case> cases = {
    { "case 1: -23 dBFS 20 s", 2, { { 20.0, AllChannels(2, -23.0) } }, -23.0 },
    { "case 2: -33 dBFS 20 s", 2, { { 20.0, AllChannels(2, -33.0) } }, -33.0 },
    { "case 3: -36/-23/-36", 2,
      { { 10.0, AllChannels(2, -36.0) }, { 60.0, AllChannels(2, -23.0) }, { 10.0, AllChannels(2, -36.0) } },
      -23.0 },
    { "case 4: -72/-36/-23/-36/-72", 2,
      { { 10.0, AllChannels(2, -72.0) },
        { 10.0, AllChannels(2, -36.0) },
        { 60.0, AllChannels(2, -23.0) },
        { 10.0, AllChannels(2, -36.0) },
        { 10.0, AllChannels(2, -72.0) } },
      -23.0 },
    { "case 5: -26/-20/-26", 2,
      { { 20.0, AllChannels(2, -26.0) }, { 20.1, AllChannels(2, -20.0) }, { 20.0, AllChannels(2, -26.0) } },
      -23.0 },
    { "case 6: 5.0 L -28 R -28 C -24 Ls -30 Rs -30", 5, { { 20.0, { -28.0, -28.0, -24.0, -30.0, -30.0 } } },
      -23.0 },
  };
  for (const Tech3341Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Planar signal = MakeSineSequence(c.channels, kRate, c.segments);
    AutoGainLUFSIntegrated meter;
    meter.Prepare(c.channels, kRate);
    meter.Reset();
    Feed(meter, signal, { 512, 333, 1024 });
    EXPECT_NEAR(meter.GetLoudness(), c.expectedLufs, kToleranceLu);
  }
}

// Cases 1 and 2 read by all three meters at the end of the signal.
TEST(Tech3341, SteadySineReadsItsLevelOnEveryMeter)
{
  AnyMeter meters;
  for (const char* kind : { "momentary", "short-term", "integrated" })
    for (double level : { -23.0, -33.0 })
    {
      SCOPED_TRACE(std::string(kind) + " at " + std::to_string(level) + " dBFS");
      Planar signal = MakeSineSequence(2, kRate, { { 20.0, AllChannels(2, level) } });
      AutoGainLUFS& meter = meters.Get(kind);
      meter.Prepare(2, kRate);
      meter.Reset();
      Feed(meter, signal);
      EXPECT_NEAR(meter.GetLoudness(), level, kToleranceLu);
    }
}

// Case 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, five times: the
// short-term reading is -23.0 at every moment after the first 3 s.
// Case 12: 0.18 s at -20 dBFS and 0.22 s at -30 dBFS, 25 times: the momentary
// reading is -23.0 at every moment after the first 0.4 s.
TEST(Tech3341, WindowedReadingsStayConstantOverAlternatingTones)
{
  struct WindowCase
  {
    const char* name;
    const char* kind;
    double loudSeconds, quietSeconds;
    int repeats;
    double settleSeconds;
  };
  const WindowCase cases[] = {
    { "case 9, short-term", "short-term", 1.34, 1.66, 5, 3.0 },
    { "case 12, momentary", "momentary", 0.18, 0.22, 25, 0.4 },
  };
  AnyMeter meters;
  for (const WindowCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<Segment> segments;
    for (int r = 0; r < c.repeats; ++r)
    {
      segments.push_back({ c.loudSeconds, AllChannels(2, -20.0) });
      segments.push_back({ c.quietSeconds, AllChannels(2, -30.0) });
    }
    Planar signal = MakeSineSequence(2, kRate, segments);
    AutoGainLUFS& meter = meters.Get(c.kind);
    meter.Prepare(2, kRate);
    meter.Reset();
    const auto settleFrames = static_cast<std::size_t>(c.settleSeconds * kRate);
    int checked = 0;
    ForEachBlock(signal, { 480 }, [&](double** ptrs, int n, std::size_t end) {
      meter.Process(ptrs, n);
      if (end < settleFrames)
        return;
      ++checked;
      const double reading = meter.GetLoudness();
      if (std::fabs(reading + 23.0) > kToleranceLu)
        ADD_FAILURE() << "reading " << reading << " LUFS at " << double(end) / kRate << " s";
    });
    EXPECT_GT(checked, 100);
  }
}

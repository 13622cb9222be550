// Through the binary interface: a stereo sine with processing on and chosen
// gains comes out at or under the ceiling, as a 16x reference measures it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Vst3TestSupport.h"
#include "common/Programme.h"
#include "support/Reference.h"
#include "support/TruePeakMeter.h"

using namespace tqtest;

TEST(Vst3TruePeak, StereoSineWithProcessingOnStaysUnderTheCeiling)
{
  struct Case
  {
    double rate;
    bool is64;
    double thrustGain, limiterGain, ceilingDb;
  } cases[] = {{48000.0, false, 1.5, 4.0, -1.0}, {44100.0, true, 2.0, 8.0, -3.0}, {96000.0, false, 1.0, 3.0, -0.1}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << (c.is64 ? "64" : "32") << "-bit, gains " << c.thrustGain
                                    << " and " << c.limiterGain << ", ceiling " << c.ceilingDb << " dB");
    Session s;
    ASSERT_TRUE(s.Start(2, c.rate, 512, c.is64));
    ASSERT_EQ(s.plug->LoadState(StateWithGains(s.plug->SaveState(), c.thrustGain, c.limiterGain)), kResultOk);
    ASSERT_EQ(Flush(s.Proc(), kCeilingId, s.Ctrl()->plainParamToNormalized(kCeilingId, c.ceilingDb)), kResultOk);

    AudioBlock block(2, 2, 512, c.is64);
    std::vector<double> out[2];
    long t = 0;
    const int blocks = static_cast<int>(c.rate * 1.5) / 512;
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < 512; ++i, ++t)
      {
        block.SetInput(0, i, Sine(t, c.rate));
        block.SetInput(1, i, 0.8 * Sine(t + 17, c.rate));
      }
      ASSERT_EQ(s.Proc()->process(&block.Data(512)), kResultOk);
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
          out[ch].push_back(block.Output(ch, i));
    }
    // After the look-ahead has filled and the first attack has settled.
    const size_t settled = static_cast<size_t>(c.rate * 0.1);
    for (int ch = 0; ch < 2; ++ch)
    {
      const double peakDb = 20.0 * std::log10(ReferenceTruePeak(out[ch], 16, 64, settled));
      EXPECT_LE(peakDb, c.ceilingDb + 0.1) << "channel " << ch;
      EXPECT_GT(peakDb, c.ceilingDb - 1.0) << "channel " << ch << ": the gains drive the limiter";
    }
  }
}

// The formats a host may open with, the one the plug-in's format cache starts
// from (44.1 kHz, 512 frames, stereo) first: each gets the 10 ms look-ahead,
// reports it as latency, and keeps programme driven 12 dB into the limiter at
// or under the ceiling as a BS.1770-4 meter (libebur128) reads the output. A
// 16x reference may read up to the 4x detector's under-read above it: measured
// here, up to 0.89 dB at 44.1 kHz and 0.42 dB at 48 kHz.
TEST(Vst3TruePeak, ProgrammeDrivenIntoTheLimiterStaysUnderTheCeilingInEveryFormat)
{
  struct Case
  {
    const char* name;
    double rate;
    int channels;
    std::vector<int> blocks; // repeated until the programme ends
  };
  const Case cases[] = {{"44.1 kHz, 512, stereo", 44100.0, 2, {512}},
                        {"48 kHz, 512, stereo", 48000.0, 2, {512}},
                        {"96 kHz, 1024, stereo", 96000.0, 2, {1024}},
                        {"44.1 kHz, 512, mono", 44100.0, 1, {512}},
                        {"48 kHz, odd blocks, stereo", 48000.0, 2, {1, 333, 1024, 7, 480, 1000}}};
  const double ceilingDb = -1.0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const int maxBlock = *std::max_element(c.blocks.begin(), c.blocks.end());
    Session s;
    ASSERT_TRUE(s.Start(c.channels, c.rate, maxBlock, false));
    EXPECT_EQ(s.Proc()->getLatencySamples(), static_cast<uint32>(c.rate) / 100) << "the look-ahead is on and reported";
    ASSERT_EQ(s.plug->LoadState(StateWithGains(s.plug->SaveState(), 1.0, DbToGain(12.0))), kResultOk);
    ASSERT_EQ(Flush(s.Proc(), kCeilingId, s.Ctrl()->plainParamToNormalized(kCeilingId, ceilingDb)), kResultOk);

    const Programme programme = MakeProgramme(c.rate, 3.0, -1.0, c.channels == 2, 7);
    const size_t frames = programme.left.size();
    std::vector<std::vector<double>> out(static_cast<size_t>(c.channels));
    AudioBlock block(c.channels, c.channels, maxBlock, false);
    for (size_t done = 0, b = 0; done < frames; ++b)
    {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(c.blocks[b % c.blocks.size()]), frames - done));
      for (int i = 0; i < n; ++i)
      {
        block.SetInput(0, i, programme.left[done + static_cast<size_t>(i)]);
        if (c.channels == 2)
          block.SetInput(1, i, programme.right[done + static_cast<size_t>(i)]);
      }
      ASSERT_EQ(s.Proc()->process(&block.Data(n)), kResultOk);
      for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < n; ++i)
          out[static_cast<size_t>(ch)].push_back(block.Output(ch, i));
      done += static_cast<size_t>(n);
    }
    for (int ch = 0; ch < c.channels; ++ch)
    {
      const double meterDb = 20.0 * std::log10(LibEbur128TruePeak(out[static_cast<size_t>(ch)], c.rate));
      const double referenceDb = 20.0 * std::log10(ReferenceTruePeak(out[static_cast<size_t>(ch)], 16, 64));
      EXPECT_LE(meterDb, ceilingDb + 0.05) << "channel " << ch << " by libebur128";
      EXPECT_LE(referenceDb, ceilingDb + 1.0) << "channel " << ch << " by a 16x reference";
      EXPECT_GT(meterDb, ceilingDb - 1.0) << "channel " << ch << ": the gains drive the limiter";
      std::printf("[ measured ] %s, channel %d: true peak %.2f dBTP (libebur128), %.2f dB (16x), ceiling %.1f dB\n", c.name,
                  ch, meterDb, referenceDb, ceilingDb);
    }
  }
}

// The offline host's true-peak meter against the 16x reference on signals
// whose peaks lie between samples, at the rates it interpolates by 8 and by 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "TruePeak.h"
#include "common/Programme.h"
#include "support/Reference.h"

using tq::offline::TruePeakMeter;

namespace
{
// Raised-cosine fades of 50 ms: a cut-off signal rings like any step, and the
// reference leaves out the ends where its kernel would reach past the signal.
void Fade(std::vector<double>& x, int rate)
{
  const size_t n = static_cast<size_t>(rate / 20);
  for (size_t i = 0; i < n; ++i)
  {
    const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    x[i] *= gain;
    x[x.size() - 1 - i] *= gain;
  }
}

std::vector<double> Sine(int rate, double cyclesPerSample, double phase)
{
  std::vector<double> x(static_cast<size_t>(rate));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = 0.5 * std::sin(2.0 * std::numbers::pi * cyclesPerSample * static_cast<double>(i) + phase);
  Fade(x, rate);
  return x;
}

// Programme material driven into a hard clip: flat tops whose band-limited
// shape overshoots between samples, with energy up to the top of the band.
std::vector<double> Clipped(int rate, double drive, double clip, unsigned seed)
{
  const Programme p = MakeProgramme(rate, 3.0, -8.0, false, seed);
  std::vector<double> x = p.left;
  for (double& v : x)
    v = std::clamp(v * drive, -clip, clip);
  Fade(x, rate);
  return x;
}

// A square wave of `half` samples per half period.
std::vector<double> Square(int rate, int half)
{
  std::vector<double> x(static_cast<size_t>(rate));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = (i / static_cast<size_t>(half)) % 2 ? 0.5 : -0.5;
  Fade(x, rate);
  return x;
}

double MeterDb(const std::vector<double>& x, int rate, size_t block)
{
  TruePeakMeter meter(1, rate);
  for (size_t i = 0; i < x.size(); i += block)
    meter.Add(x.data() + i, static_cast<int64_t>(std::min(block, x.size() - i)));
  return 20.0 * std::log10(meter.PeakLinear());
}
} // namespace

TEST(OfflineTruePeak, ReadsWhatTheReferenceReadsBetweenSamples)
{
  for (const int rate : {44100, 48000, 96000})
  {
    struct Case
    {
      std::string name;
      std::vector<double> signal;
    };
    std::vector<Case> cases;
    for (const double cycles : {0.125, 0.25, 0.3, 0.35, 0.4})
      for (const double phase : {0.3, std::numbers::pi / 4})
        cases.push_back({"sine of " + std::to_string(cycles) + " cycles a sample, phase " + std::to_string(phase),
                         Sine(rate, cycles, phase)});
    cases.push_back({"clipped programme", Clipped(rate, 2.0, 0.5, 7)});
    cases.push_back({"hard-clipped programme", Clipped(rate, 4.0, 0.4, 9)});
    cases.push_back({"square, 4 samples a half period", Square(rate, 4)});
    cases.push_back({"square, 3 samples a half period", Square(rate, 3)});
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.name);
      const double referenceDb = 20.0 * std::log10(ReferenceTruePeak(c.signal, 16, 64));
      const double meterDb = MeterDb(c.signal, rate, 512);
      // Never below the reference by more than 0.05 dB; nor far above it.
      EXPECT_GE(meterDb, referenceDb - 0.05) << "reference " << referenceDb << " dBTP";
      EXPECT_LE(meterDb, referenceDb + 0.1) << "reference " << referenceDb << " dBTP";
    }
  }
}

TEST(OfflineTruePeak, BlocksOfAnySizeReadTheSame)
{
  const std::vector<double> x = Clipped(44100, 3.0, 0.45, 11);
  const double whole = MeterDb(x, 44100, x.size());
  for (const size_t block : {1, 7, 95, 96, 97, 512, 4096})
    EXPECT_NEAR(MeterDb(x, 44100, block), whole, 1e-6) << "blocks of " << block;
}

TEST(OfflineTruePeak, TheLoudestChannelCountsAndSilenceReadsZero)
{
  const std::vector<double> loud = Sine(48000, 0.25, std::numbers::pi / 4);
  std::vector<double> interleaved;
  for (const double v : loud)
  {
    interleaved.push_back(0.5 * v);
    interleaved.push_back(v);
  }
  TruePeakMeter stereo(2, 48000);
  stereo.Add(interleaved.data(), static_cast<int64_t>(loud.size()));
  EXPECT_NEAR(20.0 * std::log10(stereo.PeakLinear()), 20.0 * std::log10(ReferenceTruePeak(loud, 16, 64)), 0.05);
  TruePeakMeter silent(1, 48000);
  const std::vector<double> zeros(1000, 0.0);
  silent.Add(zeros.data(), 1000);
  EXPECT_EQ(silent.PeakLinear(), 0.0);
}

// The mappings (bilinear transform with pre-warping, band transformations)
// against the warped textbook responses, BuildCascade's stage layout and
// normalisation, and a designed cascade running samples.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "AnalogReference.h"
#include "dsp/filters/AnalogPrototypes.h"
#include "dsp/filters/CascadeFilter.h"
#include "dsp/filters/LayoutMappings.h"

namespace {

using analog_reference::Chebyshev;
using analog_reference::Complex;
using analog_reference::Db;
using analog_reference::MatchError;
using analog_reference::ToVector;
using DspOld::Cascade;
using DspOld::DesignSpec;
using std::numbers::pi;

// Each prototype is paired with a root space of 16 entries so its design has storage; the digital
// layout gets 32 because a band mapping turns every analog root into two digital roots
// (DigitalListsTooSmallAreRefused shows the capacity must cover that count).
template <class Prototype>
struct Analog : Prototype, DspOld::PoleZeroLayoutSpace<16> {};
using Digital = DspOld::PoleZeroLayoutSpace<32>;
using Stages = DspOld::CascadeSpace<16>;

// A prototype designed for a request, mapped to the digital plane and built into
// a cascade: the chain every mapping test starts from.
template <class Prototype, class Mapping>
struct MappedDesign {
  Analog<Prototype> analog;
  Digital digital;
  Stages cascade;
  // The mapping is kept as a member so band tests can read the edges it chose through GetLowerW
  // and GetUpperW after Build.
  Mapping mapping;

  ::testing::AssertionResult Build(const DesignSpec& request) {
    // Each step feeds the next, so the first refusal ends the build and the message names the
    // stage that refused; the members keep whatever they reached, which RefusesRootsThatOverflowed
    // reads back through cascade.GetNumStages.
    if (!analog.Design(request)) return ::testing::AssertionFailure() << "the prototype refused the request";
    if (!mapping.MapLayout(request, digital, analog)) return ::testing::AssertionFailure() << "the mapping refused it";
    if (!digital.BuildCascade(cascade)) return ::testing::AssertionFailure() << "no cascade could be built";
    return ::testing::AssertionSuccess();
  }
};

// Only order, cut-off and rate are set and the rest keep their DesignSpec defaults; band tests
// reuse it with a zero cut-off and then add centre and width.
DesignSpec LowPassSpec(int order, double cutoffHz, double sampleRate) {
  DesignSpec request;
  request.order = order;
  request.cutoffHz = cutoffHz;
  request.sampleRate = sampleRate;
  return request;
}

// w is in radians per sample, 0 to pi, as the callers build it from 2 pi f / fs.
double Magnitude(const Cascade& cascade, double w) { return std::abs(cascade.Response(w)); }

struct WarpCase {
  int order;
  double cutoffHz;
  double sampleRate;
};
// Orders 1 to 8 cover both the odd case with a first-order stage and the all-biquad case, and the
// cut-offs run from 100 Hz up to 18000 Hz of 48000, where warping is strongest.
const WarpCase kWarpCases[] = {{1, 1000.0, 48000.0}, {2, 100.0, 44100.0},   {3, 5000.0, 48000.0},
                               {4, 1000.0, 48000.0}, {5, 18000.0, 48000.0}, {8, 300.0, 96000.0}};

std::string Name(const WarpCase& c) {
  return "order " + std::to_string(c.order) + ", " + std::to_string(c.cutoffHz) + " Hz at " +
         std::to_string(c.sampleRate);
}

// Bilinear with pre-warping: |H(e^jw)|^2 = 1 / (1 + (tan(w/2) / tan(pi fc / fs))^2n).
TEST(LowPassMapping, ButterworthFollowsTheWarpedResponse) {
  for (const WarpCase& c : kWarpCases) {
    SCOPED_TRACE(Name(c));
    const DesignSpec request = LowPassSpec(c.order, c.cutoffHz, c.sampleRate);
    MappedDesign<DspOld::ButterworthLowPassPrototype, DspOld::LowPassMapping> design;
    ASSERT_TRUE(design.Build(request));
    const auto& [digital, cascade] = std::tie(design.digital, design.cascade);
    // Odd orders add one first-order stage, so order 5 gives (5 + 1) / 2 = 3 stages and order 4
    // gives 2.
    EXPECT_EQ(cascade.GetNumStages(), (c.order + 1) / 2);
    // t is the pre-warped cut-off, so 1000 Hz at 48000 Hz gives tan(0.06545), about 0.0655.
    const double t = std::tan(pi * c.cutoffHz / c.sampleRate);
    // The loop stops short of pi, where tan(w / 2) grows without bound.
    for (double w = 0.0; w < pi; w += 0.05) {
      const double ratio = std::tan(w / 2.0) / t;
      EXPECT_NEAR(Magnitude(cascade, w), 1.0 / std::sqrt(1.0 + std::pow(ratio, 2 * c.order)), 1e-9)
          << "w " << w;
    }
    // At w = 2 pi fc / fs, tan(w / 2) equals t and the ratio is 1, so |H|^2 = 1/2 (-3.0103 dB) for
    // every order; this is where pre-warping shows up, since the half-power point lands exactly on
    // the requested frequency.
    const double cutoffW = 2.0 * pi * c.cutoffHz / c.sampleRate;
    EXPECT_NEAR(Db(Magnitude(cascade, cutoffW)), -3.0103, 1e-4);
    // The low-pass layout is normalised at DC, so the gain there is 1 to rounding.
    EXPECT_NEAR(Magnitude(cascade, 0.0), 1.0, 1e-12);
    // The analog low-pass has all its zeros at infinity, and the bilinear transform sends infinity
    // to z = -1, so every digital zero is exactly -1; poles inside the unit circle keep the
    // cascade stable.
    for (int i = 0; i < c.order; ++i) {
      EXPECT_LT(std::abs(digital.GetPoles().values[i]), 1.0);
      EXPECT_EQ(digital.GetZeros().values[i], Complex(-1.0, 0.0));
    }
  }
}

TEST(HighPassMapping, ButterworthFollowsTheWarpedResponse) {
  for (const WarpCase& c : kWarpCases) {
    SCOPED_TRACE(Name(c));
    const DesignSpec request = LowPassSpec(c.order, c.cutoffHz, c.sampleRate);
    MappedDesign<DspOld::ButterworthLowPassPrototype, DspOld::HighPassMapping> design;
    ASSERT_TRUE(design.Build(request));
    const auto& [digital, cascade] = std::tie(design.digital, design.cascade);
    // The high-pass layout is normalised at Nyquist instead of DC.
    EXPECT_EQ(digital.GetNormalW(), pi);
    const double t = std::tan(pi * c.cutoffHz / c.sampleRate);
    // The loop starts at 0.05 because at w = 0 tan(w / 2) is zero and the ratio below would divide
    // by it.
    for (double w = 0.05; w <= pi; w += 0.05) {
      // The low-pass to high-pass substitution inverts the warped ratio, so the same Butterworth
      // formula applies with t / tan(w / 2).
      const double ratio = t / std::tan(w / 2.0);
      EXPECT_NEAR(Magnitude(cascade, w), 1.0 / std::sqrt(1.0 + std::pow(ratio, 2 * c.order)), 1e-9)
          << "w " << w;
    }
    EXPECT_NEAR(Magnitude(cascade, pi), 1.0, 1e-12);
    for (int i = 0; i < c.order; ++i) {
      // Zeros at infinity become zeros at z = +1 here, placing the transmission zero at DC.
      EXPECT_EQ(digital.GetZeros().values[i], Complex(1.0, 0.0));
    }
    // Zero pairs at +1 give 1 - 2z^-1 + z^-2 (scaled in stage 0 only).
    for (int s = 1; s < cascade.GetNumStages(); ++s) {
      const Cascade::Stage& stage = cascade.GetStages()[s];
      EXPECT_EQ(stage.B0, 1.0);
      EXPECT_EQ(stage.B1, -2.0);
      EXPECT_EQ(stage.B2, 1.0);
    }
  }
}

TEST(LowPassMapping, ChebyshevIRipplesWithinThePassBand) {
  for (int n : {2, 3, 6}) {
    SCOPED_TRACE("order " + std::to_string(n));
    DesignSpec request = LowPassSpec(n, 2000.0, 48000.0);
    request.rippleDb = 0.5;
    MappedDesign<DspOld::ChebyshevILowPassPrototype, DspOld::LowPassMapping> design;
    ASSERT_TRUE(design.Build(request));
    const auto& [digital, cascade] = std::tie(design.digital, design.cascade);
    // eps^2 = 10^(rippleDb / 10) - 1; for 0.5 dB that is 10^0.05 - 1, about 0.122.
    const double eps2 = std::pow(10.0, 0.05) - 1.0;
    const double t = std::tan(pi * 2000.0 / 48000.0);
    // The step of 0.01 is finer than in the Butterworth tests so the passband ripples are sampled
    // densely.
    for (double w = 0.0; w < pi; w += 0.01) {
      const double ch = Chebyshev(n, std::tan(w / 2.0) / t);
      EXPECT_NEAR(Magnitude(cascade, w), 1.0 / std::sqrt(1.0 + eps2 * ch * ch), 1e-9) << "w " << w;
    }
  }
}

// Band transformations after the bilinear one, in warped frequencies
// v = tan(w/2), v1 and v2 the warped edges:
//   band-pass  W = (v^2 - v1 v2) / (v (v2 - v1)),  |H|^2 = 1 / (1 + W^2n)
//   band-stop  |H|^2 = 1 / (1 + W^-2n)
struct BandCase {
  int order;
  double centerHz;
  // The width is a fraction of the sample rate: the edges sit pi * bandWidth radians either side
  // of the centre, so 0.02 at 48000 Hz spans 960 Hz.
  double bandWidth;
  double sampleRate;
};
const BandCase kBandCases[] = {{1, 1000.0, 0.02, 48000.0},
                               {2, 1000.0, 0.02, 48000.0},
                               {3, 8000.0, 0.1, 44100.0},
                               {4, 15000.0, 0.05, 48000.0}};

DesignSpec BandSpec(const BandCase& c) {
  // The cut-off is left at 0 because band mappings take their edges from centre and width.
  DesignSpec request = LowPassSpec(c.order, 0.0, c.sampleRate);
  request.centerHz = c.centerHz;
  request.bandWidth = c.bandWidth;
  return request;
}

// At v = v1 the variable is -1, at v = v2 it is +1, and at v^2 = v1 v2 it is 0; callers raise it
// to an even power, so the sign does not matter.
double WarpedBandVariable(double w, double w1, double w2) {
  const double v = std::tan(w / 2.0);
  const double v1 = std::tan(w1 / 2.0);
  const double v2 = std::tan(w2 / 2.0);
  return (v * v - v1 * v2) / (v * (v2 - v1));
}

TEST(BandPassMapping, ButterworthFollowsTheBandTransformation) {
  for (const BandCase& c : kBandCases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", centre " + std::to_string(c.centerHz));
    MappedDesign<DspOld::ButterworthLowPassPrototype, DspOld::BandPassMapping> design;
    ASSERT_TRUE(design.Build(BandSpec(c)));
    const auto& [digital, cascade, mapping] = std::tie(design.digital, design.cascade, design.mapping);
    // With these cases both edges stay inside 0 to pi, so the mapping's unclamped edges centre ±
    // pi * bandWidth are compared exactly.
    const double w1 = 2.0 * pi * c.centerHz / c.sampleRate - pi * c.bandWidth;
    const double w2 = w1 + 2.0 * pi * c.bandWidth;
    EXPECT_DOUBLE_EQ(mapping.GetLowerW(), w1);
    EXPECT_DOUBLE_EQ(mapping.GetUpperW(), w2);
    // Each analog pole becomes two digital poles, giving order conjugate pairs and therefore order
    // biquad stages.
    EXPECT_EQ(digital.GetPoles().count, 2 * c.order);
    EXPECT_EQ(cascade.GetNumStages(), c.order);
    // w = 0 is skipped because v = 0 divides in WarpedBandVariable.
    for (double w = 0.01; w < pi; w += 0.01) {
      const double bw = WarpedBandVariable(w, w1, w2);
      EXPECT_NEAR(Magnitude(cascade, w), 1.0 / std::sqrt(1.0 + std::pow(bw, 2 * c.order)), 1e-8)
          << "w " << w;
    }
    EXPECT_NEAR(Db(Magnitude(cascade, w1)), -3.0103, 1e-4);
    EXPECT_NEAR(Db(Magnitude(cascade, w2)), -3.0103, 1e-4);
    // The centre is the geometric mean of the warped edges mapped back to a frequency, not the
    // arithmetic middle of w1 and w2; the band-pass is normalised to gain 1 there.
    const double centre = 2.0 * std::atan(std::sqrt(std::tan(w1 / 2.0) * std::tan(w2 / 2.0)));
    EXPECT_DOUBLE_EQ(digital.GetNormalW(), centre);
    EXPECT_NEAR(Magnitude(cascade, centre), 1.0, 1e-12);
  }
}

TEST(BandStopMapping, ButterworthFollowsTheBandTransformation) {
  for (const BandCase& c : kBandCases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", centre " + std::to_string(c.centerHz));
    MappedDesign<DspOld::ButterworthLowPassPrototype, DspOld::BandStopMapping> design;
    ASSERT_TRUE(design.Build(BandSpec(c)));
    const auto& [digital, cascade, mapping] = std::tie(design.digital, design.cascade, design.mapping);
    // The band-stop edges are read from the mapping rather than recomputed, so this test follows
    // whatever edges it stored.
    const double w1 = mapping.GetLowerW();
    const double w2 = mapping.GetUpperW();
    for (double w = 0.01; w < pi; w += 0.01) {
      const double bw = WarpedBandVariable(w, w1, w2);
      // The band-stop response inverts the band variable, so the exponent is -2n: gain near 1 far
      // from the band and 0 at its centre.
      EXPECT_NEAR(Magnitude(cascade, w), 1.0 / std::sqrt(1.0 + std::pow(bw, -2 * c.order)), 1e-8)
          << "w " << w;
    }
    EXPECT_NEAR(Db(Magnitude(cascade, w1)), -3.0103, 1e-4);
    // The notch: zeros on the unit circle at the warped centre.
    const double centre = 2.0 * std::atan(std::sqrt(std::tan(w1 / 2.0) * std::tan(w2 / 2.0)));
    // At the warped centre the band variable is 0, so W^-2n is infinite and the magnitude falls to
    // essentially zero.
    EXPECT_LT(Magnitude(cascade, centre), 1e-6);
  }
}

TEST(BandPassMapping, ButterworthOrderTwoHasTwoPolePairsAndZerosAtPlusMinusOne) {
  DesignSpec request = LowPassSpec(2, 0.0, 48000.0);
  request.centerHz = 3000.0;
  request.bandWidth = 0.05;
  Analog<DspOld::ButterworthLowPassPrototype> analog;
  Digital digital;
  ASSERT_TRUE(analog.Design(request));
  ASSERT_TRUE(DspOld::BandPassMapping().MapLayout(request, digital, analog));
  const DspOld::RootList& poles = digital.GetPoles();
  ASSERT_EQ(poles.count, 4);
  for (int i = 0; i < 4; ++i) {
    // Every band-pass pole must be complex (imaginary part above 1e-3); none may fall on the real
    // axis.
    EXPECT_GT(std::fabs(poles.values[i].imag()), 1e-3);
    int conjugates = 0;
    for (int j = 0; j < 4; ++j) {
      // The four poles must be distinct, and each must have exactly one partner within 1e-12 of
      // its conjugate.
      EXPECT_TRUE(i == j || std::abs(poles.values[i] - poles.values[j]) > 1e-6);
      conjugates += std::abs(std::conj(poles.values[i]) - poles.values[j]) < 1e-12;
    }
    EXPECT_EQ(conjugates, 1);
  }
  // The low-pass zeros at infinity split into Nyquist and DC, and the list alternates -1, +1 for
  // each analog zero.
  const Complex expectedZeros[] = {{-1.0, 0.0}, {1.0, 0.0}, {-1.0, 0.0}, {1.0, 0.0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(digital.GetZeros().values[i], expectedZeros[i]) << "zero " << i;
  }
}

TEST(BandMappings, NormalFrequencyOfTheBandStopAndTheShelfBandPass) {
  struct Case {
    double centreRatio;
    double expected;
  };
  // The expected values are pi for centres below a quarter of the rate (0.1, 0.2499) and 0 for a
  // quarter or above (0.25, 0.4); the band-stop and the shelf band-pass follow the same rule.
  const Case cases[] = {{0.25, 0.0}, {0.2499, pi}, {0.1, pi}, {0.4, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("centre / rate " + std::to_string(c.centreRatio));
    DesignSpec request = LowPassSpec(2, 0.0, 10000.0);
    request.centerHz = c.centreRatio * 10000.0;
    request.bandWidth = 0.01;
    request.gainDb = 6.0;
    Analog<DspOld::ButterworthLowPassPrototype> lowPass;
    Analog<DspOld::ButterworthLowShelfPrototype> shelf;
    // Both prototypes come from the same request; gainDb is set so the shelf has a level to
    // design.
    ASSERT_TRUE(lowPass.Design(request) && shelf.Design(request));
    Digital digital;
    DspOld::BandStopMapping stop;
    ASSERT_TRUE(stop.MapLayout(request, digital, lowPass));
    EXPECT_EQ(digital.GetNormalW(), c.expected);
    DspOld::BandPassMapping pass;
    // The same digital layout is reused, and MapLayout overwrites the band-stop result with the
    // shelf band-pass one.
    ASSERT_TRUE(pass.MapLayout(request, digital, shelf));
    EXPECT_EQ(digital.GetNormalW(), c.expected);
  }
}

TEST(BandMappings, EdgesAreClampedInsideZeroToNyquist) {
  struct Case {
    const char* name;
    double centerHz;
    double bandWidth;
    double lower;
    double upper;
  };
  const double rate = 48000.0;
  // Clamped edges become 1e-8 below and 3.141592643589793, which is pi - 1e-8, above; the edge
  // that does not overflow keeps its unclamped value centre ± pi * bandWidth.
  const Case cases[] = {
      {"lower edge below zero", 1000.0, 0.1, 1e-8, 2.0 * pi * 1000.0 / rate + pi * 0.1},
      {"upper edge beyond Nyquist", 23000.0, 0.1, 2.0 * pi * 23000.0 / rate - pi * 0.1,
       3.141592643589793},
      {"both", 12000.0, 2.0, 1e-8, 3.141592643589793},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignSpec request = LowPassSpec(2, 0.0, rate);
    request.centerHz = c.centerHz;
    request.bandWidth = c.bandWidth;
    Analog<DspOld::ButterworthLowPassPrototype> analog;
    ASSERT_TRUE(analog.Design(request));
    Digital digital;
    DspOld::BandPassMapping mapping;
    ASSERT_TRUE(mapping.MapLayout(request, digital, analog));
    EXPECT_DOUBLE_EQ(mapping.GetLowerW(), c.lower);
    EXPECT_DOUBLE_EQ(mapping.GetUpperW(), c.upper);
    // Even with clamped edges, every mapped pole stays inside the unit circle.
    for (int i = 0; i < digital.GetPoles().count; ++i) {
      EXPECT_LT(std::abs(digital.GetPoles().values[i]), 1.0);
    }
  }
}

TEST(BandStopMapping, InfiniteZerosMatchTheMappedZerosAtInfinity) {
  for (int order : {1, 3, 4}) {
    SCOPED_TRACE("order " + std::to_string(order));
    DesignSpec request = LowPassSpec(order, 0.0, 48000.0);
    request.centerHz = 5000.0;
    request.bandWidth = 0.03;
    Analog<DspOld::ButterworthLowPassPrototype> analog;
    ASSERT_TRUE(analog.Design(request));
    Digital mapped;
    Digital infinite;
    DspOld::BandStopMapping mapping;
    ASSERT_TRUE(mapping.MapLayout(request, mapped, analog));
    // MapInfiniteZeros uses the edges stored by the preceding MapLayout, so it must run after it.
    ASSERT_TRUE(mapping.MapInfiniteZeros(request, infinite));
    ASSERT_EQ(infinite.GetZeros().count, 2 * order);
    // With a = cos((w2 + w1) / 2) / cos((w2 - w1) / 2), each analog zero at infinity maps to the
    // unit-circle pair a ± j sqrt(1 - a^2), which is the notch; the list alternates the upper
    // value first and then the lower.
    const double a = std::cos((mapping.GetUpperW() + mapping.GetLowerW()) / 2.0) /
                     std::cos((mapping.GetUpperW() - mapping.GetLowerW()) / 2.0);
    for (int k = 0; k < 2 * order; ++k) {
      // The two routes must agree bit for bit, and they must also match the closed form to within
      // 1e-14.
      EXPECT_EQ(infinite.GetZeros().values[k], mapped.GetZeros().values[k]) << "zero " << k;
      const Complex expected(a, (k % 2 ? -1.0 : 1.0) * std::sqrt(1.0 - a * a));
      EXPECT_NEAR(std::abs(infinite.GetZeros().values[k] - expected), 0.0, 1e-14) << "zero " << k;
    }
  }
}

TEST(Mappings, InvalidRequestsLeaveAPassThroughLayout) {
  struct Case {
    const char* name;
    double sampleRate;
    double cutoffHz;
    double centerHz;
    double bandWidth;
  };
  // Each case is invalid for all four mappings: low-pass and high-pass fail on rate or cut-off,
  // and the band mappings on rate, a centre beyond Nyquist or a non-positive width.
  const Case cases[] = {
      {"zero rate", 0.0, 1000.0, 1000.0, 0.1},
      {"NaN rate", NAN, 1000.0, 1000.0, 0.1},
      {"cut-off at Nyquist, band crossed", 48000.0, 24000.0, 30000.0, 0.01},
      {"zero cut-off, zero band width", 48000.0, 0.0, 1000.0, 0.0},
      {"negative cut-off, negative band width", 48000.0, -10.0, 1000.0, -0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignSpec request = LowPassSpec(3, c.cutoffHz, c.sampleRate);
    request.centerHz = c.centerHz;
    request.bandWidth = c.bandWidth;
    Analog<DspOld::ButterworthLowPassPrototype> analog;
    // The prototype accepts these requests; the refusals come from the mappings.
    ASSERT_TRUE(analog.Design(request));
    Digital digital;
    DspOld::BandPassMapping bandPass;
    DspOld::BandStopMapping bandStop;
    // All four write into the same layout, so the checks below show the state left after the last
    // refusal: no roots and a normal gain of 1, which is a pass-through.
    const bool results[] = {DspOld::LowPassMapping().MapLayout(request, digital, analog),
                            DspOld::HighPassMapping().MapLayout(request, digital, analog),
                            bandPass.MapLayout(request, digital, analog),
                            bandStop.MapLayout(request, digital, analog)};
    for (bool result : results) {
      EXPECT_FALSE(result);
    }
    EXPECT_EQ(digital.GetPoles().count, 0);
    EXPECT_EQ(digital.GetZeros().count, 0);
    EXPECT_EQ(digital.GetNormalGain(), 1.0);
  }
}

TEST(Mappings, DigitalListsTooSmallAreRefused) {
  const DesignSpec request = [] {
    DesignSpec s = LowPassSpec(4, 1000.0, 48000.0);
    s.centerHz = 1000.0;
    s.bandWidth = 0.01;
    return s;
  }();
  Analog<DspOld::ButterworthLowPassPrototype> analog;
  ASSERT_TRUE(analog.Design(request));
  // An order-4 low-pass needs exactly 4 roots, so a capacity of 4 fits and 3 is refused; a band
  // mapping needs 8, so 7 is refused and no poles are left behind.
  DspOld::PoleZeroLayoutSpace<4> fitsLowPass;
  DspOld::PoleZeroLayoutSpace<7> tooSmallForBands;
  EXPECT_TRUE(DspOld::LowPassMapping().MapLayout(request, fitsLowPass, analog));
  DspOld::PoleZeroLayoutSpace<3> tooSmall;
  EXPECT_FALSE(DspOld::LowPassMapping().MapLayout(request, tooSmall, analog));
  DspOld::BandPassMapping bandPass;
  EXPECT_FALSE(bandPass.MapLayout(request, tooSmallForBands, analog));
  EXPECT_EQ(tooSmallForBands.GetPoles().count, 0);
  DspOld::BandStopMapping bandStop;
  EXPECT_FALSE(bandStop.MapInfiniteZeros(request, tooSmallForBands));  // no edges stored yet
}

// ---- BuildCascade -----------------------------------------------------------------------

struct ListedLayout : DspOld::PoleZeroLayoutSpace<8> {
  // Fills the root lists directly, bypassing any prototype, so BuildCascade can be fed exact
  // poles, zeros, normal frequency and gain; the lists hold at most 8 entries.
  void Set(std::initializer_list<Complex> poles, std::initializer_list<Complex> zeros,
           double normalW = 0.0, double normalGain = 1.0) {
    GetPoles().count = 0;
    for (Complex p : poles) {
      GetPoles().values[GetPoles().count++] = p;
    }
    GetZeros().count = 0;
    for (Complex z : zeros) {
      GetZeros().values[GetZeros().count++] = z;
    }
    SetNormal(normalW, normalGain);
  }
};

TEST(BuildCascade, ButterworthOrderOneIsOneFirstOrderStage) {
  const DesignSpec request = LowPassSpec(1, 1000.0, 48000.0);
  MappedDesign<DspOld::ButterworthLowPassPrototype, DspOld::LowPassMapping> design;
  ASSERT_TRUE(design.Build(request));
  const auto& [digital, cascade] = std::tie(design.digital, design.cascade);
  ASSERT_EQ(cascade.GetNumStages(), 1);
  const Cascade::Stage& s = cascade.GetStages()[0];
  const double t = std::tan(pi * 1000.0 / 48000.0);
  // s = -1 maps to (1 - t) / (1 + t).
  EXPECT_NEAR(s.A1, (1.0 - t) / (1.0 + t), 1e-15);
  EXPECT_EQ(s.A2, 0.0);
  // For order 1 the numerator comes from the zero at -1, so B0 and B1 share the normalising scale.
  EXPECT_EQ(s.B0, s.B1);  // 1 + z^-1, scaled
  EXPECT_EQ(s.B2, 0.0);
  EXPECT_NEAR(std::abs(cascade.Response(0.0)), 1.0, 1e-15);
}

TEST(BuildCascade, ConjugatePairsFillStagesFromTheTop) {
  const DesignSpec request = LowPassSpec(4, 1000.0, 48000.0);
  MappedDesign<DspOld::ButterworthLowPassPrototype, DspOld::LowPassMapping> design;
  ASSERT_TRUE(design.Build(request));
  const auto& [digital, cascade] = std::tie(design.digital, design.cascade);
  ASSERT_EQ(cascade.GetNumStages(), 2);
  // Analog poles 0 and 1 have positive imaginary parts (the upper half).
  const Complex first = digital.GetPoles().values[0];
  const Complex second = digital.GetPoles().values[1];
  ASSERT_GT(first.imag(), 0.0);
  ASSERT_GT(second.imag(), 0.0);
  // A1 and A2 are the negated denominator terms: a conjugate pair p gives 1 - 2 Re(p) z^-1 + |p|^2
  // z^-2, stored as A1 = 2 Re(p) and A2 = -|p|^2. The first upper-half pole goes into the last
  // stage and the second into stage 0.
  EXPECT_NEAR(cascade.GetStages()[1].A1, 2.0 * first.real(), 1e-15);
  EXPECT_NEAR(cascade.GetStages()[1].A2, -std::norm(first), 1e-15);
  EXPECT_NEAR(cascade.GetStages()[0].A1, 2.0 * second.real(), 1e-15);
  EXPECT_NEAR(cascade.GetStages()[0].A2, -std::norm(second), 1e-15);
  EXPECT_NEAR(Db(std::abs(cascade.Response(2.0 * pi * 1000.0 / 48000.0))), -3.0103, 1e-4);
}

TEST(BuildCascade, RealRootsPairUpAndALeftoverStaysInStageZero) {
  ListedLayout layout;
  Stages cascade;
  layout.Set({{0.5, 0.0}, {0.25, 0.0}, {-0.4, 0.0}}, {{-1.0, 0.0}, {-1.0, 0.0}, {0.5, 0.0}});
  ASSERT_TRUE(layout.BuildCascade(cascade));
  // The two real poles 0.5 and 0.25 share one stage, and -0.4 is left as a first-order stage, so
  // there are 2 stages in all.
  ASSERT_EQ(cascade.GetNumStages(), 2);
  const Cascade::Stage& top = cascade.GetStages()[1];
  const Cascade::Stage& first = cascade.GetStages()[0];
  // (1 - 0.5 z^-1)(1 - 0.25 z^-1) = 1 - 0.75 z^-1 + 0.125 z^-2
  EXPECT_DOUBLE_EQ(top.A1, 0.75);
  EXPECT_DOUBLE_EQ(top.A2, -0.125);
  EXPECT_DOUBLE_EQ(first.A1, -0.4);
  EXPECT_EQ(first.A2, 0.0);
  // Zeros -1, -1: (1 + z^-1)^2; the single 0.5 enters reversed, -0.5 + z^-1, then is scaled.
  EXPECT_DOUBLE_EQ(top.B0, 1.0);
  EXPECT_DOUBLE_EQ(top.B1, 2.0);
  EXPECT_DOUBLE_EQ(top.B2, 1.0);
  EXPECT_DOUBLE_EQ(first.B1 / first.B0, -2.0);
  EXPECT_EQ(first.B2, 0.0);
  // The normal frequency defaults to 0, so the whole cascade, including the scaled stage 0, has
  // gain 1 at DC.
  EXPECT_NEAR(std::abs(cascade.Response(0.0)), 1.0, 1e-14);
}

TEST(BuildCascade, ImaginaryPartsBelowTheLimitCountAsReal) {
  struct Case {
    double imag;
    bool real;
  };
  // The imaginary-part limit lies between 0.5e-6 and 2e-6: the smaller pair is built as two real
  // poles, the larger as a conjugate pair.
  for (const Case& c : {Case{0.5e-6, true}, Case{2e-6, false}}) {
    SCOPED_TRACE("imaginary part " + std::to_string(c.imag));
    ListedLayout layout;
    Stages cascade;
    layout.Set({{0.5, c.imag}, {0.5, -c.imag}}, {});
    ASSERT_TRUE(layout.BuildCascade(cascade));
    ASSERT_EQ(cascade.GetNumStages(), 1);
    const Cascade::Stage& s = cascade.GetStages()[0];
    EXPECT_DOUBLE_EQ(s.A1, 1.0);
    // Two real poles 0.5: A2 = -0.25 exactly; a pair: -(0.25 + imag^2).
    if (c.real) {
      EXPECT_EQ(s.A2, -0.25);
    } else {
      EXPECT_EQ(s.A2, -(0.25 + c.imag * c.imag));
    }
  }
}

TEST(BuildCascade, RefusesWhatDoesNotFit) {
  ListedLayout layout;
  DspOld::CascadeSpace<1> oneStage;
  layout.Set({{0.5, 0.1}, {0.5, -0.1}, {0.2, 0.0}}, {});
  // A conjugate pair plus one real pole needs two stages; with room for one, the build is refused
  // and no partial cascade is left (0 stages).
  EXPECT_FALSE(layout.BuildCascade(oneStage));
  EXPECT_EQ(oneStage.GetNumStages(), 0);
  // Two upper-half poles and no conjugates: the second pair finds no stage.
  Stages cascade;
  layout.Set({{0.5, 0.1}, {0.3, 0.2}}, {});
  EXPECT_FALSE(layout.BuildCascade(cascade));
  EXPECT_EQ(cascade.GetNumStages(), 0);
}

// Thousands of dB overflow inside the designs; the cascade is refused rather
// than built with infinite or NaN coefficients.
TEST(BuildCascade, RefusesRootsThatOverflowed) {
  // 4000 dB of stop-band attenuation and 7000 dB of shelf gain overflow double inside the designs.
  DesignSpec stopBand = LowPassSpec(3, 1000.0, 48000.0);
  stopBand.stopAttenuationDb = 4000.0;
  MappedDesign<DspOld::ChebyshevIILowPassPrototype, DspOld::LowPassMapping> chebyshev;
  EXPECT_FALSE(chebyshev.Build(stopBand));
  EXPECT_EQ(chebyshev.cascade.GetNumStages(), 0);

  DesignSpec shelf = LowPassSpec(2, 1000.0, 48000.0);
  shelf.gainDb = 7000.0;
  MappedDesign<DspOld::ButterworthLowShelfPrototype, DspOld::LowPassMapping> butterworth;
  EXPECT_FALSE(butterworth.Build(shelf));
  EXPECT_EQ(butterworth.cascade.GetNumStages(), 0);

  // Large but representable levels still build.
  stopBand.stopAttenuationDb = 200.0;
  EXPECT_TRUE(chebyshev.Build(stopBand));
  shelf.gainDb = 60.0;
  EXPECT_TRUE(butterworth.Build(shelf));
}

TEST(BuildCascade, EmptyLayoutScalesStageZeroByTheNormalGain) {
  ListedLayout layout;
  Stages cascade;
  layout.Set({}, {}, 0.0, 0.5);
  ASSERT_TRUE(layout.BuildCascade(cascade));
  // An empty layout gives zero stages, yet the normal gain 0.5 is still written into stage 0's B0.
  EXPECT_EQ(cascade.GetNumStages(), 0);
  EXPECT_EQ(cascade.GetStages()[0].B0, 0.5);
  // With zero stages Response returns exactly 1, so stage 0's coefficients do not enter the
  // response.
  EXPECT_EQ(cascade.Response(1.0), Complex(1.0, 0.0));
}

// A designed cascade running samples: the steady-state amplitude of a sine
// through direct form II is the warped Butterworth magnitude.
struct RunnableLowPass : DspOld::CascadeSpace<4>, DspOld::CascadeFilterSpace<4, 1> {};

TEST(BuildCascade, DesignedFilterRunsAtTheDesignedMagnitude) {
  const DesignSpec request = LowPassSpec(6, 2000.0, 48000.0);
  Analog<DspOld::ButterworthLowPassPrototype> analog;
  Digital digital;
  RunnableLowPass filter;
  ASSERT_TRUE(analog.Design(request));
  ASSERT_TRUE(DspOld::LowPassMapping().MapLayout(request, digital, analog));
  ASSERT_TRUE(digital.BuildCascade(filter));
  const double t = std::tan(pi * 2000.0 / 48000.0);
  for (double hz : {500.0, 2000.0, 3000.0}) {
    SCOPED_TRACE(std::to_string(hz) + " Hz");
    // The history is cleared so each frequency starts from rest.
    filter.Reset();
    const double w = 2.0 * pi * hz / 48000.0;
    // One second of samples; only the second half is measured, after the start-up transient has
    // died down.
    std::vector<double> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = std::sin(w * static_cast<double>(i));
    }
    // The samples are filtered in place.
    filter.Process(samples.size(), samples.data(), 0);
    double peak = 0.0;
    for (size_t i = samples.size() / 2; i < samples.size(); ++i) {
      peak = std::max(peak, std::fabs(samples[i]));
    }
    // The exponent 12 is 2n for order 6, the warped Butterworth magnitude at this frequency.
    const double expected = 1.0 / std::sqrt(1.0 + std::pow(std::tan(w / 2.0) / t, 12));
    EXPECT_NEAR(peak, expected, 2e-3 * expected + 1e-9);
  }
}

}  // namespace

// The elliptic prototype against the classical requirements: complete
// elliptic integrals by the arithmetic-geometric mean, zeros at r / sn(u K, 1/r),
// pass-band ripple within rippleDb, and the stop-band attenuation that the
// degree equation gives for the order, ripple and transition width.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "AnalogReference.h"
#include "dsp/filters/EllipticPrototype.h"
#include "dsp/filters/LayoutMappings.h"

namespace {

using analog_reference::AnalogMagnitude;
using analog_reference::Complex;
using analog_reference::Db;
using analog_reference::EllipticK;
using analog_reference::JacobiSn;
using analog_reference::MatchError;
using analog_reference::ToVector;
using DspOld::DesignSpec;
using DspOld::EllipticLowPassPrototype;
using std::numbers::pi;

// Storage sized 50. The Small case below (size 3 designs order 3, refuses order 4) shows that this
// size bounds the order.
struct Elliptic : EllipticLowPassPrototype, DspOld::PoleZeroLayoutSpace<50> {};

// Sets only the order, ripple and transition width; every other field keeps its default.
DesignSpec EllipticSpec(int order, double rippleDb, double transitionWidth) {
  DesignSpec request;
  request.order = order;
  request.rippleDb = rippleDb;
  request.transitionWidth = transitionWidth;
  return request;
}

std::string Name(int order, double rippleDb, double width) {
  return "order " + std::to_string(order) + ", ripple " + std::to_string(rippleDb) + " dB, width " +
         std::to_string(width);
}

// Stop-band attenuation from the degree equation: the discrimination k1 has
// the nome q1 = q(k)^n, k = 1 / (1 + width), and k1 = 4 sqrt(q1) prod
// ((1 + q1^2m) / (1 + q1^(2m-1)))^4; then A = 10 log10(1 + eps^2 / k1^2).
double ClassicalStopBandDb(int order, double rippleDb, double width) {
  // k is the ratio of the pass edge 1 to the stop edge 1 + width. A width of 0.5 gives k = 2/3.
  const double k = 1.0 / (1.0 + width);
  // Nome q = exp(-pi K(k') / K(k)), with the complementary modulus k' = sqrt(1 - k^2).
  const double q = std::exp(-pi * EllipticK(std::sqrt(1.0 - k * k)) / EllipticK(k));
  const double q1 = std::pow(q, order);
  double product = 1.0;
  // Since q1 < 1, q1^(2m) shrinks geometrically, and 29 factors settle the product well within
  // double precision.
  for (int m = 1; m < 30; ++m) {
    product *= std::pow((1.0 + std::pow(q1, 2 * m)) / (1.0 + std::pow(q1, 2 * m - 1)), 4);
  }
  const double k1 = 4.0 * std::sqrt(q1) * product;
  // eps^2 comes from the pass-band ripple: 1 dB gives 10^0.1 - 1 ≈ 0.2589.
  const double eps2 = std::pow(10.0, rippleDb / 10.0) - 1.0;
  return 10.0 * std::log10(1.0 + eps2 / (k1 * k1));
}

TEST(CompleteEllipticK, MatchesTheArithmeticGeometricMean) {
  for (double k : {0.01, 0.1, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.9, 0.99, 0.999, 0.999999}) {
    SCOPED_TRACE("k " + std::to_string(k));
    // The tolerance is relative because K grows without bound as k approaches 1.
    EXPECT_NEAR(EllipticLowPassPrototype::CompleteEllipticK(k), EllipticK(k), 1e-9 * EllipticK(k));
  }
  // Fixed five-place values give a check that does not depend on the reference function.
  EXPECT_NEAR(EllipticLowPassPrototype::CompleteEllipticK(2.0 / 3.0), 1.80967, 1e-5);
  EXPECT_NEAR(EllipticLowPassPrototype::CompleteEllipticK(0.1), 1.57475, 1e-5);
  // k = 0 never moves the angle: all 49 steps, then a value near pi / 2.
  EXPECT_NEAR(EllipticLowPassPrototype::CompleteEllipticK(0.0), pi / 2.0, 0.2);
}

TEST(EllipticLowPass, OrderFourExample) {
  Elliptic proto;
  // Order 4, 1 dB ripple, stop edge at 1.5 rad/s. The expected roots are given to four places,
  // hence the 1e-4 match.
  ASSERT_TRUE(proto.Design(EllipticSpec(4, 1.0, 0.5)));
  const std::vector<Complex> zeros = {{0, 3.4784}, {0, -3.4784}, {0, 1.5923}, {0, -1.5923}};
  const std::vector<Complex> poles = {
      {-0.1044, 0.9939}, {-0.1044, -0.9939}, {-0.3650, 0.4807}, {-0.3650, -0.4807}};
  EXPECT_LT(MatchError(zeros, ToVector(proto.GetZeros())), 1e-4);
  EXPECT_LT(MatchError(poles, ToVector(proto.GetPoles())), 1e-4);
  // In an even order, DC sits at the bottom of the ripple, 10^(-1/20) for 1 dB, so w = 0 and w = 1
  // both read -1 dB.
  EXPECT_NEAR(proto.GetNormalGain(), std::pow(10.0, -0.05), 1e-15);
  EXPECT_NEAR(Db(AnalogMagnitude(proto, 0.0)), -1.0, 1e-6);
  EXPECT_NEAR(Db(AnalogMagnitude(proto, 1.0)), -1.0, 1e-6);
  // A geometric sweep in 1% steps from the stop edge to 100 rad/s, each point checked against
  // -39.5 dB.
  for (double w = 1.5; w < 100.0; w *= 1.01) {
    EXPECT_LE(Db(AnalogMagnitude(proto, w)), -39.5) << "w " << w;
  }
  // Upper poles first, then their conjugates; zeros as +w, -w pairs.
  EXPECT_GT(proto.GetPoles().values[0].imag(), 0.0);
  EXPECT_GT(proto.GetPoles().values[1].imag(), 0.0);
  EXPECT_EQ(proto.GetPoles().values[2], std::conj(proto.GetPoles().values[0]));
  EXPECT_EQ(proto.GetZeros().values[1], std::conj(proto.GetZeros().values[0]));
}

TEST(EllipticLowPass, OrderOneIsTheFirstOrderRippleFilter) {
  for (double rippleDb : {0.5, 1.0, 3.0}) {
    SCOPED_TRACE("ripple " + std::to_string(rippleDb));
    Elliptic proto;
    ASSERT_TRUE(proto.Design(EllipticSpec(1, rippleDb, 0.5)));
    const double eps = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
    ASSERT_EQ(proto.GetPoles().count, 1);
    // A single pole at -1/eps gives |H(j1)|^2 = 1 / (1 + eps^2), exactly the ripple at the edge.
    // For 1 dB, eps ≈ 0.5088 and the pole is ≈ -1.965.
    EXPECT_NEAR(proto.GetPoles().values[0].real(), -1.0 / eps, 1e-9 / eps);
    EXPECT_EQ(proto.GetPoles().values[0].imag(), 0.0);
    // The zero at infinity is stored as j 1e30.
    EXPECT_EQ(proto.GetZeros().values[0], Complex(0.0, 1e30));
    EXPECT_EQ(proto.GetNormalGain(), 1.0);
    EXPECT_NEAR(Db(AnalogMagnitude(proto, 1.0)), -rippleDb, 1e-6);
  }
}

// Zeros at 1 / (k sn(u K, k)), k = 1 / (1 + width), u = (2i - 1) / n for even
// orders and 2i / n for odd ones; odd orders end with the real pole and j 1e30.
TEST(EllipticLowPass, ZerosAtTheClassicalFrequencies) {
  for (int n : {2, 3, 4, 5, 7, 8, 11}) {
    for (double width : {0.05, 0.5, 2.0}) {
      SCOPED_TRACE(Name(n, 0.5, width));
      Elliptic proto;
      ASSERT_TRUE(proto.Design(EllipticSpec(n, 0.5, width)));
      const double k = 1.0 / (1.0 + width);
      const double bigK = EllipticK(k);
      std::vector<Complex> expected;
      for (int i = 1; i <= n / 2; ++i) {
        // Worked values: n = 4 gives u = 1/4 and 3/4; n = 5 gives u = 2/5 and 4/5.
        const double u = (n % 2 ? 2.0 * i : 2.0 * i - 1.0) / n;
        const double w = 1.0 / (k * JacobiSn(u * bigK, k));
        expected.emplace_back(0.0, w);
        expected.emplace_back(0.0, -w);
      }
      std::vector<Complex> finite = ToVector(proto.GetZeros());
      // Odd orders put the infinite zero last and the real pole at index n - 1. The finite zeros
      // are matched without that infinite one.
      if (n % 2) {
        EXPECT_EQ(finite.back(), Complex(0.0, 1e30));
        finite.pop_back();
        const Complex realPole = proto.GetPoles().values[n - 1];
        EXPECT_LT(realPole.real(), 0.0);
        EXPECT_EQ(realPole.imag(), 0.0);
      }
      // The tolerance scales with the first expected zero frequency, which grows as the width
      // narrows.
      EXPECT_LT(MatchError(expected, finite), 1e-6 * expected[0].imag());
    }
  }
}

// The requirements itself: ripple within rippleDb over 0 .. 1 rad/s (both
// bounds reached), and from 1 + width on at least the classical attenuation,
// whose equiripple peaks the stop band reaches.
TEST(EllipticLowPass, MeetsTheRippleAndStopBandRequirements) {
  for (int n : {2, 3, 4, 5, 6, 8, 10}) {
    for (double rippleDb : {0.1, 1.0, 3.0}) {
      for (double width : {0.1, 0.5, 1.5}) {
        SCOPED_TRACE(Name(n, rippleDb, width));
        Elliptic proto;
        ASSERT_TRUE(proto.Design(EllipticSpec(n, rippleDb, width)));
        double passMin = 0.0;
        double passMax = -1000.0;
        // Sweeps in steps of 1/4000 rad/s. Both extremes must be reached: 0 dB at the top and
        // -rippleDb at the bottom.
        for (double w = 0.0; w <= 1.0; w += 1.0 / 4000.0) {
          const double db = Db(AnalogMagnitude(proto, w));
          passMin = std::min(passMin, db);
          passMax = std::max(passMax, db);
        }
        EXPECT_NEAR(passMax, 0.0, 1e-3);
        EXPECT_NEAR(passMin, -rippleDb, 1e-3);
        EXPECT_NEAR(Db(AnalogMagnitude(proto, 1.0)), -rippleDb, 1e-6);
        const double stopDb = ClassicalStopBandDb(n, rippleDb, width);
        double stopMax = -1000.0;
        // A geometric sweep in 0.05% steps from the stop edge out to 1000 rad/s.
        for (double w = 1.0 + width; w < 1000.0; w *= 1.0005) {
          stopMax = std::max(stopMax, Db(AnalogMagnitude(proto, w)));
        }
        // The highest stop-band level must lie within 0.01 dB above and 0.05 dB below the
        // classical bound, so the equiripple peaks touch it.
        EXPECT_LE(stopMax, -stopDb + 0.01);
        EXPECT_GE(stopMax, -stopDb - 0.05);
        // Every pole must lie in the left half-plane.
        for (int i = 0; i < n; ++i) {
          EXPECT_LT(proto.GetPoles().values[i].real(), 0.0);
        }
      }
    }
  }
}

TEST(EllipticLowPass, HighOrdersStayWithinTheRipple) {
  for (int n : {20, 31, 49}) {
    SCOPED_TRACE("order " + std::to_string(n));
    Elliptic proto;
    // At high orders only the ripple band, with 0.01 dB of slack, and the pole signs are checked.
    ASSERT_TRUE(proto.Design(EllipticSpec(n, 1.0, 0.05)));
    for (double w = 0.0; w <= 1.0; w += 1.0 / 2000.0) {
      const double db = Db(AnalogMagnitude(proto, w));
      EXPECT_LE(db, 0.01) << "w " << w;
      EXPECT_GE(db, -1.01) << "w " << w;
    }
    for (int i = 0; i < n; ++i) {
      EXPECT_LT(proto.GetPoles().values[i].real(), 0.0);
    }
  }
}

// The bilinear transform carries the requirements to the digital filter:
// pass band up to cutoffHz, stop band from the warped edge 2 atan((1 + width) t).
TEST(EllipticLowPass, DigitalLowPassMeetsTheWarpedRequirements) {
  struct Case {
    int order;
    double cutoffHz;
    double rippleDb;
    double width;
  };
  const double rate = 48000.0;
  for (const Case& c : {Case{4, 1000.0, 1.0, 0.5}, Case{5, 6000.0, 0.5, 0.2}, Case{7, 15000.0, 0.1, 0.1}}) {
    SCOPED_TRACE(Name(c.order, c.rippleDb, c.width));
    DesignSpec request = EllipticSpec(c.order, c.rippleDb, c.width);
    request.sampleRate = rate;
    request.cutoffHz = c.cutoffHz;
    Elliptic analog;
    DspOld::PoleZeroLayoutSpace<50> digital;
    DspOld::CascadeSpace<25> cascade;
    ASSERT_TRUE(analog.Design(request));
    // Analog design, mapping into the digital layout, then building the stage cascade. Each step
    // must succeed before the response can be read.
    ASSERT_TRUE(DspOld::LowPassMapping().MapLayout(request, digital, analog));
    ASSERT_TRUE(digital.BuildCascade(cascade));
    // t is the prewarped cutoff. At 1000 Hz and 48000 Hz, t ≈ 0.06554, the pass edge is 0.1309 rad
    // and the stop edge is 2 atan(1.5 t) ≈ 0.1960 rad.
    const double t = std::tan(pi * c.cutoffHz / rate);
    const double edgeW = 2.0 * pi * c.cutoffHz / rate;
    const double stopW = 2.0 * std::atan((1.0 + c.width) * t);
    for (double w = 0.0; w <= edgeW; w += edgeW / 500.0) {
      const double db = Db(std::abs(cascade.Response(w)));
      EXPECT_LE(db, 1e-6) << "w " << w;
      EXPECT_GE(db, -c.rippleDb - 1e-6) << "w " << w;
    }
    const double stopDb = ClassicalStopBandDb(c.order, c.rippleDb, c.width);
    for (double w = stopW; w <= pi; w += (pi - stopW) / 2000.0) {
      EXPECT_LE(Db(std::abs(cascade.Response(w))), -stopDb + 0.01) << "w " << w;
    }
  }
}

TEST(EllipticLowPass, OrderZeroGivesEmptyListsAndTheRippleGain) {
  Elliptic proto;
  ASSERT_TRUE(proto.Design(EllipticSpec(0, 2.0, 0.5)));
  EXPECT_EQ(proto.GetPoles().count, 0);
  EXPECT_EQ(proto.GetZeros().count, 0);
  // With no poles or zeros the gain alone carries the ripple: 2 dB gives 10^(-0.1) ≈ 0.794.
  EXPECT_NEAR(proto.GetNormalGain(), std::pow(10.0, -0.1), 1e-15);
}

TEST(EllipticLowPass, RequestsWithoutADesignAreRefused) {
  struct Case {
    const char* name;
    int order;
    double rippleDb;
    double width;
  };
  const Case cases[] = {
      {"zero transition width", 4, 1.0, 0.0},
      {"negative transition width", 4, 1.0, -0.5},
      {"width lost in 1 + width", 4, 1.0, 1e-17},
      {"NaN width", 4, 1.0, NAN},
      {"infinite width", 4, 1.0, INFINITY},
      {"zero ripple", 4, 0.0, 0.5},
      {"negative ripple", 4, -1.0, 0.5},
      {"negative order", -2, 1.0, 0.5},
      {"order beyond the work arrays", 50, 1.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Elliptic proto;
    // A successful design comes first, so a refused request must also clear the lists it left
    // behind and reset the gain to 1.
    ASSERT_TRUE(proto.Design(EllipticSpec(4, 1.0, 0.5)));
    EXPECT_FALSE(proto.Design(EllipticSpec(c.order, c.rippleDb, c.width)));
    EXPECT_EQ(proto.GetPoles().count, 0);
    EXPECT_EQ(proto.GetZeros().count, 0);
    EXPECT_EQ(proto.GetNormalGain(), 1.0);
  }
  struct Small : EllipticLowPassPrototype, DspOld::PoleZeroLayoutSpace<3> {};
  Small small;
  EXPECT_FALSE(small.Design(EllipticSpec(4, 1.0, 0.5)));
  EXPECT_TRUE(small.Design(EllipticSpec(3, 1.0, 0.5)));
}

TEST(EllipticLowPass, CopiesDesignLikeTheOriginal) {
  Elliptic original;
  ASSERT_TRUE(original.Design(EllipticSpec(6, 0.5, 0.3)));
  Elliptic copy(original);
  // Mutable and const access must give the same pole pointer, and it must differ from the
  // original's.
  EXPECT_EQ(copy.GetPoles().values, static_cast<const Elliptic&>(copy).GetPoles().values);
  EXPECT_NE(copy.GetPoles().values, original.GetPoles().values);
  EXPECT_EQ(MatchError(ToVector(original.GetPoles()), ToVector(copy.GetPoles())), 0.0);
  // A redesigned copy must match a fresh order-5 design while the original keeps its 6 poles.
  ASSERT_TRUE(copy.Design(EllipticSpec(5, 0.5, 0.3)));
  Elliptic fresh;
  ASSERT_TRUE(fresh.Design(EllipticSpec(5, 0.5, 0.3)));
  EXPECT_EQ(MatchError(ToVector(fresh.GetPoles()), ToVector(copy.GetPoles())), 0.0);
  EXPECT_EQ(original.GetPoles().count, 6);
}

}  // namespace

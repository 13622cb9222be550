// The Laguerre root finder on polynomials with known roots, its edge cases,
// and the Bessel prototype that it serves.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "AnalogReference.h"
#include "dsp/filters/BesselPrototype.h"
#include "dsp/filters/RootFinder.h"

namespace {

using analog_reference::AnalogMagnitude;
using analog_reference::Complex;
using analog_reference::MatchError;
using analog_reference::ToVector;
using DspOld::RootFinder;
using DspOld::RootList;
using std::numbers::pi;

struct Roots {
  Complex values[100];
  RootList list{values, 0, 100};
};

// a0 .. an of prod (x - r), leading coefficient `lead`.
std::vector<Complex> Expand(const std::vector<Complex>& roots, Complex lead = 1.0) {
  // Multiplies by (x - r) one root at a time. The inserted zero shifts every coefficient up one
  // power (times x), then each a[k] loses r times the old a[k], which now sits in a[k+1]. Roots
  // {1, 2}: {1} becomes {0, 1}, then {-1, 1}; the next root gives {0, -1, 1}, then {2, -3, 1},
  // that is x^2 - 3x + 2.
  std::vector<Complex> a = {lead};
  for (const Complex& r : roots) {
    a.insert(a.begin(), Complex(0.0, 0.0));
    // The loop must run upward: a[k] reads a[k+1] before that entry is itself changed, so it still
    // holds the shifted coefficient.
    for (size_t k = 0; k + 1 < a.size(); ++k) {
      a[k] -= r * a[k + 1];
    }
  }
  return a;
}

// Copies a0 .. an into the finder's own coefficient array, in the same lowest-first order Expand
// produces. The finder keeps them, so one Load serves several Solve calls, as the polishing and
// sorting tests rely on.
void Load(DspOld::RootFinderSpace<100>& finder, const std::vector<Complex>& a) {
  for (size_t k = 0; k < a.size(); ++k) {
    finder.GetCoefficients()[k] = a[k];
  }
}

// One polynomial to solve: the expected roots, from which Expand builds the coefficients and whose
// count is the degree, and the largest MatchError allowed against what Solve finds.
struct Case {
  std::string name;
  std::vector<Complex> roots;
  double tolerance;
};

std::vector<Case> KnownRootCases() {
  // Tolerances loosen with multiplicity because a repeated root moves by about the m-th root of
  // the coefficient error: near 1e-8 for a double root and 1e-5 for a triple one in double
  // precision.
  std::vector<Case> cases = {
      {"one real root", {{2.5, 0.0}}, 1e-15},
      {"three real roots", {{1, 0}, {2, 0}, {3, 0}}, 1e-13},
      {"conjugate pair", {{0, 1}, {0, -1}}, 1e-15},
      {"conjugate pairs and a real root", {{1, 2}, {1, -2}, {-0.5, 0.25}, {-0.5, -0.25}, {-3, 0}}, 1e-12},
      {"complex coefficients", {{0, 1}, {-2, 0}, {0.5, -1.5}}, 1e-13},
      {"double root", {{1.5, 0}, {1.5, 0}, {-1, 0}}, 1e-7},
      {"triple root", {{-2, 0}, {-2, 0}, {-2, 0}}, 1e-4},
      {"double conjugate pair", {{0, 1}, {0, -1}, {0, 1}, {0, -1}}, 1e-7},
      {"root at zero", {{0, 0}, {1, 0}}, 1e-15},
  };
  // exp(2 pi i k / 20) for k = 0 .. 19, so Expand gives x^20 - 1 up to rounding, with the roots
  // spread evenly on the unit circle.
  Case unity{"20th roots of unity", {}, 1e-12};
  for (int k = 0; k < 20; ++k) {
    unity.roots.emplace_back(std::cos(2.0 * pi * k / 20), std::sin(2.0 * pi * k / 20));
  }
  cases.push_back(unity);
  // Roots 1 .. 12 are badly conditioned: the constant coefficient is 12! = 479001600, so only 1e-5
  // is asked.
  Case wilkinson{"roots 1 .. 12", {}, 1e-5};
  for (int k = 1; k <= 12; ++k) {
    wilkinson.roots.emplace_back(k, 0.0);
  }
  cases.push_back(wilkinson);
  // Degree 40: twenty roots on radius 0.5 at angles (2k + 1) pi / 20, and twenty on radius 0.9
  // turned a further 0.1 rad, so no two share an angle.
  Case spread{"40 roots on two circles", {}, 1e-9};
  for (int k = 0; k < 20; ++k) {
    const double a = (2 * k + 1) * pi / 20;
    spread.roots.emplace_back(0.5 * std::cos(a), 0.5 * std::sin(a));
    spread.roots.emplace_back(0.9 * std::cos(a + 0.1), 0.9 * std::sin(a + 0.1));
  }
  cases.push_back(spread);
  return cases;
}

TEST(RootFinder, FindsKnownRoots) {
  for (const Case& c : KnownRootCases()) {
    // Every case is solved twice, without and then with polishing, each time left unsorted (last
    // argument false).
    for (bool polish : {false, true}) {
      SCOPED_TRACE(c.name + (polish ? ", polished" : ""));
      DspOld::RootFinderSpace<100> finder;
      Load(finder, Expand(c.roots));
      Roots found;
      const int degree = static_cast<int>(c.roots.size());
      ASSERT_TRUE(finder.Solve(degree, found.list, polish, false));
      ASSERT_EQ(found.list.count, degree);
      EXPECT_LT(MatchError(c.roots, ToVector(found.list)), c.tolerance);
    }
  }
}

// EXPECT_EQ on 0.0 demands an imaginary part of exactly zero for the real roots of a real
// polynomial, not merely a tiny one.
TEST(RootFinder, RealRootsComeOutExactlyReal) {
  DspOld::RootFinderSpace<100> finder;
  Load(finder, Expand({{-1, 0}, {4, 0}, {0.25, 0}, {7, 0}}));
  Roots found;
  ASSERT_TRUE(finder.Solve(4, found.list, false, false));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(found.values[i].imag(), 0.0) << "root " << i;
  }
}

TEST(RootFinder, PolishingRefinesOnTheFullPolynomial) {
  // Deflation loses accuracy on roots 1 .. 15; polishing on the undeflated
  // coefficients brings each root back to a smaller residual.
  std::vector<Complex> roots;
  for (int k = 1; k <= 15; ++k) {
    roots.emplace_back(k, 0.0);
  }
  DspOld::RootFinderSpace<100> finder;
  Load(finder, Expand(roots));
  Roots plain;
  Roots polished;
  // Both solves sort (last argument true), which puts the roots in ascending real part so that
  // values[i] lines up with roots[i] = i + 1 below; the same loaded coefficients serve both.
  ASSERT_TRUE(finder.Solve(15, plain.list, false, true));
  ASSERT_TRUE(finder.Solve(15, polished.list, true, true));
  double plainError = 0.0;
  double polishedError = 0.0;
  for (int i = 0; i < 15; ++i) {
    plainError = std::max(plainError, std::abs(plain.values[i] - roots[i]));
    polishedError = std::max(polishedError, std::abs(polished.values[i] - roots[i]));
  }
  EXPECT_LE(polishedError, plainError);
  EXPECT_LT(polishedError, 1e-3);
}

TEST(RootFinder, SortsByRealPartKeepingTiesInOrder) {
  DspOld::RootFinderSpace<100> finder;
  // Three roots share real part -1, so the sort has ties to keep; 1 is the only larger real part
  // and must come last.
  const std::vector<Complex> roots = {{1, 0}, {-1, 0}, {-1, 2}, {-1, -2}};
  Load(finder, Expand(roots));
  Roots found;
  ASSERT_TRUE(finder.Solve(4, found.list, false, true));
  for (int i = 0; i + 1 < 4; ++i) {
    EXPECT_LE(found.values[i].real(), found.values[i + 1].real() + 1e-12);
  }
  EXPECT_NEAR(found.values[3].real(), 1.0, 1e-12);
  EXPECT_LT(MatchError(roots, ToVector(found.list)), 1e-12);
  // Ties keep the order in which the unsorted solve left them.
  Roots unsorted;
  // The comparison below is exact, so the unsorted solve on the same coefficients must find the
  // tied roots with the same values, and the sort must keep their order.
  ASSERT_TRUE(finder.Solve(4, unsorted.list, false, false));
  std::vector<Complex> tiesUnsorted;
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(unsorted.values[i].real() + 1.0) < 1e-9) {
      tiesUnsorted.push_back(unsorted.values[i]);
    }
  }
  ASSERT_EQ(tiesUnsorted.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(found.values[i], tiesUnsorted[i]) << "tie " << i;
  }
}

TEST(RootFinder, DegreeZeroFindsNothingAndBadDegreesAreRefused) {
  DspOld::RootFinderSpace<100> finder;
  Load(finder, {{3.0, 0.0}, {1.0, 0.0}});
  Roots found;
  // count is set to 7 beforehand so the checks show Solve clears it itself, both for degree 0,
  // which succeeds with no roots, and for refused degrees.
  found.list.count = 7;
  EXPECT_TRUE(finder.Solve(0, found.list, true, true));
  EXPECT_EQ(found.list.count, 0);
  // -1 is no degree, and 101 exceeds the 100 that RootFinderSpace<100> and the 100-slot list hold;
  // both fail and leave count at 0.
  for (int degree : {-1, 101}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    found.list.count = 7;
    EXPECT_FALSE(finder.Solve(degree, found.list, false, false));
    EXPECT_EQ(found.list.count, 0);
  }
  Complex few[2];
  // A list with room for only 2 roots cannot take the 3 roots of a cubic, so Solve refuses even
  // though the polynomial itself is fine.
  RootList small{few, 0, 2};
  Load(finder, Expand({{1, 0}, {2, 0}, {3, 0}}));
  EXPECT_FALSE(finder.Solve(3, small, false, false));
  EXPECT_EQ(small.count, 0);
}

TEST(RootFinder, NoRootMeansFailureNotAnEndlessSearch) {
  // 0 x^2 + 0 x + 1: no root anywhere; Laguerre runs out of steps.
  DspOld::RootFinderSpace<100> finder;
  Load(finder, {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}});
  Roots found;
  EXPECT_FALSE(finder.Solve(2, found.list, false, false));
  EXPECT_EQ(found.list.count, 0);
  Complex x(0.5, 0.5);
  int32_t iterations = 0;
  // Laguerre is static and takes a raw coefficient pointer; on the constant polynomial it gives up
  // after exactly kMaxIterations steps and reports that count.
  EXPECT_FALSE(RootFinder::Laguerre(2, finder.GetCoefficients(), x, iterations));
  EXPECT_EQ(iterations, RootFinder::kMaxIterations);
}

TEST(RootFinder, LaguerreStartedOnARootStopsAtOnce) {
  const std::vector<Complex> a = Expand({{2, 0}, {-3, 0}, {0, 1}});
  // Starting exactly on each of the three roots, Laguerre reports a single iteration and leaves x
  // bit-for-bit unchanged; it needs no finder, only a.data().
  for (Complex start : {Complex(2, 0), Complex(-3, 0), Complex(0, 1)}) {
    Complex x = start;
    int32_t iterations = 0;
    EXPECT_TRUE(RootFinder::Laguerre(3, a.data(), x, iterations));
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(x, start);
  }
}

TEST(RootFinder, EvaluateMatchesHornerAndReturnsA0AtZero) {
  DspOld::RootFinderSpace<100> finder;
  const std::vector<Complex> a = {{1.5, -1}, {0.25, 2}, {-3, 0}, {0.5, 0.5}, {2, 0}};
  Load(finder, a);
  // The reference is plain Horner from a4 down. The tolerance is relative, 1e-12 times (1 +
  // |p(x)|), so larger values such as those at x = -2 are not held to an absolute bound.
  for (Complex x : {Complex(0.3, 0.0), Complex(-1.2, 0.7), Complex(0.0, -2.0), Complex(-2.0, 0.0)}) {
    Complex horner(0.0, 0.0);
    for (int k = 4; k >= 0; --k) {
      horner = horner * x + a[k];
    }
    EXPECT_LT(std::abs(finder.Evaluate(4, x) - horner), 1e-12 * (1.0 + std::abs(horner)))
        << "x " << x;
  }
  // At x = 0 Evaluate gives a0 exactly for degrees -1, 0 and 4 alike, while at x = 1 degree -1
  // gives zero.
  for (int degree : {-1, 0, 4}) {
    EXPECT_EQ(finder.Evaluate(degree, Complex(0.0, 0.0)), a[0]) << "degree " << degree;
  }
  EXPECT_EQ(finder.Evaluate(-1, Complex(1.0, 0.0)), Complex(0.0, 0.0));
}

TEST(RootFinderSpace, CopiesOwnTheirArrays) {
  DspOld::RootFinderSpace<100> original;
  Load(original, Expand({{1, 0}, {2, 0}}));
  // Copy construction and assignment from one original. Setting the original's a0 to 99 afterwards
  // must reach neither copy: Expand({1, 2}) = {2, -3, 1}, so they keep a0 = 2 and still solve to 1
  // and 2.
  DspOld::RootFinderSpace<100> copy(original);
  DspOld::RootFinderSpace<100> assigned;
  assigned = original;
  original.GetCoefficients()[0] = Complex(99.0, 0.0);
  for (DspOld::RootFinderSpace<100>* finder : {&copy, &assigned}) {
    EXPECT_NE(finder->GetCoefficients(), original.GetCoefficients());
    EXPECT_EQ(finder->GetCoefficients()[0], Complex(2.0, 0.0));
    Roots found;
    ASSERT_TRUE(finder->Solve(2, found.list, false, true));
    EXPECT_LT(MatchError({{1, 0}, {2, 0}}, ToVector(found.list)), 1e-14);
  }
}

// ---- Bessel -----------------------------------------------------------------------------

struct Bessel : DspOld::BesselLowPassPrototype, DspOld::PoleZeroLayoutSpace<32> {};

TEST(BesselLowPass, ReverseBesselCoefficients) {
  // theta_n(s), lowest power first, from the published table.
  const std::vector<std::vector<double>> table = {
      {1, 1}, {3, 3, 1}, {15, 15, 6, 1}, {105, 105, 45, 10, 1}, {945, 945, 420, 105, 15, 1}};
  for (size_t i = 0; i < table.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    // Exact comparison works because every coefficient is an integer, (2n - k)! / (2^(n - k) k! (n
    // - k)!); for n = 3, k = 0 that is 720 / 48 = 15.
    for (int k = 0; k <= n; ++k) {
      EXPECT_EQ(DspOld::ReverseBesselCoefficient(n, k), table[i][k]) << "n " << n << ", k " << k;
    }
  }
}

TEST(BesselLowPass, PolesAreScaledRootsOfTheReverseBesselPolynomial) {
  Bessel proto;
  DspOld::DesignSpec request;
  request.order = 1;
  ASSERT_TRUE(proto.Design(request));
  // theta_1(s) = s + 1 has root -1; the pole is that root divided by sqrt((2n - 1) ln 2) = sqrt(ln
  // 2), about -1.2011.
  EXPECT_NEAR(proto.GetPoles().values[0].real(), -1.0 / std::sqrt(std::log(2.0)), 1e-14);
  request.order = 3;
  ASSERT_TRUE(proto.Design(request));
  // theta_3 = s^3 + 6 s^2 + 15 s + 15 has roots near -2.3222 and -1.8389 +- 1.7544i; dividing by
  // sqrt(5 ln 2), about 1.8617, gives these poles.
  EXPECT_LT(MatchError({{-1.2474, 0}, {-0.9878, 0.9424}, {-0.9878, -0.9424}}, ToVector(proto.GetPoles())),
            1e-4);
  for (int n = 1; n <= 25; ++n) {
    SCOPED_TRACE("order " + std::to_string(n));
    request.order = n;
    ASSERT_TRUE(proto.Design(request));
    ASSERT_EQ(proto.GetPoles().count, n);
    ASSERT_EQ(proto.GetZeros().count, n);
    const double unscale = std::sqrt((2 * n - 1) * std::log(2.0));
    // theta_n(s) = sum (2n-k)! / (2^(n-k) k! (n-k)!) s^k, evaluated relative
    // to the sum of the magnitudes of its terms.
    for (int i = 0; i < n; ++i) {
      const Complex s = proto.GetPoles().values[i] * unscale;
      Complex value(0.0, 0.0);
      double scale = 0.0;
      for (int k = n; k >= 0; --k) {
        double c = std::tgamma(2 * n - k + 1.0) /
                   (std::pow(2.0, n - k) * std::tgamma(k + 1.0) * std::tgamma(n - k + 1.0));
        value = value * s + c;
        // scale sums |c_k| |s|^k, so the residual is judged against the size of the terms; at
        // order 25 the constant term 50! / (2^25 25!) is near 6e31, where an absolute bound would
        // not work.
        scale += c * std::pow(std::abs(s), k);
      }
      EXPECT_LT(std::abs(value) / scale, 1e-9) << "pole " << i;
      EXPECT_LT(proto.GetPoles().values[i].real(), 0.0);
      // All-pole: each of the n zeros must be at infinity.
      EXPECT_TRUE(DspOld::IsInfinite(proto.GetZeros().values[i]));
    }
    // The scaling puts the -3 dB point near 1 rad/s.
    EXPECT_GT(AnalogMagnitude(proto, 0.9), std::sqrt(0.5));
    EXPECT_LT(AnalogMagnitude(proto, 1.25), std::sqrt(0.5));
  }
}

TEST(BesselLowPass, OrdersBeyondTheAccurateRangeAreRefused) {
  Bessel proto;
  DspOld::DesignSpec request;
  request.order = 0;
  // Order 0 is accepted as an empty design with gain 1; -1 and orders above 25, the largest the
  // previous test designs, are refused and leave both lists empty.
  EXPECT_TRUE(proto.Design(request));
  EXPECT_EQ(proto.GetPoles().count, 0);
  EXPECT_EQ(proto.GetNormalGain(), 1.0);
  for (int order : {-1, 26, 30}) {
    SCOPED_TRACE("order " + std::to_string(order));
    request.order = order;
    EXPECT_FALSE(proto.Design(request));
    EXPECT_EQ(proto.GetPoles().count, 0);
    EXPECT_EQ(proto.GetZeros().count, 0);
  }
}

}  // namespace

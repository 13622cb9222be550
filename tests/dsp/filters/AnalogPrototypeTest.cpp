// The closed-form analog prototypes against the textbook pole formulas and
// magnitude responses, and the requests they refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "AnalogReference.h"
#include "dsp/filters/AnalogPrototypes.h"

namespace {

using analog_reference::AnalogMagnitude;
using analog_reference::Chebyshev;
using analog_reference::Complex;
using analog_reference::Db;
using analog_reference::MatchError;
using analog_reference::ToVector;
using DspOld::DesignSpec;
using std::numbers::pi;

// Adds storage for 16 roots to each prototype; the copy test reads that capacity back and the
// refusal test treats orders past 16 as out of range.
template <class Prototype>
struct Analog : Prototype, DspOld::PoleZeroLayoutSpace<16> {};

// Only the order is set; each test fills the fields its prototype reads and the rest keep their
// defaults.
DesignSpec Spec(int order) {
  DesignSpec request;
  request.order = order;
  return request;
}

// Covers DC, the pass band, the band edge closely (0.99, 1.0, 1.01), where the responses change
// fastest, and the stop band out to 10 rad/s.
const double kFrequencies[] = {0.0, 0.1, 0.37, 0.8, 0.99, 1.0, 1.01, 1.5, 2.7, 10.0};

TEST(ButterworthLowPass, PolesOnTheUnitCircleAndMaximallyFlatResponse) {
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE("order " + std::to_string(n));
    Analog<DspOld::ButterworthLowPassPrototype> proto;
    ASSERT_TRUE(proto.Design(Spec(n)));
    // s_k = -sin((2k+1) pi / 2n) + j cos((2k+1) pi / 2n)
    std::vector<Complex> expected;
    for (int k = 0; k < n; ++k) {
      const double a = (2 * k + 1) * pi / (2 * n);
      expected.emplace_back(-std::sin(a), std::cos(a));
    }
    EXPECT_LT(MatchError(expected, ToVector(proto.GetPoles())), 1e-14);
    // All n zeros are held as infinite entries, which the reference response leaves out, so the
    // filter is all-pole.
    ASSERT_EQ(proto.GetZeros().count, n);
    for (int k = 0; k < n; ++k) {
      EXPECT_TRUE(DspOld::IsInfinite(proto.GetZeros().values[k]));
    }
    // Normal frequency 0 with gain 1 makes AnalogMagnitude scale the response to exactly 1 at DC.
    EXPECT_EQ(proto.GetNormalW(), 0.0);
    EXPECT_EQ(proto.GetNormalGain(), 1.0);
    for (double w : kFrequencies) {
      // For n = 2 at w = 2 the expected magnitude is 1 / sqrt(1 + 16), about 0.2425.
      const double expectedMagnitude = 1.0 / std::sqrt(1.0 + std::pow(w, 2 * n));
      EXPECT_NEAR(AnalogMagnitude(proto, w), expectedMagnitude, 1e-12) << "w " << w;
    }
  }
}

TEST(ChebyshevILowPass, PolesAndEquirippleResponse) {
  for (int n = 1; n <= 9; ++n) {
    for (double rippleDb : {0.1, 1.0, 3.0}) {
      SCOPED_TRACE("order " + std::to_string(n) + ", ripple " + std::to_string(rippleDb));
      Analog<DspOld::ChebyshevILowPassPrototype> proto;
      DesignSpec request = Spec(n);
      request.rippleDb = rippleDb;
      ASSERT_TRUE(proto.Design(request));
      // Ripple in dB to eps: 1 dB gives sqrt(10^0.1 - 1), about 0.509; a then sets how far the
      // poles sit from the imaginary axis.
      const double eps = std::sqrt(std::pow(10.0, rippleDb / 10.0) - 1.0);
      const double a = std::asinh(1.0 / eps) / n;
      std::vector<Complex> expected;
      for (int k = 1; k <= n; ++k) {
        const double angle = (2 * k - 1) * pi / (2 * n);
        expected.emplace_back(-std::sinh(a) * std::sin(angle), std::cosh(a) * std::cos(angle));
      }
      EXPECT_LT(MatchError(expected, ToVector(proto.GetPoles())), 1e-12);
      // Odd orders peak at DC (gain 1); even orders sit in a ripple trough there, e.g. 3 dB ripple
      // gives 10^(-0.15), about 0.708.
      EXPECT_NEAR(proto.GetNormalGain(), (n % 2) ? 1.0 : std::pow(10.0, -rippleDb / 20.0), 1e-15);
      for (double w : kFrequencies) {
        const double t = Chebyshev(n, w);
        EXPECT_NEAR(AnalogMagnitude(proto, w), 1.0 / std::sqrt(1.0 + eps * eps * t * t), 1e-10)
            << "w " << w;
      }
    }
  }
}

TEST(ChebyshevIILowPass, InverseChebyshevResponseAndStopBand) {
  for (int n = 1; n <= 9; ++n) {
    for (double stopDb : {20.0, 40.0, 60.0}) {
      SCOPED_TRACE("order " + std::to_string(n) + ", stop " + std::to_string(stopDb));
      Analog<DspOld::ChebyshevIILowPassPrototype> proto;
      DesignSpec request = Spec(n);
      request.stopAttenuationDb = stopDb;
      ASSERT_TRUE(proto.Design(request));
      // |H|^2 = eps^2 T_n(1/w)^2 / (1 + eps^2 T_n(1/w)^2), eps^2 = 1 / (10^(A/10) - 1),
      // so that |T_n| <= 1 beyond w = 1 keeps |H|^2 at or below 10^(-A/10).
      const double eps2 = 1.0 / (std::pow(10.0, stopDb / 10.0) - 1.0);
      double worstStopDb = -1000.0;
      for (double w : kFrequencies) {
        // At DC, 1 / w is infinite, so only the unit pass-band gain is checked.
        if (w == 0.0) {
          EXPECT_NEAR(AnalogMagnitude(proto, w), 1.0, 1e-12);
          continue;
        }
        const double t = Chebyshev(n, 1.0 / w);
        const double expected = std::sqrt(eps2 * t * t / (1.0 + eps2 * t * t));
        EXPECT_NEAR(AnalogMagnitude(proto, w), expected, 1e-9) << "w " << w;
      }
      // Sweeps the stop band in 1% frequency steps for its loudest point.
      for (double w = 1.0; w < 50.0; w *= 1.01) {
        worstStopDb = std::max(worstStopDb, Db(AnalogMagnitude(proto, w)));
      }
      // The loudest point may not rise above -A dB, and must come within 0.05 dB of it.
      EXPECT_LE(worstStopDb, -stopDb + 1e-6);
      EXPECT_GE(worstStopDb, -stopDb - 0.05);  // equiripple: the peaks reach the bound
    }
  }
}

// Butterworth shelf: |H(jw)|^2 = (g + w^2n) / (1/g + w^2n), g the linear gain.
TEST(ButterworthLowShelf, ShelfResponseAndMirrorImages) {
  for (int n = 1; n <= 6; ++n) {
    for (double gainDb : {-12.0, -6.0, 6.0, 12.0}) {
      SCOPED_TRACE("order " + std::to_string(n) + ", gain " + std::to_string(gainDb));
      Analog<DspOld::ButterworthLowShelfPrototype> proto;
      Analog<DspOld::ButterworthLowShelfPrototype> mirror;
      DesignSpec request = Spec(n);
      request.gainDb = gainDb;
      ASSERT_TRUE(proto.Design(request));
      request.gainDb = -gainDb;
      ASSERT_TRUE(mirror.Design(request));
      // Shelves are normalized at the high end, where the gain is 0 dB; AnalogMagnitude evaluates
      // that at w = 1e9.
      EXPECT_EQ(proto.GetNormalW(), pi);
      // At DC the formula gives sqrt(g / (1 / g)) = g, so 6 dB reads about 1.995 there, and it
      // tends to 1 as w grows.
      const double g = std::pow(10.0, gainDb / 20.0);
      for (double w : kFrequencies) {
        const double w2n = std::pow(w, 2 * n);
        EXPECT_NEAR(AnalogMagnitude(proto, w), std::sqrt((g + w2n) / (1.0 / g + w2n)), 1e-12)
            << "w " << w;
        // Designing the negated gain must negate the dB response at every frequency.
        EXPECT_NEAR(Db(AnalogMagnitude(proto, w)), -Db(AnalogMagnitude(mirror, w)), 1e-10);
      }
      // The mirror's zeros are this design's poles, since negating the gain swaps the two root
      // lists.
      EXPECT_LT(MatchError(ToVector(proto.GetPoles()), ToVector(mirror.GetZeros())), 1e-12);
    }
  }
}

// Chebyshev I shelf: the band 0 .. 1 rad/s ripples between gainDb and
// gainDb -+ rippleDb, the response runs between 0 dB and gainDb, the high end is 0 dB.
TEST(ChebyshevILowShelf, RippleBandAndLevels) {
  for (int n = 1; n <= 6; ++n) {
    for (double gainDb : {-12.0, -3.0, 3.0, 12.0}) {
      for (double rippleDb : {0.5, 1.0}) {
        SCOPED_TRACE("order " + std::to_string(n) + ", gain " + std::to_string(gainDb) +
                     ", ripple " + std::to_string(rippleDb));
        Analog<DspOld::ChebyshevILowShelfPrototype> proto;
        DesignSpec request = Spec(n);
        request.gainDb = gainDb;
        request.rippleDb = rippleDb;
        ASSERT_TRUE(proto.Design(request));
        // Band edge level: a 12 dB boost with 1 dB ripple gives 11 dB, a 12 dB cut gives -11 dB.
        const double edgeDb = gainDb > 0 ? gainDb - rippleDb : gainDb + rippleDb;
        const double lowDb = std::min(gainDb, edgeDb);
        const double highDb = std::max(gainDb, edgeDb);
        for (double w = 0.0; w <= 1.0; w += 0.01) {
          const double db = Db(AnalogMagnitude(proto, w));
          EXPECT_GE(db, lowDb - 1e-6) << "w " << w;
          EXPECT_LE(db, highDb + 1e-6) << "w " << w;
        }
        EXPECT_NEAR(Db(AnalogMagnitude(proto, 1.0)), edgeDb, 1e-6);
        // As in the low pass, odd orders sit at the full gain at DC and even orders at the ripple
        // edge.
        EXPECT_NEAR(Db(AnalogMagnitude(proto, 0.0)), (n % 2) ? gainDb : edgeDb, 1e-6);
        EXPECT_NEAR(Db(AnalogMagnitude(proto, 1e6)), 0.0, 1e-6);
        // Above 1 rad/s the response may not overshoot either 0 dB or the shelf gain.
        for (double w = 1.0; w < 1e4; w *= 1.1) {
          const double db = Db(AnalogMagnitude(proto, w));
          EXPECT_GE(db, std::min(0.0, gainDb) - 1e-6);
          EXPECT_LE(db, std::max(0.0, gainDb) + 1e-6);
        }
      }
    }
  }
}

// Chebyshev II shelf: gainDb at DC; from 1 rad/s on the response ripples
// within rippleDb on the far side of 0 dB (below for a boost, above for a cut).
TEST(ChebyshevIILowShelf, DcGainAndHighBandRipple) {
  for (int n = 1; n <= 6; ++n) {
    for (double gainDb : {-12.0, -3.0, -0.5, 0.5, 3.0, 12.0}) {
      for (double rippleDb : {0.5, 1.0, 6.0}) {
        SCOPED_TRACE("order " + std::to_string(n) + ", gain " + std::to_string(gainDb) +
                     ", ripple " + std::to_string(rippleDb));
        Analog<DspOld::ChebyshevIILowShelfPrototype> proto;
        DesignSpec request = Spec(n);
        request.gainDb = gainDb;
        request.rippleDb = rippleDb;
        ASSERT_TRUE(proto.Design(request));
        EXPECT_NEAR(Db(AnalogMagnitude(proto, 0.0)), gainDb, 1e-6);
        // A boost may ripple down to -rippleDb and a cut up to +rippleDb, each up to 0 dB; gain 3
        // with ripple 6 allows -6 .. 0 dB.
        const double lowDb = gainDb > 0 ? -rippleDb : 0.0;
        const double highDb = gainDb > 0 ? 0.0 : rippleDb;
        for (double w = 1.0; w < 1e4; w *= 1.05) {
          const double db = Db(AnalogMagnitude(proto, w));
          EXPECT_GE(db, lowDb - 1e-6) << "w " << w;
          EXPECT_LE(db, highDb + 1e-6) << "w " << w;
        }
        // Every pole and every zero lies in the left half plane, so the shelf is stable and
        // minimum phase.
        for (int k = 0; k < n; ++k) {
          EXPECT_LT(proto.GetPoles().values[k].real(), 0.0);
          EXPECT_LT(proto.GetZeros().values[k].real(), 0.0);
        }
      }
    }
  }
}

TEST(ChebyshevShelves, ZeroGainIsFlat) {
  Analog<DspOld::ChebyshevILowShelfPrototype> typeI;
  Analog<DspOld::ChebyshevIILowShelfPrototype> typeII;
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE("order " + std::to_string(n));
    DesignSpec request = Spec(n);
    request.rippleDb = 1.0;
    request.gainDb = 0.0;
    for (DspOld::PoleZeroLayout* layout :
         {static_cast<DspOld::PoleZeroLayout*>(&typeI), static_cast<DspOld::PoleZeroLayout*>(&typeII)}) {
      // Design is called on the concrete object, chosen by address, while the checks go through
      // the base pointer.
      const bool designed = layout == &typeI ? typeI.Design(request) : typeII.Design(request);
      EXPECT_TRUE(designed);
      EXPECT_EQ(layout->GetPoles().count, 0);
      EXPECT_EQ(layout->GetZeros().count, 0);
      EXPECT_EQ(layout->GetNormalGain(), 1.0);
      for (double w : kFrequencies) {
        EXPECT_EQ(AnalogMagnitude(*layout, w), 1.0);
      }
    }
  }
}

TEST(AnalogPrototypes, ZeroOrderGivesEmptyListsWithTheNormalGain) {
  Analog<DspOld::ChebyshevILowPassPrototype> cheby;
  DesignSpec request = Spec(0);
  request.rippleDb = 1.0;
  ASSERT_TRUE(cheby.Design(request));
  EXPECT_EQ(cheby.GetPoles().count, 0);
  EXPECT_EQ(cheby.GetZeros().count, 0);
  // Order 0 still carries the ripple gain of an even order: 1 dB gives 10^(-0.05), about 0.891.
  EXPECT_NEAR(cheby.GetNormalGain(), std::pow(10.0, -0.05), 1e-15);
  Analog<DspOld::ButterworthLowPassPrototype> butter;
  ASSERT_TRUE(butter.Design(request));
  EXPECT_EQ(butter.GetPoles().count, 0);
  EXPECT_EQ(butter.GetNormalGain(), 1.0);
}

// A refused design leaves a pass-through layout, whatever was there before.
TEST(AnalogPrototypes, RequestsOutsideTheDomainAreRefused) {
  struct Case {
    const char* name;
    int order;
    double rippleDb;
    double stopDb;
    double gainDb;
  };
  const Case cases[] = {
      {"negative order", -1, 1.0, 40.0, 6.0},
      {"order beyond the lists", 17, 1.0, 40.0, 6.0},
      {"zero ripple", 4, 0.0, 40.0, 6.0},
      {"negative ripple", 4, -1.0, 40.0, 6.0},
      {"NaN ripple", 4, NAN, 40.0, 6.0},
      {"zero stop attenuation", 4, 1.0, 0.0, 6.0},
      {"infinite gain", 4, 1.0, 40.0, INFINITY},
      {"type I shelf ripple as deep as the gain", 4, 6.0, 40.0, 6.0},
      {"type I shelf ripple deeper than a cut", 4, 6.0, 40.0, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignSpec good = Spec(4);
    good.rippleDb = 1.0;
    good.stopAttenuationDb = 40.0;
    good.gainDb = 12.0;
    DesignSpec bad = Spec(c.order);
    bad.rippleDb = c.rippleDb;
    bad.stopAttenuationDb = c.stopDb;
    bad.gainDb = c.gainDb;

    Analog<DspOld::ButterworthLowPassPrototype> bwLp;
    Analog<DspOld::ButterworthLowShelfPrototype> bwLs;
    Analog<DspOld::ChebyshevILowPassPrototype> c1Lp;
    Analog<DspOld::ChebyshevILowShelfPrototype> c1Ls;
    Analog<DspOld::ChebyshevIILowPassPrototype> c2Lp;
    Analog<DspOld::ChebyshevIILowShelfPrototype> c2Ls;
    ASSERT_TRUE(bwLp.Design(good) && bwLs.Design(good) && c1Lp.Design(good) && c1Ls.Design(good) &&
                c2Lp.Design(good) && c2Ls.Design(good));
    // Which designs read which field decides which of them must refuse.
    const bool orderBad = c.order < 0 || c.order > 16;
    // Written as a negated comparison so a NaN ripple also counts as bad.
    const bool rippleBad = !(c.rippleDb > 0.0);
    const bool stopBad = !(c.stopDb > 0.0);
    const bool gainBad = !std::isfinite(c.gainDb);
    const bool shelfRippleBad = c.rippleDb >= std::fabs(c.gainDb);
    // Each pair holds the actual outcome and the expected one; every prototype was designed from
    // the good spec first, so a refusal must also clear those roots.
    const std::pair<bool, bool> outcomes[] = {
        {bwLp.Design(bad), !orderBad},
        {bwLs.Design(bad), !orderBad && !gainBad},
        {c1Lp.Design(bad), !orderBad && !rippleBad},
        {c1Ls.Design(bad), !orderBad && !rippleBad && !gainBad && !shelfRippleBad},
        {c2Lp.Design(bad), !orderBad && !stopBad},
        {c2Ls.Design(bad), !orderBad && !rippleBad && !gainBad},
    };
    const DspOld::PoleZeroLayout* layouts[] = {&bwLp, &bwLs, &c1Lp, &c1Ls, &c2Lp, &c2Ls};
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE("prototype " + std::to_string(i));
      EXPECT_EQ(outcomes[i].first, outcomes[i].second);
      if (!outcomes[i].first) {
        EXPECT_EQ(layouts[i]->GetPoles().count, 0);
        EXPECT_EQ(layouts[i]->GetZeros().count, 0);
        EXPECT_EQ(layouts[i]->GetNormalGain(), 1.0);
      }
      // Whatever survives, every pole must have a finite magnitude.
      for (int k = 0; k < layouts[i]->GetPoles().count; ++k) {
        EXPECT_TRUE(std::isfinite(std::abs(layouts[i]->GetPoles().values[k])));
      }
    }
  }
}

// True when p falls within the bytes of object, which shows that storage lies inside the object
// itself.
template <class T>
bool PointsInside(const T& object, const void* p) {
  const auto* begin = reinterpret_cast<const char*>(&object);
  const auto* q = static_cast<const char*>(p);
  return q >= begin && q < begin + sizeof(T);
}

TEST(PoleZeroLayoutSpace, CopiesOwnTheirLists) {
  using Proto = Analog<DspOld::ChebyshevILowPassPrototype>;
  Proto original;
  DesignSpec request = Spec(5);
  request.rippleDb = 0.5;
  ASSERT_TRUE(original.Design(request));
  Proto copy(original);
  Proto assigned;
  assigned = original;
  for (const Proto* p : {&copy, &assigned}) {
    // The copy's root list and its arrays lie inside the copy, not inside the original.
    EXPECT_TRUE(PointsInside(*p, &p->GetPoles()));
    EXPECT_TRUE(PointsInside(*p, p->GetPoles().values));
    EXPECT_TRUE(PointsInside(*p, p->GetZeros().values));
    EXPECT_EQ(p->GetPoles().capacity, 16);
    EXPECT_EQ(p->GetPoles().count, 5);
    EXPECT_EQ(p->GetNormalGain(), original.GetNormalGain());
    EXPECT_EQ(MatchError(ToVector(original.GetPoles()), ToVector(p->GetPoles())), 0.0);
  }
  // Redesigning the original at order 2 must leave the copy's five poles unchanged.
  const std::vector<Complex> before = ToVector(copy.GetPoles());
  request.order = 2;
  ASSERT_TRUE(original.Design(request));
  EXPECT_EQ(copy.GetPoles().count, 5);
  EXPECT_EQ(MatchError(before, ToVector(copy.GetPoles())), 0.0);
}

}  // namespace

// Every biquad design against the Audio EQ Cookbook written out in
// CookbookReference.h: stored coefficients, response in magnitude and phase,
// and the impulse response that the running filter produces.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/filters/BiquadDesigns.h"
#include "dsp/filters/BiquadFilters.h"
#include "dsp/filters/CookbookReference.h"

namespace {

using cookbook::Coefficients;
using cookbook::Trig;

// Runnable mixes a design class with a one-stage BiquadFilter so one object can be both designed
// and run. Observe relies on this to reach the Setup variants, GetStages, Response and Process on
// the same filter.
template <class Design>
struct Runnable : Design, DspOld::BiquadFilter<1> {};

// What one designed filter shows from outside.
struct Observed {
  // The target coefficients of stage 0, copied right after the design and before any sample is
  // processed. ExpectMatchesReference compares them with the Cookbook set, normalised by a0 and
  // with feedback negated.
  DspOld::StageCoefficients stored;
  std::vector<std::complex<double>> response;  // at the probe frequencies
  // The first kImpulseLength outputs of the freshly designed filter, produced by filtering a unit
  // impulse in place.
  std::vector<double> impulse;
};

// Both the filter under test and cookbook::Filter run on an impulse of this length, so their
// samples compare index for index.
constexpr size_t kImpulseLength = 200;

// A fresh Runnable is built for each call, and the caller's setup chooses which Setup variant
// runs. Coefficients are read first, so they show the design alone. Response is taken at each
// probe in order, so response[i] pairs with probesW[i]. Processing comes last, on one channel with
// skip 0.
template <class Design>
Observed Observe(const std::function<void(Design&)>& setup, const std::vector<double>& probesW) {
  Runnable<Design> filter;
  setup(filter);
  Observed out;
  // A BiquadFilter<1> is used with a single stage here, so the whole design is read from stage 0.
  const auto& stage = filter.GetStages()[0];
  out.stored = {stage.A1, stage.A2, stage.B0, stage.B1, stage.B2};
  for (double w : probesW) {
    out.response.push_back(filter.Response(w));
  }
  out.impulse = cookbook::Impulse(kImpulseLength);
  // The impulse is filtered in place. There is one channel and skip 0, so each element is one
  // frame.
  filter.Process(out.impulse.size(), out.impulse.data(), 0);
  return out;
}

// One labelled design case. It holds its expected Cookbook coefficients and a deferred run, which
// designs and observes the filter only when the test calls it with the probe frequencies.
struct DesignCase {
  std::string name;
  double f;  // normalised design frequency, to place the probes
  Coefficients reference;
  // run receives the probes from ProbesAround(f) and returns what Observe saw.
  std::function<Observed(const std::vector<double>&)> run;
};

// For f = 0.2 the ratios give 0.02, 0.1, 0.166, 0.242 and 0.4 cycles, and 0.8 is dropped. The two
// fixed probes at 0.003 and 0.45 are then appended, and every probe is converted to radians per
// sample.
std::vector<double> ProbesAround(double f) {
  // Around the design frequency and across the band; never exactly on it, so
  // a notch's zero leaves the phase defined.
  std::vector<double> w;
  for (double ratio : {0.1, 0.5, 0.83, 1.21, 2.0, 4.0}) {
    const double fp = f * ratio;
    // Probes at or above 0.49 cycles are skipped, which keeps every probe below Nyquist. At f =
    // 0.41 only ratios 0.1, 0.5 and 0.83 survive, since 0.41 × 1.21 = 0.496.
    if (fp < 0.49) {
      w.push_back(2.0 * std::numbers::pi * fp);
    }
  }
  // These two probes, one near DC and one near Nyquist, are added for every case whatever f is.
  // High designs therefore still see the bottom of the band, and low designs the top.
  w.push_back(2.0 * std::numbers::pi * 0.003);
  w.push_back(2.0 * std::numbers::pi * 0.45);
  return w;
}

// Three views are checked, each with a bound scaled from one base tolerance. Coefficients use
// tolerance × max(1, |value|). Magnitude in dB and phase in radians use 1e6 × tolerance. Impulse
// samples use 1e3 × tolerance × the reference peak. With 1e-12 these become 1e-6 dB, 1e-6 rad and
// 1e-9 of the peak.
void ExpectMatchesReference(const Observed& got, const Coefficients& ref, const std::vector<double>& probesW,
                            double tolerance) {
  // Stored form: feedback negated, everything normalised by a0.
  const double expected[5] = {-ref.a1 / ref.a0, -ref.a2 / ref.a0, ref.b0 / ref.a0, ref.b1 / ref.a0,
                              ref.b2 / ref.a0};
  const double stored[5] = {got.stored.A1, got.stored.A2, got.stored.B0, got.stored.B1, got.stored.B2};
  const char* names[5] = {"A1", "A2", "B0", "B1", "B2"};
  for (int i = 0; i < 5; ++i) {
    // The bound is absolute for coefficients smaller than 1 and relative for larger ones. For
    // example, an expected -1.6 gets 1.6e-12 at tolerance 1e-12.
    EXPECT_NEAR(stored[i], expected[i], tolerance * std::max(1.0, std::abs(expected[i]))) << names[i];
  }
  for (size_t i = 0; i < probesW.size(); ++i) {
    // want comes from the unnormalised ref. a0 divides the numerator and denominator alike, so it
    // cancels and want compares directly with the filter's own Response.
    const std::complex<double> want = cookbook::Response(ref, probesW[i]);
    const std::complex<double> have = got.response[i];
    const double wantDb = 20.0 * std::log10(std::abs(want));
    const double haveDb = 20.0 * std::log10(std::abs(have));
    // Comparing in dB makes the bound proportional to the response. Probes deep in a stop band are
    // then held to the same relative accuracy as those in the pass band.
    EXPECT_NEAR(haveDb, wantDb, 1e6 * tolerance) << "magnitude (dB) at w = " << probesW[i];
    // Phase difference, wrap-safe.
    EXPECT_NEAR(std::arg(have * std::conj(want)), 0.0, 1e6 * tolerance) << "phase at w = " << probesW[i];
  }
  // The reference impulse comes from running the unnormalised Cookbook coefficients through
  // cookbook::Filter on the same length of impulse that Observe used.
  const std::vector<double> wantImpulse = cookbook::Filter(ref, cookbook::Impulse(kImpulseLength));
  // peak is the largest absolute reference sample. Scaling the impulse bound by it keeps the check
  // proportional whether a design's impulse response is large or small.
  double peak = 0.0;
  for (double v : wantImpulse) {
    peak = std::max(peak, std::abs(v));
  }
  for (size_t n = 0; n < kImpulseLength; ++n) {
    // An ASSERT failure returns from this helper only. The first mismatching sample is reported,
    // and the caller's loop carries on with the next case.
    ASSERT_NEAR(got.impulse[n], wantImpulse[n], 1e3 * tolerance * peak) << "impulse response sample " << n;
  }
}

// Square root by the bit-pattern rule: shift right by one, add 0x1FF8000000000000.
double FastSqrtRule(double x) {
  // memcpy moves the double's bits into an integer and, below, back again. This avoids reading one
  // type through a pointer to another.
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  // The arithmetic works on the raw bit pattern, so the result is only an approximation. The
  // FastSqrt test requires DspOld::FastSqrt to equal this bit for bit and to lie within 7% of
  // std::sqrt.
  bits = (bits >> 1) + 0x1FF8000000000000ULL;
  double out = 0.0;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Form selects which entry point a case calls: SetupCommon with precomputed trig terms, Setup with
// exact trig, or SetupFast with the fast approximations.
enum class Form { kCommon, kExact, kFast };

// The returned text goes into every case label, and so into the SCOPED_TRACE output when a case
// fails.
const char* FormName(Form form) {
  switch (form) {
    case Form::kCommon: return "SetupCommon";
    case Form::kExact: return "Setup";
    case Form::kFast: return "SetupFast";
  }
  return "?";
}

// The six Q-form designs: the same (f, Q) grid for each.
template <class Design>
void AddQFormCases(std::vector<DesignCase>& cases, const std::string& name,
                   Coefficients (*formula)(const Trig&, double)) {
  // The nested loops give 3 forms × 4 frequencies × 3 Q values = 36 cases per design. Six designs
  // call this function, so it supplies 216 cases in all.
  for (Form form : {Form::kCommon, Form::kExact, Form::kFast}) {
    for (double f : {0.004, 0.05, 0.2, 0.41}) {
      for (double q : {0.5, 0.707, 3.0}) {
        // A fast case builds its reference from FastTrig. It therefore checks SetupFast against
        // the Cookbook formula on the same approximate sine and cosine, not against the exact
        // design. That is why every form can share the 1e-12 tolerance.
        const Trig t = form == Form::kFast ? cookbook::FastTrig(f) : cookbook::ExactTrig(f);
        std::ostringstream label;
        label << name << "::" << FormName(form) << " f=" << f << " Q=" << q;
        // The outer lambda copies form, f, q and t because it runs after this loop iteration ends.
        // The inner setup lambda captures by reference, which holds only while Observe is running.
        cases.push_back({label.str(), f, formula(t, cookbook::AlphaFromQ(t, q)),
                         [form, f, q, t](const std::vector<double>& w) {
                           return Observe<Design>(
                               [&](Design& d) {
                                 // The caller supplies sine, cosine and Q directly here, so this
                                 // form exercises the shared core without its trig step.
                                 if (form == Form::kCommon) d.SetupCommon(t.s, t.c, q);
                                 if (form == Form::kExact) d.Setup(f, q);
                                 if (form == Form::kFast) d.SetupFast(f, q);
                               },
                               w);
                         }});
      }
    }
  }
}

template <class Design>
void AddShelfCases(std::vector<DesignCase>& cases, const std::string& name,
                   Coefficients (*formula)(const Trig&, double, double)) {
  for (Form form : {Form::kCommon, Form::kExact, Form::kFast}) {
    for (double f : {0.004, 0.05, 0.2, 0.41}) {
      for (double gainDb : {-9.0, 0.707, 12.0}) {
        for (double slope : {0.5, 1.0, 4.0}) {
          const double A = cookbook::ShelfAmplitude(gainDb);
          // This expression is the radicand under the square root in the shelf alpha. A negative
          // value has no defined Cookbook shelf, so that combination is left out. At slope 1 the
          // term is zero and the radicand is 2, so those combinations are always kept.
          if ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0 < 0.0) {
            continue;  // undefined shelf
          }
          const Trig t = form == Form::kFast ? cookbook::FastTrig(f) : cookbook::ExactTrig(f);
          // The fast form takes both square roots of beta from the bit-pattern rule.
          const double alpha =
              form == Form::kFast
                  ? FastSqrtRule(A) * t.s * FastSqrtRule((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0) /
                        (2.0 * std::sqrt(A))
                  : cookbook::ShelfAlpha(t, A, slope);
          std::ostringstream label;
          label << name << "::" << FormName(form) << " f=" << f << " gainDb=" << gainDb << " S=" << slope;
          // The reference uses this form's alpha. Exact and common cases therefore compare against
          // cookbook::ShelfAlpha, and fast cases against the bit-pattern alpha computed above.
          cases.push_back({label.str(), f, formula(t, alpha, A),
                           [form, f, gainDb, slope, t, A, alpha](const std::vector<double>& w) {
                             return Observe<Design>(
                                 [&](Design& d) {
                                   // The shelf SetupCommon takes the cosine, A and the product
                                   // 2·sqrt(A)·alpha, so the test passes that product rather than
                                   // alpha itself.
                                   if (form == Form::kCommon) d.SetupCommon(t.c, A, 2.0 * std::sqrt(A) * alpha);
                                   if (form == Form::kExact) d.Setup(f, gainDb, slope);
                                   if (form == Form::kFast) d.SetupFast(f, gainDb, slope);
                                 },
                                 w);
                           }});
        }
      }
    }
  }
}

// For each frequency and gain there are two groups. Bandwidth-form cases cover all three entry
// points, giving 3×4×3×3 = 108 cases. Q-form cases cover Setup and SetupFast only, giving 2×4×3×3
// = 72.
void AddPeakingCases(std::vector<DesignCase>& cases) {
  using DspOld::BiquadPk;
  for (Form form : {Form::kCommon, Form::kExact, Form::kFast}) {
    for (double f : {0.004, 0.05, 0.2, 0.41}) {
      for (double gainDb : {-9.0, 0.707, 12.0}) {
        // A and t depend only on gain, frequency and form. They are computed once here and shared
        // by the bandwidth loop and the Q loop.
        const double A = cookbook::ShelfAmplitude(gainDb);
        const Trig t = form == Form::kFast ? cookbook::FastTrig(f) : cookbook::ExactTrig(f);
        for (double bw : {0.3, 1.0, 2.5}) {
          const double alpha = cookbook::AlphaFromBandwidth(t, bw);
          std::ostringstream label;
          label << "BiquadPk::" << FormName(form) << " f=" << f << " gainDb=" << gainDb << " BW=" << bw;
          cases.push_back({label.str(), f, cookbook::PeakingEq(t, alpha, A),
                           [form, f, gainDb, bw, t, A, alpha](const std::vector<double>& w) {
                             return Observe<BiquadPk>(
                                 [&](BiquadPk& d) {
                                   // The peaking SetupCommon takes sine, cosine, the
                                   // bandwidth-derived alpha and A directly.
                                   if (form == Form::kCommon) d.SetupCommon(t.s, t.c, alpha, A);
                                   if (form == Form::kExact) d.Setup(f, gainDb, bw);
                                   if (form == Form::kFast) d.SetupFast(f, gainDb, bw);
                                 },
                                 w);
                           }});
        }
        // The Q group below calls only SetupWithQ and SetupFastWithQ, so the common form skips it.
        if (form == Form::kCommon) {
          continue;
        }
        for (double q : {0.5, 0.8, 4.0}) {
          const double alpha = cookbook::AlphaFromQ(t, q);
          std::ostringstream label;
          label << "BiquadPk::" << (form == Form::kFast ? "SetupFastWithQ" : "SetupWithQ") << " f=" << f
                << " gainDb=" << gainDb << " Q=" << q;
          cases.push_back({label.str(), f, cookbook::PeakingEq(t, alpha, A),
                           [form, f, gainDb, q](const std::vector<double>& w) {
                             return Observe<BiquadPk>(
                                 [&](BiquadPk& d) {
                                   if (form == Form::kExact) d.SetupWithQ(f, gainDb, q);
                                   if (form == Form::kFast) d.SetupFastWithQ(f, gainDb, q);
                                 },
                                 w);
                           }});
        }
      }
    }
  }
}

// All generators append to one vector. Failures are identified by the case labels, not by
// position.
std::vector<DesignCase> AllDesignCases() {
  std::vector<DesignCase> cases;
  AddQFormCases<DspOld::BiquadLp>(cases, "BiquadLp", cookbook::LowPass);
  AddQFormCases<DspOld::BiquadHp>(cases, "BiquadHp", cookbook::HighPass);
  AddQFormCases<DspOld::BiquadBp1>(cases, "BiquadBp1", cookbook::BandPassSkirt);
  AddQFormCases<DspOld::BiquadBp2>(cases, "BiquadBp2", cookbook::BandPassPeak);
  AddQFormCases<DspOld::BiquadBs>(cases, "BiquadBs", cookbook::Notch);
  AddQFormCases<DspOld::BiquadAp>(cases, "BiquadAp", cookbook::AllPass);
  AddShelfCases<DspOld::BiquadLs>(cases, "BiquadLs", cookbook::LowShelf);
  AddShelfCases<DspOld::BiquadHs>(cases, "BiquadHs", cookbook::HighShelf);
  AddPeakingCases(cases);
  return cases;
}

TEST(BiquadDesigns, EveryDesignMatchesTheCookbook) {
  const std::vector<DesignCase> cases = AllDesignCases();
  // The Q-form and peaking generators alone give 216 + 180 = 396 cases. Any count at or below 300
  // means the generators stopped producing cases.
  ASSERT_GT(cases.size(), 300u);
  for (const DesignCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> probes = ProbesAround(c.f);
    // Each case gets probes placed around its own design frequency. SCOPED_TRACE attaches the case
    // label to every failure raised inside the helper.
    ExpectMatchesReference(c.run(probes), c.reference, probes, 1e-12);
  }
}

// The fast forms stay near the exact Cookbook design (the approximation is
// within 0.0011 of sine and cosine), so they are the same filter to a
// fraction of a dB away from the corner's steepest part.
TEST(BiquadDesigns, FastFormsStayCloseToExactOnes) {
  for (double f : {0.01, 0.05, 0.2, 0.4}) {
    SCOPED_TRACE("f=" + std::to_string(f));
    DspOld::BiquadHp exact;
    DspOld::BiquadHp fast;
    exact.Setup(f, 0.707);
    fast.SetupFast(f, 0.707);
    for (double ratio : {0.5, 1.0, 2.0}) {
      // Probes are clamped at 0.45 cycles. At f = 0.4, ratio 2 would give 0.8 and is probed at
      // 0.45 instead. The magnitudes may differ by up to 1 dB.
      const double w = 2.0 * std::numbers::pi * std::min(f * ratio, 0.45);
      EXPECT_NEAR(20.0 * std::log10(std::abs(fast.Response(w))), 20.0 * std::log10(std::abs(exact.Response(w))),
                  1.0);
    }
  }
}

// Values given for the designs, to nine digits.
TEST(BiquadDesigns, PublishedExampleValues) {
  DspOld::BiquadLp lp;
  lp.Setup(0.05, 0.8);
  DspOld::BiquadHp hp;
  hp.Setup(0.05, 0.8);
  DspOld::BiquadPk pk;
  pk.SetupWithQ(0.05, 6.0, 0.8);
  struct Expect {
    const char* name;
    const DspOld::Cascade* cascade;
    double a1, a2, b0, b1, b2;
  };
  // Low-pass and high-pass share A1 and A2 because the same f and Q give the same denominator. The
  // bounds are 5e-8 for A1 and B1, whose magnitudes exceed 1, and 5e-9 for the rest.
  const Expect table[] = {
      {"BiquadLp::Setup(0.05, 0.8)", &lp, 1.5942136, -0.676255376, 0.0205104444, 0.0410208888, 0.0205104444},
      {"BiquadHp::Setup(0.05, 0.8)", &hp, 1.5942136, -0.676255376, 0.817617244, -1.63523449, 0.817617244},
      {"BiquadPk::SetupWithQ(0.05, 6, 0.8)", &pk, 1.67332065, -0.759433457, 1.11971341, -1.67332065, 0.63972005},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE(e.name);
    const auto& s = e.cascade->GetStages()[0];
    EXPECT_NEAR(s.A1, e.a1, 5e-8);
    EXPECT_NEAR(s.A2, e.a2, 5e-9);
    EXPECT_NEAR(s.B0, e.b0, 5e-9);
    EXPECT_NEAR(s.B1, e.b1, 5e-8);
    EXPECT_NEAR(s.B2, e.b2, 5e-9);
  }
}

// At 0 dB the shelves and the peak must reduce to a stage whose numerator equals its denominator.
// That makes H(z) exactly 1, which is checked at four frequencies to 1e-14.
TEST(BiquadDesigns, ZeroDecibelShelvesAndPeakAreUnity) {
  DspOld::BiquadLs ls;
  DspOld::BiquadHs hs;
  DspOld::BiquadPk pk;
  DspOld::BiquadPk pkq;
  ls.Setup(0.03, 0.0, 1.0);
  hs.Setup(0.03, 0.0, 1.0);
  pk.Setup(0.03, 0.0, 1.0);
  pkq.SetupWithQ(0.03, 0.0, 2.0);
  const std::pair<const char*, const DspOld::Cascade*> table[] = {
      {"BiquadLs", &ls}, {"BiquadHs", &hs}, {"BiquadPk", &pk}, {"BiquadPk Q", &pkq}};
  for (const auto& [name, cascade] : table) {
    SCOPED_TRACE(name);
    const auto& s = cascade->GetStages()[0];
    // Numerator B0 + B1 z^-1 + B2 z^-2 equals denominator 1 - A1 z^-1 - A2 z^-2.
    EXPECT_NEAR(s.B0, 1.0, 1e-15);
    EXPECT_NEAR(s.B1, -s.A1, 1e-15);
    EXPECT_NEAR(s.B2, -s.A2, 1e-15);
    for (double w : {0.01, 0.5, 2.0, 3.0}) {
      EXPECT_NEAR(std::abs(cascade->Response(w)), 1.0, 1e-14);
    }
  }
}

// ---- The fast approximations ------------------------------------------------

TEST(FastSinCos, PublishedValues) {
  struct Case {
    double f, s, c;
  };
  const Case table[] = {
      {0.0, 0.0, 0.9999999895868142},
      {0.25, 0.9999999895868142, -1.4822872334160088e-08},
      {0.5, -1.4822872334160088e-08, -0.9999999895868144},
  };
  for (const Case& k : table) {
    SCOPED_TRACE("f=" + std::to_string(k.f));
    // s and c start at 1.0, so every value compared below comes from the call.
    double s = 1.0, c = 1.0;
    DspOld::FastSinCos(6.283185307179586 * k.f, s, c);
    // To the last bit or its neighbour: a fused multiply-add may move it.
    EXPECT_NEAR(s, k.s, 4e-24);
    EXPECT_NEAR(c, k.c, 2.3e-16);
  }
}

TEST(FastSinCos, WithinBoundOverOnePeriodAndWrapsOnlyOnce) {
  double worst = 0.0;
  // The sweep covers one full period, from −π to π in steps of π/5000, with both ends included.
  for (int i = -5000; i <= 5000; ++i) {
    const double w = std::numbers::pi * i / 5000.0;
    double s = 0.0, c = 0.0;
    DspOld::FastSinCos(w, s, c);
    worst = std::max({worst, std::abs(s - std::sin(w)), std::abs(c - std::cos(w))});
  }
  EXPECT_LT(worst, 0.0011);
  EXPECT_GT(worst, 0.0005);  // it is an approximation, not a call to sin

  // 1.3 cycles wraps once onto 0.3 cycles ...
  double s = 0.0, c = 0.0;
  DspOld::FastSinCos(2.0 * std::numbers::pi * 1.3, s, c);
  EXPECT_NEAR(s, std::sin(2.0 * std::numbers::pi * 0.3), 0.0011);
  EXPECT_NEAR(c, std::cos(2.0 * std::numbers::pi * 0.3), 0.0011);
  // ... 2.3 cycles is not wrapped a second time.
  DspOld::FastSinCos(2.0 * std::numbers::pi * 2.3, s, c);
  // At 2.3 cycles the output is more than 0.1 away from the true sine. The input is reduced by at
  // most one period, so arguments beyond two cycles are out of range.
  EXPECT_GT(std::abs(s - std::sin(2.0 * std::numbers::pi * 2.3)), 0.1);
}

// A frequency of 1.3 cycles is past Nyquist. Exact Setup takes sin and cos of 1.3 cycles, which
// equal those of 0.3, and the fast form wraps once onto 0.3. Both therefore design the same alias
// and agree to 0.01.
TEST(FastSinCos, FastDesignAtOnePointThreeCyclesIsCloseToTheExactOne) {
  DspOld::BiquadLp exact;
  DspOld::BiquadLp fast;
  exact.Setup(1.3, 0.8);
  fast.SetupFast(1.3, 0.8);
  const auto& e = exact.GetStages()[0];
  const auto& f = fast.GetStages()[0];
  EXPECT_NEAR(f.A1, e.A1, 0.01);
  EXPECT_NEAR(f.A2, e.A2, 0.01);
  EXPECT_NEAR(f.B0, e.B0, 0.01);
  EXPECT_NEAR(f.B1, e.B1, 0.01);
  EXPECT_NEAR(f.B2, e.B2, 0.01);
}

// FastSqrt must match the bit-pattern rule exactly and stay within 7% of the true root for inputs
// from 0.25 to 1e6. A negative input must give NaN.
TEST(FastSqrt, BitPatternRule) {
  for (double x : {0.25, 0.499, 1.0, 1.0417, 2.0, 9.0, 1e6}) {
    SCOPED_TRACE("x=" + std::to_string(x));
    EXPECT_EQ(DspOld::FastSqrt(x), FastSqrtRule(x));
    EXPECT_NEAR(DspOld::FastSqrt(x), std::sqrt(x), 0.07 * std::sqrt(x));
  }
  EXPECT_TRUE(std::isnan(DspOld::FastSqrt(-1.0)));
}

// ---- The program's drive filters --------------------------------------------

TEST(LiveDesigns, HighPassAndShelfAtEveryCommonRate) {
  // Probes are given in Hz and converted for each rate. At 44.1 kHz, 20000 Hz becomes 2π·0.4535,
  // which is still below π.
  const double probesHz[] = {10.0, 20.0, 60.0, 100.0, 250.0, 800.0, 2000.0, 8000.0, 16000.0, 20000.0};
  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    SCOPED_TRACE("rate=" + std::to_string(rate));
    DspOld::BiquadHighPass<1> hp;
    DspOld::BiquadHighShelf<1> hs;
    // Frequencies are passed as a fraction of the rate. For example, 60/48000 = 0.00125 cycles per
    // sample.
    hp.Setup(60.0 / rate, 0.707);
    hs.Setup(800.0 / rate, 0.707, 4.0);

    const Trig hpTrig = cookbook::ExactTrig(60.0 / rate);
    const Coefficients hpRef = cookbook::HighPass(hpTrig, cookbook::AlphaFromQ(hpTrig, 0.707));
    const Trig hsTrig = cookbook::ExactTrig(800.0 / rate);
    const double A = cookbook::ShelfAmplitude(0.707);
    const Coefficients hsRef = cookbook::HighShelf(hsTrig, cookbook::ShelfAlpha(hsTrig, A, 4.0), A);

    std::vector<double> probesW;
    for (double hz : probesHz) {
      probesW.push_back(2.0 * std::numbers::pi * hz / rate);
    }
    {
      SCOPED_TRACE("high-pass 60 Hz, Q 0.707");
      // Observed is filled by hand because these filter types are not Runnable. The fields are
      // filled in the same order as in Observe, so ExpectMatchesReference applies unchanged.
      Observed got;
      const auto& s = hp.GetStages()[0];
      got.stored = {s.A1, s.A2, s.B0, s.B1, s.B2};
      for (double w : probesW) got.response.push_back(hp.Response(w));
      got.impulse = cookbook::Impulse(kImpulseLength);
      hp.Process(got.impulse.size(), got.impulse.data(), 0);
      ExpectMatchesReference(got, hpRef, probesW, 1e-12);
    }
    {
      SCOPED_TRACE("high shelf 800 Hz, 0.707 dB, slope 4");
      Observed got;
      const auto& s = hs.GetStages()[0];
      got.stored = {s.A1, s.A2, s.B0, s.B1, s.B2};
      for (double w : probesW) got.response.push_back(hs.Response(w));
      got.impulse = cookbook::Impulse(kImpulseLength);
      hs.Process(got.impulse.size(), got.impulse.data(), 0);
      ExpectMatchesReference(got, hsRef, probesW, 1e-12);
    }

    // What the filters are meant to be: a high-pass whose gain at its corner
    // equals Q, and a shelf from 0 dB at DC to 0.707 dB at Nyquist with half
    // of that at its corner.
    const double cornerHp = 2.0 * std::numbers::pi * 60.0 / rate;
    EXPECT_NEAR(std::abs(hp.Response(cornerHp)), 0.707, 1e-9);
    // A response at 1e-9 rad stands in for DC, where the high-pass magnitude must be zero to 1e-9.
    EXPECT_NEAR(std::abs(hp.Response(1e-9)), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(hp.Response(std::numbers::pi)), 1.0, 1e-9);
    EXPECT_NEAR(20.0 * std::log10(std::abs(hs.Response(0.0))), 0.0, 1e-9);
    EXPECT_NEAR(20.0 * std::log10(std::abs(hs.Response(std::numbers::pi))), 0.707, 1e-9);
    EXPECT_NEAR(20.0 * std::log10(std::abs(hs.Response(2.0 * std::numbers::pi * 800.0 / rate))), 0.707 / 2.0,
                1e-9);
  }
}

TEST(LiveDesigns, ShelfSlopeRadicandIsPositiveAt48k) {
  // At 0.707 dB and slope 4 the radicand is about 0.499: positive but small. The shelf must be a
  // real design and not fall back. A nonzero A1 rules out the identity, which IsIdentity defines
  // with A1 = 0.
  const double A = std::pow(10.0, 0.707 / 40.0);
  const double radicand = (A + 1.0 / A) * (1.0 / 4.0 - 1.0) + 2.0;
  EXPECT_NEAR(radicand, 0.499, 0.001);
  DspOld::BiquadHs hs;
  hs.Setup(800.0 / 48000.0, 0.707, 4.0);
  EXPECT_NE(hs.GetStages()[0].A1, 0.0);  // a real shelf, not the identity fallback
}

// ---- Undefined designs and rates the formulas cannot serve -------------------

bool IsIdentity(const DspOld::Cascade& cascade) {
  // The comparisons are exact, so a design that only comes close to pass-through does not count as
  // the fallback.
  const auto& s = cascade.GetStages()[0];
  return s.A1 == 0.0 && s.A2 == 0.0 && s.B0 == 1.0 && s.B1 == 0.0 && s.B2 == 0.0;
}

bool IsStable(const DspOld::Cascade& cascade) {
  // Poles of z^2 - A1 z - A2, computed directly.
  const auto& s = cascade.GetStages()[0];
  // The complex square root handles a negative discriminant, which gives a conjugate pole pair.
  // Stability requires both poles strictly inside the unit circle.
  const std::complex<double> disc = std::sqrt(std::complex<double>(s.A1 * s.A1 + 4.0 * s.A2, 0.0));
  const std::complex<double> p1 = (s.A1 + disc) / 2.0;
  const std::complex<double> p2 = (s.A1 - disc) / 2.0;
  return std::abs(p1) < 1.0 && std::abs(p2) < 1.0;
}

// Each case first gives the filters real designs, then runs one unusable design and requires the
// returned stage to become the identity. hp and hs then process 10000 samples in a chain, and each
// output must stay finite and below 100 in size.
TEST(UnusableDesigns, FallBackToIdentityAndStayFinite) {
  const double zeroRate = 0.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Filters {
    DspOld::BiquadHighPass<1> hp;
    DspOld::BiquadHighShelf<1> hs;
    DspOld::BiquadPk pk;
  };
  struct Case {
    const char* name;
    // Designs one of the filters and returns it.
    std::function<const DspOld::Cascade&(Filters&)> design;
  };
  // 60/100 = 0.6 and 60/110 ≈ 0.545 cycles are past Nyquist, as is 800/1000 = 0.8. Dividing by
  // zeroRate gives infinity. With A = 10^(20/40) ≈ 3.16 and slope 10, the radicand is about 3.48 ×
  // (−0.9) + 2 ≈ −1.13.
  const Case table[] = {
      {"high-pass at a 100 Hz rate (60 Hz past Nyquist)",
       [](Filters& k) -> const DspOld::Cascade& { k.hp.Setup(60.0 / 100.0, 0.707); return k.hp; }},
      {"high-pass at a 110 Hz rate, fast form",
       [](Filters& k) -> const DspOld::Cascade& { k.hp.SetupFast(60.0 / 110.0, 0.707); return k.hp; }},
      {"shelf at a 1000 Hz rate (800 Hz past Nyquist)",
       [](Filters& k) -> const DspOld::Cascade& { k.hs.Setup(800.0 / 1000.0, 0.707, 4.0); return k.hs; }},
      {"fast shelf at a 1000 Hz rate",
       [](Filters& k) -> const DspOld::Cascade& { k.hs.SetupFast(800.0 / 1000.0, 0.707, 4.0); return k.hs; }},
      {"high-pass at a zero rate",
       [zeroRate](Filters& k) -> const DspOld::Cascade& { k.hp.Setup(60.0 / zeroRate, 0.707); return k.hp; }},
      {"shelf at a zero rate",
       [zeroRate](Filters& k) -> const DspOld::Cascade& { k.hs.Setup(800.0 / zeroRate, 0.707, 4.0); return k.hs; }},
      {"high-pass with f = 0", [](Filters& k) -> const DspOld::Cascade& { k.hp.Setup(0.0, 0.707); return k.hp; }},
      {"high-pass with Q = 0", [](Filters& k) -> const DspOld::Cascade& { k.hp.Setup(0.01, 0.0); return k.hp; }},
      {"shelf with a negative slope radicand",
       [](Filters& k) -> const DspOld::Cascade& { k.hs.Setup(0.01, 20.0, 10.0); return k.hs; }},
      {"fast shelf with a negative slope radicand",
       [](Filters& k) -> const DspOld::Cascade& { k.hs.SetupFast(0.01, 20.0, 10.0); return k.hs; }},
      {"peaking bandwidth form with s = 0",
       [](Filters& k) -> const DspOld::Cascade& { k.pk.Setup(0.0, 6.0, 1.0); return k.pk; }},
      {"shelf with a NaN frequency",
       [nan](Filters& k) -> const DspOld::Cascade& { k.hs.Setup(nan, 0.707, 4.0); return k.hs; }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // A new Filters per case keeps one case's fallback from carrying into the next.
    Filters k;
    // Start from real designs so the fallback is seen to overwrite one.
    k.hp.Setup(0.01, 0.707);
    k.hs.Setup(0.02, 0.707, 4.0);
    k.pk.SetupWithQ(0.02, 3.0, 1.0);
    EXPECT_TRUE(IsIdentity(c.design(k)));
    for (int i = 0; i < 10000; ++i) {
      // The input cycles through seven values from −0.9 to 0.9 in steps of 0.3. Each sample passes
      // through hp and then hs, while pk is only checked for identity.
      double s = (i % 7) * 0.3 - 0.9;
      k.hp.Process(1, &s, 0);
      k.hs.Process(1, &s, 0);
      ASSERT_TRUE(std::isfinite(s)) << "sample " << i;
      ASSERT_LT(std::abs(s), 100.0) << "sample " << i;
    }
  }
}

TEST(UnusableDesigns, AliasedFrequencyWithPositiveSineDesignsAStableStage) {
  // A 50 Hz rate puts the 60 Hz corner at 1.2 cycles per sample: sin and cos
  // see 0.2 cycles, and the design is that alias's stable high-pass.
  DspOld::BiquadHp aliased;
  DspOld::BiquadHp base;
  // 60/50 = 1.2 cycles is compared with a direct design at 0.2 cycles to 1e-12.
  aliased.Setup(60.0 / 50.0, 0.707);
  base.Setup(0.2, 0.707);
  EXPECT_TRUE(IsStable(aliased));
  EXPECT_NEAR(aliased.GetStages()[0].A1, base.GetStages()[0].A1, 1e-12);
  EXPECT_NEAR(aliased.GetStages()[0].B0, base.GetStages()[0].B0, 1e-12);
}

TEST(UnusableDesigns, EveryDefinedDesignIsStableAndNotTheFallback) {
  // The frequencies reach 0.4999, just under Nyquist, and Q spans 0.1 to 20. Every combination
  // must give a real design with both poles inside the unit circle.
  for (double f : {1e-5, 0.001, 0.1, 0.3, 0.49, 0.4999}) {
    for (double q : {0.1, 0.707, 20.0}) {
      SCOPED_TRACE("f=" + std::to_string(f) + " Q=" + std::to_string(q));
      DspOld::BiquadHp hp;
      hp.Setup(f, q);
      EXPECT_FALSE(IsIdentity(hp));
      EXPECT_TRUE(IsStable(hp));
    }
  }
}

// A design writes the target set only.
TEST(BiquadDesigns, LeaveCurrentSetAndHistoryAlone) {
  DspOld::BiquadHighPass<1> hp;
  auto& stage = hp.GetStages()[0];
  // current is filled with arbitrary values, so any write to it by Setup or SetupFast would show.
  stage.current = {0.1, 0.2, 0.3, 0.4, 0.5};
  double x[3] = {0.5, -0.25, 0.125};
  // Three processed samples leave nonzero history. Both design calls must then leave the history
  // bit-identical.
  hp.Process(3, x, 0);
  const DspOld::StageHistory before = hp.GetHistory()[0];
  hp.Setup(0.01, 0.707);
  hp.SetupFast(0.02, 0.8);
  EXPECT_EQ(stage.current.A1, 0.1);
  EXPECT_EQ(stage.current.A2, 0.2);
  EXPECT_EQ(stage.current.B0, 0.3);
  EXPECT_EQ(stage.current.B1, 0.4);
  EXPECT_EQ(stage.current.B2, 0.5);
  EXPECT_EQ(hp.GetNumStages(), 1);
  const DspOld::StageHistory after = hp.GetHistory()[0];
  EXPECT_EQ(after.h0, before.h0);
  EXPECT_EQ(after.h1, before.h1);
  EXPECT_EQ(after.h2, before.h2);
  EXPECT_EQ(after.h3, before.h3);
}

}  // namespace

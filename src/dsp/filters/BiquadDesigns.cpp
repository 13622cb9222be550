/*
 * Turns frequency, Q, gain, slope and bandwidth into one normalised second-order stage per design
 * class. Setup and SetupFast compute the trigonometric terms, exactly or through FastSinCos and
 * FastSqrt, and pass them to the class's SetupCommon, which forms the Cookbook b and a
 * coefficients. StoreDesign then divides by a0, negates the feedback and writes the first stage's
 * target set, or the identity when the stage is not finite or not strictly stable.
 */
#include "dsp/filters/BiquadDesigns.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace DspOld {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMinusThreeHalvesPi = -4.71238898038469;
constexpr double kPiLn2 = 2.177586090303602;

// Parabola through sin's zeros and peaks on [-pi, pi] ...
inline double Parabola(double x) { return 1.27323954 * x - 0.405284735 * x * std::fabs(x); }
// ... pulled towards the sine by a weighted square.
inline double Refine(double p) { return p + 0.225 * (p * std::fabs(p) - p); }

// A = 10^(gainDb/40), the Cookbook's square-root gain; gainDb = 6 gives 10^0.15, about 1.413.
inline double GainFactor(double gainDb) { return std::pow(10.0, gainDb * 0.025); }

// With shelfSlope = 1 the first term vanishes and the radicand is 2 for any A; a negative radicand
// makes beta NaN, which StoreDesign turns into the identity.
inline double ShelfRadicand(double a, double shelfSlope) {
  return (a + 1.0 / a) * (1.0 / shelfSlope - 1.0) + 2.0;
}

}  // namespace

void FastSinCos(double w, double& sinOut, double& cosOut) {
  // Only one period is added or removed, so the parabola sees w inside [-pi, pi] only when the
  // input lies within one period of that range.
  if (w < -kPi) {
    w += kTwoPi;
  } else if (w > kPi) {
    w -= kTwoPi;
  }
  sinOut = Refine(Parabola(w));
  // Cosine is taken as the sine shifted by pi/2; a shifted value past pi is moved back by 2 pi (w
  // - 3pi/2 equals w + pi/2 - 2pi) so it stays on the parabola's range.
  double x = w + kHalfPi;
  if (x > kPi) {
    x = w + kMinusThreeHalvesPi;
  }
  cosOut = Refine(Parabola(x));
}

double FastSqrt(double x) {
  if (x < 0.0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const uint64_t bits = std::bit_cast<uint64_t>(x + 0.0);  // + 0.0 turns -0.0 into 0.0
  return std::bit_cast<double>((bits >> 1) + 0x1FF8000000000000ULL);
}

Biquad::Biquad() { SetNumStages(1); }

// Example: the low-pass at f = 0.25, Q = 0.7071 (s = 1, c = 0, alpha = 0.7071) has a0 = 1.7071 and
// a2 = 0.2929, and normalises to A1 = 0, A2 = -0.1716, B0 = B2 = 0.2929, B1 = 0.5858, a DC gain of
// 1.1716 / 1.1716 = 1.
void Biquad::StoreDesign(double b0, double b1, double b2, double a0, double a1, double a2) {
  const double A1 = -a1 / a0;
  const double A2 = -a2 / a0;
  const double B0 = b0 / a0;
  const double B1 = b1 / a0;
  const double B2 = b2 / a0;
  const bool finite = std::isfinite(A1) && std::isfinite(A2) && std::isfinite(B0) &&
                      std::isfinite(B1) && std::isfinite(B2);
  // Poles of 1 - A1 z^-1 - A2 z^-2 strictly inside the unit circle.
  const bool stable = std::fabs(A2) < 1.0 && std::fabs(A1) < 1.0 - A2;
  // That stage passes (|A2| = 0.1716, |A1| = 0 < 1.1716); at f = 0 alpha is 0, so A2 = -1 fails
  // |A2| < 1 and the identity is written.
  if (finite && stable) {
    SetStageCoefficients(A1, A2, B0, B1, B2);
  } else {
    SetStageCoefficients(kIdentityCoefficients.A1, kIdentityCoefficients.A2, kIdentityCoefficients.B0,
                         kIdentityCoefficients.B1, kIdentityCoefficients.B2);
  }
}

// ---- Q forms: (s, c, Q) -------------------------------------------------------

void BiquadLp::SetupCommon(double s, double c, double q) {
  // The numerator (1 - c)/2, 1 - c, (1 - c)/2 is a multiple of (1 + z^-1)^2, a double zero at
  // Nyquist; the denominator is the one shared by all six Q forms.
  const double alpha = s / (2.0 * q);
  const double b1 = 1.0 - c;
  StoreDesign(b1 * 0.5, b1, b1 * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

// Mirror of the low-pass: (1 + c) with a negative middle term gives a double zero at z = 1, so DC
// is blocked.
void BiquadHp::SetupCommon(double s, double c, double q) {
  const double alpha = s / (2.0 * q);
  const double onePlusC = 1.0 + c;
  StoreDesign(onePlusC * 0.5, -onePlusC, onePlusC * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void BiquadBp1::SetupCommon(double s, double c, double q) {
  const double alpha = s / (2.0 * q);
  StoreDesign(s * 0.5, 0.0, -s * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void BiquadBp2::SetupCommon(double s, double c, double q) {
  const double alpha = s / (2.0 * q);
  StoreDesign(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

// The numerator 1 - 2c z^-1 + z^-2 has its zeros on the unit circle at angle w, which cuts that
// frequency out.
void BiquadBs::SetupCommon(double s, double c, double q) {
  const double alpha = s / (2.0 * q);
  StoreDesign(1.0, -2.0 * c, 1.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void BiquadAp::SetupCommon(double s, double c, double q) {
  const double alpha = s / (2.0 * q);
  StoreDesign(1.0 - alpha, -2.0 * c, 1.0 + alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

// The exact and fast entry points of the six Q-form designs differ only in
// where s and c come from.
#define DSPOLD_Q_FORM_SETUPS(Class)                 \
  void Class::Setup(double f, double q) {           \
    const double w = kTwoPi * f;                    \
    SetupCommon(std::sin(w), std::cos(w), q);       \
  }                                                 \
  void Class::SetupFast(double f, double q) {       \
    double s = 0.0;                                 \
    double c = 0.0;                                 \
    FastSinCos(kTwoPi * f, s, c);                   \
    SetupCommon(s, c, q);                           \
  }

DSPOLD_Q_FORM_SETUPS(BiquadLp)
DSPOLD_Q_FORM_SETUPS(BiquadHp)
DSPOLD_Q_FORM_SETUPS(BiquadBp1)
DSPOLD_Q_FORM_SETUPS(BiquadBp2)
DSPOLD_Q_FORM_SETUPS(BiquadBs)
DSPOLD_Q_FORM_SETUPS(BiquadAp)

#undef DSPOLD_Q_FORM_SETUPS

// ---- Shelves: (c, A, beta) ------------------------------------------------------

void BiquadLs::SetupCommon(double c, double a, double beta) {
  const double ap1 = a + 1.0;
  const double am1 = a - 1.0;
  StoreDesign(a * (ap1 - am1 * c + beta), 2.0 * a * (am1 - ap1 * c), a * (ap1 - am1 * c - beta),
              ap1 + am1 * c + beta, -2.0 * (am1 + ap1 * c), ap1 + am1 * c - beta);
}

void BiquadHs::SetupCommon(double c, double a, double beta) {
  const double ap1 = a + 1.0;
  const double am1 = a - 1.0;
  StoreDesign(a * (ap1 + am1 * c + beta), -2.0 * a * (am1 + ap1 * c), a * (ap1 + am1 * c - beta),
              ap1 - am1 * c + beta, 2.0 * (am1 - ap1 * c), ap1 - am1 * c - beta);
}

#define DSPOLD_SHELF_SETUPS(Class)                                                   \
  void Class::Setup(double f, double gainDb, double shelfSlope) {                    \
    const double w = kTwoPi * f;                                                     \
    const double a = GainFactor(gainDb);                                             \
    const double beta = std::sqrt(a) * std::sin(w) * std::sqrt(ShelfRadicand(a, shelfSlope)); \
    SetupCommon(std::cos(w), a, beta);                                               \
  }                                                                                  \
  void Class::SetupFast(double f, double gainDb, double shelfSlope) {                \
    double s = 0.0;                                                                  \
    double c = 0.0;                                                                  \
    FastSinCos(kTwoPi * f, s, c);                                                    \
    const double a = GainFactor(gainDb);                                             \
    const double beta = FastSqrt(a) * s * FastSqrt(ShelfRadicand(a, shelfSlope));    \
    SetupCommon(c, a, beta);                                                         \
  }

DSPOLD_SHELF_SETUPS(BiquadLs)
DSPOLD_SHELF_SETUPS(BiquadHs)

#undef DSPOLD_SHELF_SETUPS

// ---- Peaking: (s, c, alpha, A) -------------------------------------------------

void BiquadPk::SetupCommon(double /*s*/, double c, double alpha, double a) {
  // Poles and zeros share the -2c term; at w the response is (alpha A) / (alpha / A) = A^2, which
  // is 10^(gainDb/20).
  StoreDesign(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c,
              1.0 - alpha / a);
}

void BiquadPk::Setup(double f, double gainDb, double bandwidthOctaves) {
  const double w = kTwoPi * f;
  const double s = std::sin(w);
  // At f = 0 the sinh argument is 0/0, so alpha is NaN and StoreDesign writes the identity
  // instead.
  const double alpha = s * std::sinh(kPiLn2 * f * bandwidthOctaves / s);
  SetupCommon(s, std::cos(w), alpha, GainFactor(gainDb));
}

void BiquadPk::SetupFast(double f, double gainDb, double bandwidthOctaves) {
  double s = 0.0;
  double c = 0.0;
  FastSinCos(kTwoPi * f, s, c);
  const double alpha = s * std::sinh(kPiLn2 * f * bandwidthOctaves / s);
  SetupCommon(s, c, alpha, GainFactor(gainDb));
}

void BiquadPk::SetupWithQ(double f, double gainDb, double q) {
  const double w = kTwoPi * f;
  const double s = std::sin(w);
  // As in the other Q forms, alpha = s / 2Q; Q = 0 makes alpha infinite, the normalised
  // coefficients NaN, and the stage the identity.
  SetupCommon(s, std::cos(w), s / (2.0 * q), GainFactor(gainDb));
}

void BiquadPk::SetupFastWithQ(double f, double gainDb, double q) {
  double s = 0.0;
  double c = 0.0;
  FastSinCos(kTwoPi * f, s, c);
  SetupCommon(s, c, s / (2.0 * q), GainFactor(gainDb));
}

}  // namespace DspOld

#include "dsp/filters/AnalogPrototypes.h"

#include <cmath>

namespace DspOld {
namespace {

constexpr double kPi = 3.141592653589793;

// The prototypes write n poles and n zeros; a refused design leaves the
// pass-through layout.
bool Refuse(PoleZeroLayout& layout) {
  layout.Clear();
  return false;
}

// Every design writes one zero per pole.
void SetCounts(PoleZeroLayout& layout, int32_t n) {
  layout.GetPoles().count = n;
  layout.GetZeros().count = n;
}

// Amplitude ratio 10^(db/20): +6 dB gives about 1.995.
double DbToLinear(double db) { return std::pow(10.0, 0.05 * db); }

// A shelf of 0 dB is the flat response: no roots, gain 1 everywhere.
bool DesignFlat(PoleZeroLayout& layout) {
  layout.Clear();
  layout.SetNormal(kPi, 1.0);
  return true;
}

}  // namespace

namespace detail {

// Order 0 fits and leaves no poles or zeros, only the normalisation.
bool OrderFits(const PoleZeroLayout& layout, int32_t order) {
  return order >= 0 && order <= layout.GetPoles().capacity && order <= layout.GetZeros().capacity;
}

// exp(db * ln(10) / 10) is 10^(db / 10), a power ratio: 1 dB gives about 1.2589.
double DbToPower(double db) { return std::exp(db * 0.2302585092994046); }

}  // namespace detail

bool ButterworthLowPassPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  if (!detail::OrderFits(*this, n)) {
    return Refuse(*this);
  }
  SetCounts(*this, n);
  // tan(pi/4) as computed, one ulp under 1.
  const double rho = std::tan(kPi / 4.0);
  Complex* poles = GetPoles().values;
  Complex* zeros = GetZeros().values;
  for (int32_t k = 0; k < n; ++k) {
    // Poles lie on the left half of the unit circle; for n = 2, theta is 3pi/4 and 5pi/4, giving
    // -0.707 ± 0.707j.
    const double theta = kPi / 2.0 + (2 * k + 1) * kPi / (2.0 * n);
    poles[k] = Complex(rho * std::cos(theta), rho * std::sin(theta));
    zeros[k] = InfiniteRoot();
  }
  SetNormal(0.0, 1.0);
  return true;
}

bool ButterworthLowShelfPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  if (!detail::OrderFits(*this, n) || !std::isfinite(request.gainDb)) {
    return Refuse(*this);
  }
  SetCounts(*this, n);
  const double g = DbToLinear(request.gainDb);
  // Poles sit at radius 1/r and zeros at radius r on the same angles; for n = 1 and +6 dB, r is
  // about 1.413, the pole -0.708 and the zero -1.413.
  const double r = std::pow(g, 1.0 / (2.0 * n));
  Complex* poles = GetPoles().values;
  Complex* zeros = GetZeros().values;
  for (int32_t k = 0; k < n; ++k) {
    const double phi = kPi / 2.0 - (2 * k + 1) * kPi / (2.0 * n);
    const Complex unit(std::cos(phi), std::sin(phi));
    poles[k] = -unit / r;
    zeros[k] = -r * unit;
  }
  SetNormal(kPi, 1.0);
  return true;
}

bool ChebyshevILowPassPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  const double rippleDb = request.rippleDb;
  if (!detail::OrderFits(*this, n) || !std::isfinite(rippleDb) || rippleDb <= 0.0) {
    return Refuse(*this);
  }
  SetCounts(*this, n);
  // For a 1 dB ripple, eps is sqrt(1.2589 - 1), about 0.509.
  const double eps = std::sqrt(detail::DbToPower(rippleDb) - 1.0);
  // The log form is asinh(1/eps) / n; with n = 2, x is about 0.714, giving poles -0.549 ± 0.895j.
  const double x = std::log(1.0 / eps + std::sqrt(1.0 / (eps * eps) + 1.0)) / n;
  const double sinhX = std::sinh(x);
  const double coshX = std::cosh(x);
  Complex* poles = GetPoles().values;
  Complex* zeros = GetZeros().values;
  for (int32_t k = 0; k < n; ++k) {
    const double theta = (2 * k + 1 - n) * kPi / (2.0 * n);
    poles[k] = Complex(-sinhX * std::cos(theta), coshX * std::sin(theta));
    zeros[k] = InfiniteRoot();
  }
  // An even order starts at the bottom of the ripple at DC, so its gain there is
  // 10^(-rippleDb/20); an odd order starts at 1.
  SetNormal(0.0, (n & 1) ? 1.0 : DbToLinear(-rippleDb));
  return true;
}

bool ChebyshevILowShelfPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  const double gainDb = request.gainDb;
  const double rippleDb = request.rippleDb;
  if (!detail::OrderFits(*this, n) || !std::isfinite(gainDb) || !std::isfinite(rippleDb) ||
      rippleDb <= 0.0) {
    return Refuse(*this);
  }
  if (gainDb == 0.0) {
    return DesignFlat(*this);
  }
  // A ripple as deep as the shelf puts the band-edge gain on the reference
  // (g1 = 1). The closed form's fallback there (eps = g0 - 1) is no shelf: it
  // peaks about 12 dB above a +6 dB shelf at order 2 and sits 13 dB above it
  // at DC at order 3. Refused instead.
  if (rippleDb >= std::fabs(gainDb)) {
    return Refuse(*this);
  }
  SetCounts(*this, n);
  Complex* poles = GetPoles().values;
  Complex* zeros = GetZeros().values;
  // After the refusal above, m equals rippleDb and ripplePrime takes the sign opposite to the
  // gain. Example, +6 dB with a 1 dB ripple: ripplePrime is -1, g0 about 0.501, g1 about 0.562.
  const double m = std::fmin(std::fabs(gainDb), rippleDb);
  const double ripplePrime = gainDb > 0.0 ? -m : m;
  const double g0 = DbToLinear(-gainDb);
  const double g1 = DbToLinear(-(gainDb + ripplePrime));
  // Continuing the example: (0.251 - 0.316) / (0.316 - 1) is about 0.095, so eps is about 0.308.
  const double eps = g1 == 1.0 ? g0 - 1.0 : std::sqrt((g0 * g0 - g1 * g1) / (g1 * g1 - 1.0));
  const double x1 = std::log(1.0 / eps + std::sqrt(1.0 / (eps * eps) + 1.0)) / n;
  const double x2 = std::log(g0 / eps + g1 * std::sqrt(1.0 / (eps * eps) + 1.0)) / n;
  for (int32_t k = 0; k < n; ++k) {
    const double theta = (2 * k + 1) * kPi / (2.0 * n);
    poles[k] = Complex(-std::sin(theta) * std::sinh(x2), std::cos(theta) * std::cosh(x2));
    zeros[k] = Complex(-std::sin(theta) * std::sinh(x1), std::cos(theta) * std::cosh(x1));
  }
  SetNormal(kPi, 1.0);
  return true;
}

bool ChebyshevIILowPassPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  const double stopDb = request.stopAttenuationDb;
  if (!detail::OrderFits(*this, n) || !std::isfinite(stopDb) || stopDb <= 0.0) {
    return Refuse(*this);
  }
  SetCounts(*this, n);
  const double e = detail::DbToPower(stopDb);
  // The log form is acosh(sqrt(e)) / n.
  const double x = std::log(std::sqrt(e - 1.0) + std::sqrt(e)) / n;
  const double sinhX = std::sinh(x);
  const double coshX = std::cosh(x);
  Complex* poles = GetPoles().values;
  Complex* zeros = GetZeros().values;
  for (int32_t k = 0; k < n; ++k) {
    const double theta = (2 * k + 1 - n) * kPi / (2.0 * n);
    const Complex q(-sinhX * std::cos(theta), coshX * std::sin(theta));
    poles[k] = q / std::norm(q);
    // For odd n one of these is j / cos(pi/2): huge and finite, which every
    // mapping carries to within rounding of the image of infinity.
    zeros[k] = Complex(0.0, 1.0 / std::cos((4 * k + 3 - 2 * n) * kPi / (2.0 * n)));
  }
  SetNormal(0.0, 1.0);
  return true;
}

bool ChebyshevIILowShelfPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  const double rippleDb = request.rippleDb;
  if (!detail::OrderFits(*this, n) || !std::isfinite(request.gainDb) || !std::isfinite(rippleDb) ||
      rippleDb <= 0.0) {
    return Refuse(*this);
  }
  if (request.gainDb == 0.0) {
    return DesignFlat(*this);
  }
  // The formulas give a proper boost; a cut is that boost's inverse, so that
  // it reaches gainDb at DC and mirrors the ripple above the reference.
  const bool cut = request.gainDb < 0.0;
  const double gainDb = std::fabs(request.gainDb);
  SetCounts(*this, n);
  Complex* poles = GetPoles().values;
  Complex* zeros = GetZeros().values;
  // gainPrime exceeds rippleDb, so m is rippleDb, ripplePrime is -rippleDb and g1 is
  // 10^(-rippleDb/20), below 1.
  const double gainPrime = gainDb + rippleDb;
  const double m = std::fmin(std::fabs(gainPrime), rippleDb);
  const double ripplePrime = gainPrime > 0.0 ? -m : m;
  const double g0 = DbToLinear(-gainPrime);
  const double g1 = DbToLinear(ripplePrime);
  const double eps = g1 == 1.0 ? g0 - 1.0 : std::sqrt((g0 * g0 - g1 * g1) / (g1 * g1 - 1.0));
  // asinh(eps) / n, in log form.
  const double x1 = std::log(eps + std::sqrt(eps * eps + 1.0)) / n;
  const double x2 =
      std::log(std::pow(g0, -1.0 / n) * std::pow(g1 * std::sqrt(eps * eps + 1.0) + eps, 1.0 / n));
  for (int32_t k = 0; k < n; ++k) {
    const double theta = (2 * k + 1) * kPi / (2.0 * n);
    const Complex u(std::cos(theta) * std::cosh(x2), std::sin(theta) * std::sinh(x2));
    const Complex v(std::cos(theta) * std::cosh(x1), std::sin(theta) * std::sinh(x1));
    // Both expressions equal -j divided by u, or by v for the zero.
    const Complex pole = Complex(-u.imag(), -u.real()) / std::norm(u);
    const Complex zero = Complex(-v.imag(), -v.real()) / std::norm(v);
    // A cut swaps poles and zeros, turning the boost's response into its reciprocal, so -6 dB is
    // the inverse of the +6 dB design.
    poles[k] = cut ? zero : pole;
    zeros[k] = cut ? pole : zero;
  }
  // An odd order's normalisation value is 10^(-rippleDb/20) and a cut takes its reciprocal; for
  // example, 1 dB gives 0.891 and 1.122.
  const double normalGain = (n & 1) ? DbToLinear(-rippleDb) : 1.0;
  SetNormal(kPi, cut ? 1.0 / normalGain : normalGain);
  return true;
}

}  // namespace DspOld

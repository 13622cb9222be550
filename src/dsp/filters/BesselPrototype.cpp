/*
 * Builds the Bessel low-pass layout: the reverse Bessel coefficients go into a root finder held on
 * the stack, its roots become the poles, the poles are scaled so the -3 dB point lands near 1
 * rad/s, and every zero is put at infinity.
 */
#include "dsp/filters/BesselPrototype.h"

#include <cmath>

#include "dsp/filters/AnalogPrototypes.h"
#include "dsp/filters/RootFinder.h"

namespace DspOld {

// Each factorial is a running product of doubles; for n = 2, k = 1 this gives 3! / (2 * 1! * 1!) =
// 3.
double ReverseBesselCoefficient(int32_t n, int32_t k) {
  const auto factorial = [](int32_t m) {
    double value = 1.0;
    for (int32_t i = m; i > 1; --i) {
      value *= static_cast<double>(i);
    }
    return value;
  };
  return factorial(2 * n - k) /
         (std::pow(2.0, static_cast<double>(n - k)) * factorial(k) * factorial(n - k));
}

bool BesselLowPassPrototype::Design(const DesignSpec& request) {
  const int32_t n = request.order;
  if (!detail::OrderFits(*this, n) || n > kMaxBesselOrder) {
    Clear();
    return false;
  }
  RootFinderSpace<kMaxBesselOrder> finder;
  Complex* a = finder.GetCoefficients();
  for (int32_t k = 0; k <= n; ++k) {
    a[k] = Complex(ReverseBesselCoefficient(n, k), 0.0);
  }
  if (!finder.Solve(n, GetPoles(), false, false)) {
    Clear();
    return false;
  }
  RootList& zeros = GetZeros();
  zeros.count = n;
  if (n < 1) {
    SetNormal(0.0, 1.0);
    return true;
  }
  const double scale = 1.0 / std::sqrt((2 * n - 1) * 0.6931471805599453);
  Complex* poles = GetPoles().values;
  for (int32_t k = 0; k < n; ++k) {
    poles[k] *= scale;
    zeros.values[k] = InfiniteRoot();
  }
  SetNormal(0.0, 1.0);
  return true;
}

}  // namespace DspOld

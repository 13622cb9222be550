#pragma once

#include <cmath>
#include <cstdint>

// Small numeric helpers shared by the release variants and the dynamics
// processors.
namespace dynamics
{
constexpr double kDbToLn = 0.1151292546497;  // ln(10) / 20: dB to natural log
constexpr double kLnToDb = 8.685889638065037;  // 20 / ln(10): natural log to dB

// Coefficient of the 1/e form, exp(exponent), for an exponent written as the
// formulas give it: -1 / (rate x 0.001 x ms), -100 / rate, ...
// An exponent that is positive or not a number gives 0 (the stage follows its
// input at once): it comes from a negative time or rate, and exp of it would be
// a coefficient above 1, a smoother that diverges. A zero rate gives an
// exponent of minus infinity and so 0 as well. [any thread]
inline double OneOverECoefficient(double exponent) noexcept
{
  return exponent <= 0.0 ? std::exp(exponent) : 0.0;
}

// Truncation toward zero into 32 bits, for rates and exponents handed in as
// doubles: NaN gives 0 and values past the range take its ends, where a plain
// cast would be undefined. [any thread]
inline int32_t TruncateToInt32(double value) noexcept
{
  if (!(value == value))
    return 0;
  if (value >= 2147483647.0)
    return INT32_MAX;
  if (value <= -2147483648.0)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

// base raised to a whole power by repeated squaring; negative powers divide.
// [any thread]
inline double IntegerPower(double base, int exponent) noexcept
{
  unsigned long long n = exponent < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(exponent))
                                      : static_cast<unsigned long long>(exponent);
  double result = 1.0;
  double square = base;
  while (n != 0)
  {
    if (n & 1ULL)
      result *= square;
    n >>= 1;
    if (n != 0)
      square *= square;
  }
  return exponent < 0 ? 1.0 / result : result;
}
}  // namespace dynamics

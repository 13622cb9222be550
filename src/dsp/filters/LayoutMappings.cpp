/*
 * Turns an analog pole/zero layout into a digital one. The low-pass and high-pass mappings
 * pre-warp with tan(pi cutoffHz / rate) and apply a bilinear transform to each root. The band
 * mappings first store clamped band edges, then push each analog root through the t = 1 bilinear
 * transform and solve a quadratic that gives two digital roots per analog one. MapLayout maps the
 * poles, then the zeros, clears the whole layout if either fails, and only then sets the digital
 * normal frequency. MapRoot and MapInfiniteZeros read the edges stored by the last successful
 * MapRoots, so MapRoots (or MapLayout) must run first on the same object.
 */
#include "dsp/filters/LayoutMappings.h"

#include <cmath>

namespace DspOld {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kEdgeMargin = 1e-8;
constexpr double kUpperEdgeLimit = 3.141592643589793;  // pi - 1e-8
constexpr double kMinDenominator = 1e-12;

// The cut-off must lie strictly below rate / 2. At exactly Nyquist, pi cutoffHz / rate is pi / 2
// and the tan pre-warp would be infinite.
bool ValidCutoff(const DesignSpec& request) {
  return std::isfinite(request.sampleRate) && request.sampleRate > 0.0 && std::isfinite(request.cutoffHz) &&
         request.cutoffHz > 0.0 && request.cutoffHz < 0.5 * request.sampleRate;
}

// z = (1 + t s) / (1 - t s), written out so that no complex division rounds
// differently from the real one.
Complex BilinearImage(double t, Complex s) {
  // As |s| grows, (1 + t s)/(1 - t s) tends to -1, so analog zeros at infinity land at Nyquist.
  if (IsInfinite(s)) {
    return Complex(-1.0, 0.0);
  }
  const double x = t * s.real();
  const double y = t * s.imag();
  // Multiplying by the conjugate of 1 - t s gives d = |1 - t s|^2. Example: t = 0.0655 (1 kHz at
  // 48 kHz) and s = -1 give x = -0.0655, y = 0 and z = 0.9345 / 1.0655 ≈ 0.877.
  const double d = (1.0 - x) * (1.0 - x) + y * y;
  return Complex(((1.0 + x) * (1.0 - x) - y * y) / d, 2.0 * y / d);
}

// The square root of |d| at half the argument atan2(Im d, Re d).
Complex PrincipalSqrt(Complex d) {
  // atan2 returns an angle in (-pi, pi], so the half angle lies in (-pi/2, pi/2] and the result
  // never has a negative real part. The band mappings take this root with either sign.
  const double half = 0.5 * std::atan2(d.imag(), d.real());
  return std::sqrt(std::abs(d)) * Complex(std::cos(half), std::sin(half));
}

Complex GuardDenominator(Complex e) {
  // A denominator with magnitude below 1e-12 is replaced by 1e-12, so the division in MapRoot
  // never divides by zero.
  return std::abs(e) < kMinDenominator ? Complex(kMinDenominator, 0.0) : e;
}

bool RefuseList(RootList& digital) {
  digital.count = 0;
  return false;
}

// Clear also resets the normal frequency to 0 and the gain to 1, so a refused layout is a
// pass-through.
bool RefuseLayout(PoleZeroLayout& digital) {
  digital.Clear();
  return false;
}

// Both lists mapped, or none: a half-mapped layout never reaches a cascade.
template <class Mapping>
bool MapBothLists(Mapping& mapping, const DesignSpec& request, PoleZeroLayout& digital,
                  const PoleZeroLayout& analog) {
  // Poles are mapped first. If the zeros then fail, the poles already written are discarded by
  // clearing the layout.
  if (!mapping.MapRoots(request, digital.GetPoles(), analog.GetPoles()) ||
      !mapping.MapRoots(request, digital.GetZeros(), analog.GetZeros())) {
    return RefuseLayout(digital);
  }
  return true;
}

// Called only after MapBothLists succeeded. Its StoreEdges has already required a positive, finite
// sample rate, so this division is defined.
double NormalisedCentre(const DesignSpec& request) { return request.centerHz / request.sampleRate; }

}  // namespace

// ---- low-pass and high-pass ---------------------------------------------------------

bool LowPassMapping::MapRoots(const DesignSpec& request, RootList& digital,
                              const RootList& analog) const {
  // The count is copied before the loop writes, so the capacity test is what keeps every image
  // inside digital.values.
  if (!ValidCutoff(request) || analog.count < 0 || analog.count > digital.capacity) {
    return RefuseList(digital);
  }
  // Example: a 1 kHz cut-off at 48 kHz gives tan(pi / 48) ≈ 0.0655, which places the analog edge
  // at 1 rad/s on 1 kHz.
  const double t = std::tan(kPi * request.cutoffHz / request.sampleRate);
  digital.count = analog.count;
  for (int32_t i = 0; i < analog.count; ++i) {
    digital.values[i] = BilinearImage(t, analog.values[i]);
  }
  return true;
}

bool LowPassMapping::MapLayout(const DesignSpec& request, PoleZeroLayout& digital,
                               const PoleZeroLayout& analog) const {
  if (!MapBothLists(*this, request, digital, analog)) {
    return false;
  }
  digital.SetNormal(analog.GetNormalW(), analog.GetNormalGain());
  return true;
}

bool HighPassMapping::MapRoots(const DesignSpec& request, RootList& digital,
                               const RootList& analog) const {
  if (!ValidCutoff(request) || analog.count < 0 || analog.count > digital.capacity) {
    return RefuseList(digital);
  }
  // k is the reciprocal of the low-pass t. At 12 kHz and 48 kHz, t = tan(pi / 4) = 1, so k = 1 and
  // an analog pole at s = -1 maps to z = 0.
  const double k = 1.0 / std::tan(kPi * request.cutoffHz / request.sampleRate);
  digital.count = analog.count;
  for (int32_t i = 0; i < analog.count; ++i) {
    const Complex s = analog.values[i];
    // -(1 + k s)/(1 - k s) tends to +1, so analog zeros at infinity become zeros at DC.
    if (IsInfinite(s)) {
      digital.values[i] = Complex(1.0, 0.0);
      continue;
    }
    const double x = k * s.real();
    const double y = k * s.imag();
    const double d = (1.0 - x) * (1.0 - x) + y * y;
    // This is the same conjugate expansion as BilinearImage, with both parts negated.
    digital.values[i] = Complex(((-1.0 - x) * (1.0 - x) + y * y) / d, -2.0 * y / d);
  }
  return true;
}

bool HighPassMapping::MapLayout(const DesignSpec& request, PoleZeroLayout& digital,
                                const PoleZeroLayout& analog) const {
  if (!MapBothLists(*this, request, digital, analog)) {
    return false;
  }
  // An analog normal frequency of 0 becomes pi, the Nyquist end.
  digital.SetNormal(kPi - analog.GetNormalW(), analog.GetNormalGain());
  return true;
}

// ---- band edges -----------------------------------------------------------------------

bool BandMappingEdges::StoreEdges(const DesignSpec& request) {
  if (!std::isfinite(request.sampleRate) || request.sampleRate <= 0.0 || !std::isfinite(request.centerHz) ||
      !std::isfinite(request.bandWidth)) {
    return false;
  }
  // Example: centerHz 6000, rate 48000 and bandWidth 0.05 give w1 = 0.7854 - 0.1571 = 0.6283 and
  // w2 = 0.6283 + 0.3142 = 0.9425.
  double w1 = kTwoPi * request.centerHz / request.sampleRate - kPi * request.bandWidth;
  double w2 = w1 + kTwoPi * request.bandWidth;
  // The clamps only raise w1 and lower w2. This keeps (w2 - w1)/2 below pi/2, so the tan in
  // MapRoot stays finite.
  if (w1 < kEdgeMargin) {
    w1 = kEdgeMargin;
  }
  if (w2 > kUpperEdgeLimit) {
    w2 = kUpperEdgeLimit;
  }
  // Crossed or touching edges leave no band (and b = 1/tan(0) would be infinite).
  if (!(w1 < w2)) {
    return false;
  }
  // Edges are written only on success, so a refused request leaves the previous edges in place.
  mUpperW = w2;
  mLowerW = w1;
  return true;
}

double BandMappingEdges::CentreTerm() const {
  // Example: with the edges above, cos(0.7854) / cos(0.1571) = 0.7071 / 0.9877 ≈ 0.716.
  return std::cos((mUpperW + mLowerW) / 2.0) / std::cos((mUpperW - mLowerW) / 2.0);
}

template <class Mapping>
static bool MapBandRoots(Mapping& mapping, RootList& digital, const RootList& analog) {
  // Each analog root yields two digital roots, so the list must hold twice the analog count.
  if (analog.count < 0 || analog.count > digital.capacity / 2) {
    return RefuseList(digital);
  }
  digital.count = 2 * analog.count;
  for (int32_t i = 0; i < analog.count; ++i) {
    // An analog root at infinity gives c = -1 here. That is how the band mappings place infinite
    // roots.
    const Complex c = BilinearImage(1.0, analog.values[i]);
    // Even and odd positions take opposite signs of the square root, so each consecutive pair
    // holds both images of one analog root.
    digital.values[2 * i] = mapping.MapRoot(2 * i, c);
    digital.values[2 * i + 1] = mapping.MapRoot(2 * i + 1, c);
  }
  return true;
}

// ---- band-pass ------------------------------------------------------------------------

Complex BandPassMapping::MapRoot(int32_t index, Complex c) const {
  const double a = CentreTerm();
  // b is the reciprocal of tan of the half band width.
  const double b = 1.0 / std::tan((mUpperW - mLowerW) / 2.0);
  const double t = (a * a - 1.0) * b * b;
  const Complex d = 4.0 * (t + 1.0) * c * c + 8.0 * (t - 1.0) * c + 4.0 * (t + 1.0);
  const Complex e = GuardDenominator((2.0 * b + 2.0) + (2.0 * b - 2.0) * c);
  // Even indices take the minus branch here, the opposite of BandStopMapping.
  const double sign = (index & 1) ? 1.0 : -1.0;
  return (2.0 * a * b * (1.0 + c) + sign * PrincipalSqrt(d)) / e;
}

bool BandPassMapping::MapRoots(const DesignSpec& request, RootList& digital, const RootList& analog) {
  if (!StoreEdges(request)) {
    return RefuseList(digital);
  }
  return MapBandRoots(*this, digital, analog);
}

bool BandPassMapping::MapLayout(const DesignSpec& request, PoleZeroLayout& digital,
                                const PoleZeroLayout& analog) {
  if (!MapBothLists(*this, request, digital, analog)) {
    return false;
  }
  double normalW;
  if (analog.GetNormalW() == 0.0) {
    // Example: with w1 = 0.6283 and w2 = 0.9425, the product is 0.3249 × 0.5095 ≈ 0.1655. Its root
    // 0.4069 gives normalW = 2 atan(0.4069) ≈ 0.773.
    normalW = 2.0 * std::atan(std::sqrt(std::tan(mLowerW / 2.0) * std::tan(mUpperW / 2.0)));
  } else {
    // A nonzero analog normal frequency selects pi when the centre lies below rate / 4, else 0.
    normalW = NormalisedCentre(request) < 0.25 ? kPi : 0.0;
  }
  digital.SetNormal(normalW, analog.GetNormalGain());
  return true;
}

// ---- band-stop ------------------------------------------------------------------------

Complex BandStopMapping::MapRoot(int32_t index, Complex c) const {
  const double a = CentreTerm();
  // Unlike band-pass, b here is tan of the half band width itself, not its reciprocal.
  const double b = std::tan((mUpperW - mLowerW) / 2.0);
  const double p = 4.0 * (a * a + b * b) - 4.0;
  const Complex d = p * c * c + (8.0 * (b * b - a * a) + 8.0) * c + p;
  const Complex e = GuardDenominator((b + 1.0) + (b - 1.0) * c);
  const double sign = (index & 1) ? -1.0 : 1.0;
  return (a * (1.0 - c) + sign * 0.5 * PrincipalSqrt(d)) / e;
}

bool BandStopMapping::MapRoots(const DesignSpec& request, RootList& digital, const RootList& analog) {
  if (!StoreEdges(request)) {
    return RefuseList(digital);
  }
  return MapBandRoots(*this, digital, analog);
}

bool BandStopMapping::MapLayout(const DesignSpec& request, PoleZeroLayout& digital,
                                const PoleZeroLayout& analog) {
  if (!MapBothLists(*this, request, digital, analog)) {
    return false;
  }
  digital.SetNormal(NormalisedCentre(request) < 0.25 ? kPi : 0.0, analog.GetNormalGain());
  return true;
}

bool BandStopMapping::MapInfiniteZeros(const DesignSpec& request, PoleZeroLayout& digital) const {
  RootList& zeros = digital.GetZeros();
  // The edge test refuses a mapping whose MapRoots never succeeded, since both edges then still
  // hold their initial 0.
  if (request.order < 0 || request.order > zeros.capacity / 2 || !(mLowerW < mUpperW)) {
    return RefuseList(zeros);
  }
  zeros.count = 2 * request.order;
  for (int32_t k = 0; k < zeros.count; ++k) {
    // With c = -1, e is 2 and d is 16(a^2 - 1). For |a| < 1, each image is a ± i sqrt(1 - a^2): a
    // conjugate pair on the unit circle whose real part is the centre term a.
    zeros.values[k] = MapRoot(k, Complex(-1.0, 0.0));
  }
  return true;
}

}  // namespace DspOld

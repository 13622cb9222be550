#pragma once
// Pole/zero layouts: what an analog prototype writes (roots in the s-plane,
// band edge at 1 rad/s), what a mapping turns it into (roots in the z-plane)
// and what `BuildCascade` turns into second-order stages.
//
//   struct Proto : ButterworthLowPassPrototype, PoleZeroLayoutSpace<8> {};
//   Proto analog;                       // up to 8 poles and 8 zeros
//   PoleZeroLayoutSpace<8> digital;     // twice the order for band mappings
//   CascadeSpace<4> cascade;            // max(ceil(poles/2), ceil(zeros/2))
//   analog.Design(request);
//   LowPassMapping().MapLayout(request, digital, analog);
//   digital.BuildCascade(cascade);
//
// The root lists live in the storage class (`PoleZeroLayoutSpace`), which
// the layout points at; like the cascades, every copy and assignment re-points
// the copy at its own lists, so copies never share or dangle.
//
// Capacities: a `RootList` knows how many values its storage holds. Every
// operation that fills a list checks that capacity first, and `BuildCascade`
// checks the cascade's; a request that does not fit, or whose parameters lie
// outside the design's domain, is refused with `false` and leaves a layout
// with no roots and normal gain 1 (or a cascade with no stage in use): a
// filter that passes its input, never one with undefined or non-finite
// coefficients.
//
// All operations run at set-up time: no allocation, no locks.
// [any thread; one thread at a time per object]

#include <complex>
#include <cstdint>

#include "dsp/filters/Cascade.h"

namespace DspOld {

using Complex = std::complex<double>;

// A root counts as real when the magnitude of its imaginary part is below this.
inline constexpr double kRealRootLimit = 1e-6;

// Consecutive complex values in storage that the list does not own.
struct RootList {
  Complex* values = nullptr;
  int32_t count = 0;
  // How many values the storage behind `values` holds.
  int32_t capacity = 0;
};

// What the prototypes and mappings read; each design reads only its own fields.
struct DesignSpec {
  int32_t order = 0;
  double sampleRate = 0.0;
  double cutoffHz = 0.0;
  double rippleDb = 0.0;
  double stopAttenuationDb = 0.0;
  double centerHz = 0.0;
  // Band width as a fraction of the sample rate, not in Hz.
  double bandWidth = 0.0;
  double gainDb = 0.0;
  // The elliptic stop band begins at (1 + transitionWidth) times the pass-band edge.
  double transitionWidth = 0.0;
};

// An analog zero at infinity is stored as (+inf, 0).
bool IsInfinite(Complex root);  // [any thread]
Complex InfiniteRoot();  // [any thread]

class PoleZeroLayout {
 public:
  RootList& GetPoles() { return *mPoles; }
  const RootList& GetPoles() const { return *mPoles; }
  RootList& GetZeros() { return *mZeros; }
  const RootList& GetZeros() const { return *mZeros; }

  // Analog: 0 (low end) or pi (high end). Digital: radians per sample.
  double GetNormalW() const { return mNormalW; }
  // Linear gain that `BuildCascade` gives the cascade at the normal frequency.
  double GetNormalGain() const { return mNormalGain; }
  void SetNormal(double normalW, double normalGain) {
    mNormalW = normalW;
    mNormalGain = normalGain;
  }

  // Both lists empty, normal frequency 0, normal gain 1: a pass-through.
  void Clear();  // [any thread]

  // On a digital layout: stage count max(ceil(poles/2), ceil(zeros/2)), each
  // conjugate pair (or pair of real roots) in a stage from the top down, a
  // leftover first-order root in stage 0, then stage 0 scaled so that the
  // gain at the normal frequency is the normal gain. A zero z enters its
  // stage with the coefficients reversed (|z|^2 - 2 Re z z^-1 + z^-2, or
  // -z + z^-1): the roots become 1/conj(z), which leaves the magnitude on the
  // unit circle unchanged and is the same polynomial for zeros on it.
  // Refused (false, no stage in use) when the cascade has too few stages or
  // a root finds no free stage (a list not closed under conjugation).
  bool BuildCascade(Cascade& cascade) const;  // [any thread]

  // One denominator factor: a pair (a2 != 0) into stage n - 1 - placed, or a
  // real pole a1 multiplied into stage 0, moved up when it completes a pair
  // and a stage is free. False when no stage is left for a pair.
  // [any thread]
  static bool AddPoleFactor(Cascade& cascade, int32_t& placed, double a1, double a2);
  // The numerator counterpart: (b0, b1, b2) with b2 != 0 is a pair, else the
  // first-order factor b0 + b1 z^-1 is multiplied into stage 0.
  // [any thread]
  static bool AddZeroFactor(Cascade& cascade, int32_t& placed, double b0, double b1, double b2);

 protected:
  PoleZeroLayout() = default;
  // Copies the normal frequency and gain only: the lists belong to the
  // storage class, which copies them and points the copy at its own.
  PoleZeroLayout(const PoleZeroLayout& other)
      : mNormalW(other.mNormalW), mNormalGain(other.mNormalGain) {}
  PoleZeroLayout& operator=(const PoleZeroLayout& other) {
    mNormalW = other.mNormalW;
    mNormalGain = other.mNormalGain;
    return *this;
  }
  ~PoleZeroLayout() = default;

  void SetRootStorage(RootList* poles, RootList* zeros) {
    mPoles = poles;
    mZeros = zeros;
  }

 private:
  RootList* mPoles = nullptr;
  RootList* mZeros = nullptr;
  double mNormalW = 0.0;
  double mNormalGain = 1.0;
};

// Storage for up to MaxRoots poles and MaxRoots zeros; empty at construction.
template <int MaxRoots>
class PoleZeroLayoutSpace : public virtual PoleZeroLayout {
  static_assert(MaxRoots >= 1, "a layout needs room for at least one root");

 public:
  PoleZeroLayoutSpace() {
    for (int i = 0; i < MaxRoots; ++i) {
      mPoleValues[i] = Complex(0.0, 0.0);
      mZeroValues[i] = Complex(0.0, 0.0);
    }
    PointAtOwnStorage();
  }

  PoleZeroLayoutSpace(const PoleZeroLayoutSpace& other) : PoleZeroLayout(other) {
    CopyRoots(other);
    PointAtOwnStorage();
  }

  PoleZeroLayoutSpace& operator=(const PoleZeroLayoutSpace& other) {
    PoleZeroLayout::operator=(other);
    CopyRoots(other);
    return *this;
  }

  ~PoleZeroLayoutSpace() = default;

 private:
  void PointAtOwnStorage() {
    mPoleList.values = mPoleValues;
    mPoleList.capacity = MaxRoots;
    mZeroList.values = mZeroValues;
    mZeroList.capacity = MaxRoots;
    SetRootStorage(&mPoleList, &mZeroList);
  }

  void CopyRoots(const PoleZeroLayoutSpace& other) {
    for (int i = 0; i < MaxRoots; ++i) {
      mPoleValues[i] = other.mPoleValues[i];
      mZeroValues[i] = other.mZeroValues[i];
    }
    mPoleList.count = other.mPoleList.count;
    mZeroList.count = other.mZeroList.count;
  }

  RootList mPoleList;
  RootList mZeroList;
  Complex mPoleValues[MaxRoots];
  Complex mZeroValues[MaxRoots];
};

}  // namespace DspOld

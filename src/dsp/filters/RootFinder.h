#pragma once
// Polynomial root finder: Laguerre's method with deflation, on complex
// coefficients a0 .. a_degree (ak the coefficient of x^k) that the caller
// writes into `GetCoefficients()` before `Solve`.
//
//   RootFinderSpace<100> finder;        // degrees up to 100
//   finder.GetCoefficients()[k] = ...;  // k = 0 .. degree
//   finder.Solve(degree, roots, /*polish*/ true, /*sort*/ false);
//
// Each root is found on the polynomial deflated by the roots found before it
// (the first found goes to the last position); `polish` refines every root
// on the full polynomial afterwards; `sort` orders the roots by real part
// (stable). A root whose imaginary part is at most 2e-14 of its real part is
// made exactly real.
//
// Failure: `Solve` returns false and leaves an empty list when the degree is
// negative or beyond the coefficient storage or the list's capacity, or when
// Laguerre's iteration reaches its 80-step limit without a root, since every
// later root would come from a polynomial deflated by a non-root.
//
// The coefficient and work arrays live in `RootFinderSpace`; copies re-point
// at their own arrays. Nothing allocates. [any thread; one thread at a time per object]

#include <cstdint>

#include "dsp/filters/PoleZeroLayout.h"

namespace DspOld {

class RootFinder {
 public:
  // Laguerre's step limit; the iteration count reads this when no root was reached.
  static constexpr int32_t kMaxIterations = 80;

  int32_t GetMaxDegree() const { return mMaxDegree; }
  Complex* GetCoefficients() { return mCoefficients; }
  const Complex* GetCoefficients() const { return mCoefficients; }

  // All `degree` roots of the polynomial in the coefficient array.
  bool Solve(int32_t degree, RootList& roots, bool polish, bool sort);  // [any thread]

  // Refines x towards a root of sum a[k] x^k, k = 0 .. m. True when it stops at
  // a root to working precision or on a step that no longer moves x, with
  // `iterations` the step it stopped at; false after kMaxIterations steps.
  // [any thread]
  static bool Laguerre(int32_t m, const Complex* a, Complex& x, int32_t& iterations);

  // sum a[k] x^k over the coefficient array, with x^k in polar form; a0 at x = 0.
  Complex Evaluate(int32_t degree, Complex x) const;  // [any thread]

 protected:
  RootFinder() = default;
  // The arrays belong to the storage class, which copies them and re-points.
  RootFinder(const RootFinder&) {}
  RootFinder& operator=(const RootFinder&) { return *this; }
  ~RootFinder() = default;

  void SetStorage(int32_t maxDegree, Complex* coefficients, Complex* workspace) {
    mMaxDegree = maxDegree;
    mCoefficients = coefficients;
    mWorkspace = workspace;
  }

 private:
  int32_t mMaxDegree = 0;
  Complex* mCoefficients = nullptr;
  Complex* mWorkspace = nullptr;
};

// Coefficient and work arrays for degrees up to MaxDegree, zero at construction.
template <int MaxDegree>
class RootFinderSpace : public virtual RootFinder {
  static_assert(MaxDegree >= 1, "a root finder needs room for degree 1");

 public:
  RootFinderSpace() {
    for (int i = 0; i <= MaxDegree; ++i) {
      mCoefficientStorage[i] = Complex(0.0, 0.0);
      mWorkStorage[i] = Complex(0.0, 0.0);
    }
    SetStorage(MaxDegree, mCoefficientStorage, mWorkStorage);
  }

  RootFinderSpace(const RootFinderSpace& other) : RootFinder(other) {
    CopyArrays(other);
    SetStorage(MaxDegree, mCoefficientStorage, mWorkStorage);
  }

  RootFinderSpace& operator=(const RootFinderSpace& other) {
    CopyArrays(other);
    return *this;
  }

  ~RootFinderSpace() = default;

 private:
  void CopyArrays(const RootFinderSpace& other) {
    for (int i = 0; i <= MaxDegree; ++i) {
      mCoefficientStorage[i] = other.mCoefficientStorage[i];
      mWorkStorage[i] = other.mWorkStorage[i];
    }
  }

  Complex mCoefficientStorage[MaxDegree + 1];
  Complex mWorkStorage[MaxDegree + 1];
};

}  // namespace DspOld

#pragma once
// The storage core of the DspOld filter library: the second-order stage, the
// cascade that lists stages, and the per-channel history that a running
// filter keeps for each stage.
//
// A runnable filter joins a design branch (which owns the stages and writes
// their coefficients) and a filter branch (which owns the histories and runs
// samples) over ONE shared cascade, through virtual inheritance of `Cascade`.
// The library uses no virtual functions.
//
// Objects are plain values. The cascade and the filter branch keep pointers
// into storage that lives inside the same object, so every copy and every
// assignment re-points them at the copy's own storage: a copied filter has
// its own coefficients and history and never shares or dangles.
//
// Capacities (stages per cascade, channels and stages per history) are fixed
// at compile time by the storage classes; a stage count beyond them is a
// caller error that debug builds stop with an assertion.

#include <complex>
#include <cstdint>

namespace DspOld {

// One coefficient set of a stage, normalised by a0 and with the feedback
// stored negated, so that the stage computes
// H(z) = (B0 + B1 z^-1 + B2 z^-2) / (1 - A1 z^-1 - A2 z^-2).
struct StageCoefficients {
  double A1;
  double A2;
  double B0;
  double B1;
  double B2;
};

// The history of one (channel, stage) pair. Direct form II: h0 = w[n-1],
// h1 = w[n-2], h2 = w[n-3]. Direct form I: h0 = x[n-1], h1 = x[n-2],
// h2 = y[n-1], h3 = y[n-2].
struct StageHistory {
  double h0;
  double h1;
  double h2;
  double h3;
};

class Cascade {
 public:
  // The target set (A1 .. B2, written by the designs and read by the direct
  // forms and Response) comes first; `current` is the set the smoothing
  // routines actually apply while it ramps towards the target.
  struct Stage {
    double A1;
    double A2;
    double B0;
    double B1;
    double B2;
    StageCoefficients current;
  };

  // [any thread]
  int32_t GetNumStages() const { return mNumStages; }
  // The caller keeps numStages within [0, GetMaxStages()]. [any thread]
  void SetNumStages(int32_t numStages);
  // Number of stage records the storage holds. [any thread]
  int32_t GetMaxStages() const { return mMaxStages; }

  // [any thread]
  Stage* GetStages() { return mStages; }
  const Stage* GetStages() const { return mStages; }

  // [any thread]
  Cascade& GetCascade() { return *this; }
  const Cascade& GetCascade() const { return *this; }

  // Writes an already normalised, feedback-negated set into the target set of
  // the first stage. [any thread]
  void SetStageCoefficients(double a1, double a2, double b0, double b1, double b2);
  // Target set of every stage in use becomes the identity. [any thread]
  void SetIdentity();
  // Multiplies B0, B1 and B2 of the first stage's target set by k. [any thread]
  void ApplyScale(double k);
  // Complex response of the stages in use at w radians per sample; 1 when no
  // stage is in use. [any thread]
  std::complex<double> Response(double w) const;

 protected:
  Cascade() = default;
  // Copies the stage count only: the stage storage belongs to the storage
  // class, which copies the records and points the copy at its own.
  Cascade(const Cascade& other);
  Cascade& operator=(const Cascade& other);
  ~Cascade() = default;

  void SetStageStorage(Stage* stages, int32_t maxStages);

 private:
  int32_t mNumStages = 0;
  int32_t mMaxStages = 0;
  Stage* mStages = nullptr;
};

// The identity stage: passes every sample unchanged.
inline constexpr StageCoefficients kIdentityCoefficients{0.0, 0.0, 1.0, 0.0, 0.0};

// Stage storage for a cascade of up to MaxStages stages. A new stage has the
// identity as its target set (so an undesigned filter passes its input rather
// than running on undefined coefficients) and zero as its current set.
template <int MaxStages>
class CascadeSpace : public virtual Cascade {
  static_assert(MaxStages >= 1, "a cascade needs room for at least one stage");

 public:
  CascadeSpace() {
    for (Stage& stage : mStorage) {
      SetToNewStage(stage);
    }
    SetStageStorage(mStorage, MaxStages);
  }

  CascadeSpace(const CascadeSpace& other) : Cascade(other) {
    CopyStages(other);
    SetStageStorage(mStorage, MaxStages);
  }

  CascadeSpace& operator=(const CascadeSpace& other) {
    Cascade::operator=(other);
    CopyStages(other);
    return *this;
  }

  ~CascadeSpace() = default;

 private:
  static void SetToNewStage(Stage& stage) {
    stage.A1 = kIdentityCoefficients.A1;
    stage.A2 = kIdentityCoefficients.A2;
    stage.B0 = kIdentityCoefficients.B0;
    stage.B1 = kIdentityCoefficients.B1;
    stage.B2 = kIdentityCoefficients.B2;
    stage.current = StageCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
  }

  void CopyStages(const CascadeSpace& other) {
    for (int i = 0; i < MaxStages; ++i) {
      mStorage[i] = other.mStorage[i];
    }
  }

  Stage mStorage[MaxStages];
};

// Function object for optimisers that minimise: -|Response(w)| of a cascade
// that it does not own.
class NegativeMagnitude {
 public:
  explicit NegativeMagnitude(const Cascade* cascade) : mCascade(cascade) {}
  // [any thread]
  double operator()(double w) const;

 private:
  const Cascade* mCascade;
};

}  // namespace DspOld

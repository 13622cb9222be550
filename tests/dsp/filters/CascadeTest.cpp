// The cascade: construction, the small operations, the response, and copies
// of filter objects whose pointers lead into their own storage.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

#include "dsp/filters/BiquadFilters.h"

namespace {

using DspOld::Cascade;
using DspOld::StageHistory;

// A three-stage, two-channel filter built from the library's storage classes.
struct ThreeStageStereo : DspOld::CascadeSpace<3>, DspOld::CascadeFilterSpace<3, 2> {
  // Starts with every stage of the capacity in use, so later tests can lower the count with
  // SetNumStages and check what the stages beyond it keep.
  ThreeStageStereo() { SetNumStages(3); }
};

// Tells whether p addresses a byte within object's own footprint, the half-open range [&object,
// &object + sizeof(T)). It checks that a filter's stage and history pointers lead into itself and
// not into another object, such as the one it was copied from.
template <class T>
bool PointsInside(const T& object, const void* p) {
  const auto* begin = reinterpret_cast<const std::byte*>(&object);
  const auto* q = static_cast<const std::byte*>(p);
  return q >= begin && q < begin + sizeof(T);
}

// Writes only the target coefficients and leaves the stage's current set untouched. The Response
// tests expect the response to follow these target fields.
void SetTarget(Cascade::Stage& s, double a1, double a2, double b0, double b1, double b2) {
  s.A1 = a1;
  s.A2 = a2;
  s.B0 = b0;
  s.B1 = b1;
  s.B2 = b2;
}

// Each filter type must start with one stage on one channel. The stage's target is the identity
// (B0 = 1, the rest 0), while its current coefficients and its history are all zero.
TEST(CascadeConstruction, RunnableFilterStartsAsIdentityWithZeroState) {
  DspOld::BiquadHighPass<1> hp;
  DspOld::BiquadHighShelf<1> hs;
  // Each entry holds the same filter viewed through its Cascade base and its CascadeFilter base,
  // so the checks run through both interfaces.
  const std::pair<const char*, std::pair<const Cascade*, const DspOld::CascadeFilter*>> table[] = {
      {"BiquadHighPass<1>", {&hp, &hp}}, {"BiquadHighShelf<1>", {&hs, &hs}}};
  for (const auto& [name, parts] : table) {
    SCOPED_TRACE(name);
    const auto& [cascade, filter] = parts;
    EXPECT_EQ(cascade->GetNumStages(), 1);
    EXPECT_EQ(cascade->GetMaxStages(), 1);
    EXPECT_EQ(filter->GetNumChannels(), 1);
    const Cascade::Stage& s = cascade->GetStages()[0];
    EXPECT_EQ(s.A1, 0.0);
    EXPECT_EQ(s.A2, 0.0);
    EXPECT_EQ(s.B0, 1.0);
    EXPECT_EQ(s.B1, 0.0);
    EXPECT_EQ(s.B2, 0.0);
    EXPECT_EQ(s.current.A1, 0.0);
    EXPECT_EQ(s.current.A2, 0.0);
    EXPECT_EQ(s.current.B0, 0.0);
    EXPECT_EQ(s.current.B1, 0.0);
    EXPECT_EQ(s.current.B2, 0.0);
    const StageHistory& h = filter->GetHistory()[0];
    EXPECT_EQ(h.h0, 0.0);
    EXPECT_EQ(h.h1, 0.0);
    EXPECT_EQ(h.h2, 0.0);
    EXPECT_EQ(h.h3, 0.0);
  }
  // Both branches reach the same single cascade.
  DspOld::BiquadHp& design = hp;
  DspOld::CascadeFilter& filter = hp;
  EXPECT_EQ(&design.GetCascade(), &filter.GetCascade());
  // Stage and history pointers must lead into hp itself, the property the copy tests rely on.
  EXPECT_TRUE(PointsInside(hp, hp.GetStages()));
  EXPECT_TRUE(PointsInside(hp, hp.GetHistory()));
}

TEST(CascadeOperations, SetStageCoefficientsWritesFirstTargetInOrder) {
  ThreeStageStereo f;
  // Argument order is A1, A2, B0, B1, B2. Only stage 0's target changes: its current B0 stays 0
  // and stage 1 keeps the identity B0 of 1.
  f.SetStageCoefficients(0.1, 0.2, 0.3, 0.4, 0.5);
  const Cascade::Stage& s = f.GetStages()[0];
  EXPECT_EQ(s.A1, 0.1);
  EXPECT_EQ(s.A2, 0.2);
  EXPECT_EQ(s.B0, 0.3);
  EXPECT_EQ(s.B1, 0.4);
  EXPECT_EQ(s.B2, 0.5);
  EXPECT_EQ(s.current.B0, 0.0);
  EXPECT_EQ(f.GetStages()[1].B0, 1.0);
}

TEST(CascadeOperations, SetIdentityCoversStagesInUseOnly) {
  ThreeStageStereo f;
  for (int i = 0; i < 3; ++i) {
    SetTarget(f.GetStages()[i], 0.5, -0.25, 2.0, 3.0, 4.0);
  }
  f.SetNumStages(2);
  f.SetIdentity();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Cascade::Stage& s = f.GetStages()[i];
    EXPECT_EQ(s.A1, 0.0);
    EXPECT_EQ(s.A2, 0.0);
    EXPECT_EQ(s.B0, 1.0);
    EXPECT_EQ(s.B1, 0.0);
    EXPECT_EQ(s.B2, 0.0);
  }
  // Stage 2 lies beyond the count of 2, so SetIdentity must leave its B0 of 2.0 alone.
  EXPECT_EQ(f.GetStages()[2].B0, 2.0);
}

TEST(CascadeOperations, ApplyScaleChangesOnlyFirstStageNumerator) {
  ThreeStageStereo f;
  for (int i = 0; i < 3; ++i) {
    SetTarget(f.GetStages()[i], 0.5, -0.25, 2.0, 3.0, 4.0);
  }
  // Worked example: stage 0's numerator 2, 3, 4 becomes 1, 1.5, 2, while its A1 and A2 and all of
  // stages 1 and 2 stay as set. This scales the whole cascade's gain once.
  f.ApplyScale(0.5);
  const Cascade::Stage& s0 = f.GetStages()[0];
  EXPECT_EQ(s0.A1, 0.5);
  EXPECT_EQ(s0.A2, -0.25);
  EXPECT_EQ(s0.B0, 1.0);
  EXPECT_EQ(s0.B1, 1.5);
  EXPECT_EQ(s0.B2, 2.0);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(f.GetStages()[i].B0, 2.0);
    EXPECT_EQ(f.GetStages()[i].B2, 4.0);
  }
}

TEST(CascadeResponse, EmptyAndIdentityAreOne) {
  ThreeStageStereo f;
  // With zero stages the product is empty, so the response must be exactly 1. With one identity
  // stage it is 1 only up to rounding, hence the tolerance there.
  f.SetNumStages(0);
  for (double w : {0.0, 0.3, 1.0, 3.1}) {
    EXPECT_EQ(f.Response(w), std::complex<double>(1.0, 0.0)) << "empty cascade at w = " << w;
  }
  f.SetNumStages(1);
  for (double w : {0.0, 0.3, 1.0, 3.1}) {
    EXPECT_NEAR(std::abs(f.Response(w) - 1.0), 0.0, 1e-15) << "identity stage at w = " << w;
  }
}

TEST(CascadeResponse, ProductOfStagesWithNegatedFeedback) {
  ThreeStageStereo f;
  SetTarget(f.GetStages()[0], 1.2, -0.5, 0.3, 0.2, 0.1);
  SetTarget(f.GetStages()[1], -0.4, 0.1, 1.0, -0.7, 0.2);
  SetTarget(f.GetStages()[2], 0.0, -0.3, 0.5, 0.0, 0.5);
  for (int stages = 1; stages <= 3; ++stages) {
    f.SetNumStages(stages);
    for (double w : {0.05, 0.7, 2.2}) {
      SCOPED_TRACE("stages=" + std::to_string(stages) + " w=" + std::to_string(w));
      std::complex<double> expected(1.0, 0.0);
      for (int i = 0; i < stages; ++i) {
        const Cascade::Stage& s = f.GetStages()[i];
        const std::complex<double> z = std::polar(1.0, w);  // evaluated in z, not z^-1
        // This is (B0 + B1 z^-1 + B2 z^-2) / (1 - A1 z^-1 - A2 z^-2) multiplied through by z^2, so
        // the feedback coefficients enter with a minus sign. Stage 2 at w = 0 gives (0.5 + 0 +
        // 0.5) / (1 - 0 + 0.3) = 1 / 1.3.
        expected *= (s.B0 * z * z + s.B1 * z + s.B2) / (z * z - s.A1 * z - s.A2);
      }
      const std::complex<double> got = f.Response(w);
      EXPECT_NEAR(got.real(), expected.real(), 1e-12);
      EXPECT_NEAR(got.imag(), expected.imag(), 1e-12);
      // NegativeMagnitude bound to the same cascade must return exactly -|Response(w)|, bit for
      // bit.
      EXPECT_EQ(DspOld::NegativeMagnitude(&f.GetCascade())(w), -std::abs(got));
    }
  }
}

#ifndef NDEBUG
TEST(CascadeLimitsDeathTest, StageCountBeyondCapacityIsCaught) {
  // The threadsafe style re-executes the test binary for each EXPECT_DEATH instead of forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DspOld::BiquadHighPass<1> hp;
  // Built only without NDEBUG. A count above the capacity (2 for this one-stage filter, 4 for the
  // three-stage one) or below zero must abort, with any message.
  EXPECT_DEATH(hp.SetNumStages(2), "");
  ThreeStageStereo f;
  EXPECT_DEATH(f.SetNumStages(4), "");
  EXPECT_DEATH(f.SetNumStages(-1), "");
}
#endif

// ---- Copies -----------------------------------------------------------------

// A record like the thrust saturator's: two drive filters among plain fields.
struct DriveRecord {
  double baseDrive = 0.5;
  DspOld::BiquadHighPass<1> highPass;
  DspOld::BiquadHighShelf<1> highShelf;

  // Passes one sample in place through the high pass and then the high shelf. The output therefore
  // depends on the history both filters carry from earlier calls.
  double Drive(double x) {
    highPass.Process(1, &x, 0);
    highShelf.Process(1, &x, 0);
    return x;
  }
};

// Cutoffs are fractions of the rate. At 48000, 60 Hz becomes 0.00125 and 800 Hz about 0.0167.
void Design(DriveRecord& r, double rate) {
  r.highPass.Setup(60.0 / rate, 0.707);
  r.highShelf.Setup(800.0 / rate, 0.707, 4.0);
}

// A deterministic two-tone input indexed by sample, so separate records can be fed identical
// samples from any starting index.
double Signal(int i) { return 0.6 * std::sin(0.013 * i) + 0.3 * std::sin(0.31 * i + 1.0); }

void ExpectOwnsItsStorage(const DriveRecord& r) {
  EXPECT_TRUE(PointsInside(r.highPass, r.highPass.GetStages()));
  EXPECT_TRUE(PointsInside(r.highPass, r.highPass.GetHistory()));
  EXPECT_TRUE(PointsInside(r.highShelf, r.highShelf.GetStages()));
  EXPECT_TRUE(PointsInside(r.highShelf, r.highShelf.GetHistory()));
}

// Runs both records on the same input and expects the same output.
void ExpectSameBehaviour(DriveRecord& a, DriveRecord& b, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    // Exact equality: the same coefficients and state must give bit-identical output. ASSERT stops
    // at the first sample that differs.
    ASSERT_EQ(a.Drive(Signal(i)), b.Drive(Signal(i))) << "sample " << i;
  }
}

TEST(FilterCopies, EveryWayOfCopyingGivesAnEqualIndependentFilter) {
  struct Case {
    const char* name;
    // Makes a copy of `source` (which may be consumed) in `slot`.
    void (*copy)(DriveRecord& source, std::vector<DriveRecord>& slot);
  };
  const Case table[] = {
      {"copy construction", [](DriveRecord& s, std::vector<DriveRecord>& v) { v.emplace_back(s); }},
      {"copy assignment",
       [](DriveRecord& s, std::vector<DriveRecord>& v) {
         v.emplace_back();
         v.back() = s;
       }},
      {"move construction (of a copy)",
       [](DriveRecord& s, std::vector<DriveRecord>& v) {
         // Moving from a temporary copy leaves the original intact for the comparisons.
         DriveRecord tmp(s);
         v.emplace_back(std::move(tmp));
       }},
      {"move assignment (of a copy)",
       [](DriveRecord& s, std::vector<DriveRecord>& v) {
         DriveRecord tmp(s);
         v.emplace_back();
         v.back() = std::move(tmp);
       }},
      {"vector growth relocating the copy",
       [](DriveRecord& s, std::vector<DriveRecord>& v) {
         v.emplace_back(s);
         // Forty more insertions force reallocation, which relocates the first element. Erasing
         // the rest leaves only that relocated copy, and its pointers must have followed it.
         for (int i = 0; i < 40; ++i) {
           v.emplace_back();
         }
         v.erase(v.begin() + 1, v.end());
       }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    DriveRecord original;
    Design(original, 48000.0);
    // Gives both filters non-zero history before the copy, so the copy must carry state and not
    // just coefficients.
    for (int i = 0; i < 500; ++i) {
      original.Drive(Signal(i));
    }
    std::vector<DriveRecord> slot;
    c.copy(original, slot);
    ASSERT_EQ(slot.size(), 1u);
    DriveRecord& copy = slot.front();
    ExpectOwnsItsStorage(copy);
    ExpectOwnsItsStorage(original);

    // Same state, so the same output from here on ...
    ExpectSameBehaviour(original, copy, 500, 500);

    // ... and independent: redesigning and resetting the copy leaves the
    // original where a never-copied twin is.
    DriveRecord twin;
    Design(twin, 48000.0);
    // A record that was never copied, fed the same 1000 samples, shows where the original should
    // now be.
    for (int i = 0; i < 1000; ++i) {
      twin.Drive(Signal(i));
    }
    // Redesigning, resetting and driving the copy must not touch the original. If the copy's
    // pointers still led into the original, the next comparison would fail.
    Design(copy, 96000.0);
    copy.highPass.Reset();
    copy.Drive(Signal(7));
    ExpectSameBehaviour(original, twin, 1000, 500);
  }
}

TEST(FilterCopies, ArrayOfRecordsCopiesAsAWhole) {
  std::array<DriveRecord, 2> live;
  Design(live[0], 44100.0);
  Design(live[1], 44100.0);
  for (int i = 0; i < 300; ++i) {
    live[0].Drive(Signal(i));
    live[1].Drive(-Signal(i));
  }
  // Copying the std::array copies each record element by element.
  std::array<DriveRecord, 2> privateCopy = live;  // as an analysis would take
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    ExpectOwnsItsStorage(privateCopy[c]);
    // Besides pointing into itself, each copy must not share stage or history storage with the
    // live record.
    EXPECT_NE(privateCopy[c].highPass.GetStages(), live[c].highPass.GetStages());
    EXPECT_NE(privateCopy[c].highShelf.GetHistory(), live[c].highShelf.GetHistory());
    ExpectSameBehaviour(live[c], privateCopy[c], 300, 300);
  }
}

TEST(FilterCopies, MultiStageMultiChannelFilterCopies) {
  ThreeStageStereo a;
  SetTarget(a.GetStages()[0], 1.2, -0.5, 0.3, 0.2, 0.1);
  SetTarget(a.GetStages()[1], -0.4, 0.1, 1.0, -0.7, 0.2);
  SetTarget(a.GetStages()[2], 0.0, -0.3, 0.5, 0.0, 0.5);
  std::vector<double> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = Signal(static_cast<int>(i));
  // Builds up history in a before it is copied.
  a.Process(32, x.data(), 0);

  ThreeStageStereo b(a);
  ThreeStageStereo c;
  // c is default-constructed with three stages and then takes a's state by copy assignment.
  c = a;
  EXPECT_EQ(b.GetNumStages(), 3);
  EXPECT_EQ(c.GetNumStages(), 3);
  EXPECT_TRUE(PointsInside(b, b.GetStages()));
  EXPECT_TRUE(PointsInside(b, b.GetHistory()));
  EXPECT_TRUE(PointsInside(c, c.GetStages()));
  EXPECT_TRUE(PointsInside(c, c.GetHistory()));
  std::vector<double> xa = x, xb = x, xc = x;
  a.Process(32, xa.data(), 0);
  b.Process(32, xb.data(), 0);
  c.Process(32, xc.data(), 0);
  // Both copies must continue from a's history exactly as a does.
  EXPECT_EQ(xa, xb);
  EXPECT_EQ(xa, xc);
}

}  // namespace

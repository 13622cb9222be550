// The sample loops: direct form II and I against difference equations written
// out here, their equality with each other, block against frame-by-frame,
// the vector path against the scalar one, and the two-channel routines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/filters/BiquadFilters.h"
#include "dsp/filters/CpuFeatures.h"

namespace {

using DspOld::Cascade;
using DspOld::StageHistory;

// Direct form II adds this small constant to each input: silence comes out as exactly kOffset. The
// references add it too, so they can match to 1e-12.
constexpr double kOffset = 1e-25;

// TestFilter combines coefficient storage for Stages stages with history for Stages × Channels
// entries, and makes all Stages stages active.
template <int Stages, int Channels>
struct TestFilter : DspOld::CascadeSpace<Stages>, DspOld::CascadeFilterSpace<Stages, Channels> {
  TestFilter() { this->SetNumStages(Stages); }
};

// HighPass1 and Peaking2 pair a design with a runnable filter, so Setup and Process can be called
// on one object.
struct HighPass1 : DspOld::BiquadHp, DspOld::BiquadFilter<1> {};
struct Peaking2 : DspOld::BiquadPk, DspOld::BiquadFilter<2> {};

// Three distinct stable stages: a low-pass, a peak and a high shelf.
template <int Stages, int Channels>
void DesignThreeStages(TestFilter<Stages, Channels>& f) {
  // Three stages are written, so a smaller filter cannot take them.
  static_assert(Stages >= 3);
  DspOld::BiquadLp lp;
  DspOld::BiquadPk pk;
  DspOld::BiquadHs hs;
  lp.Setup(0.11, 0.9);
  pk.SetupWithQ(0.03, 6.0, 2.0);
  hs.Setup(0.2, -4.0, 1.0);
  // Each design's stage 0 is copied whole into stages 0, 1 and 2 in order.
  f.GetStages()[0] = lp.GetStages()[0];
  f.GetStages()[1] = pk.GetStages()[0];
  f.GetStages()[2] = hs.GetStages()[0];
}

// A fixed seed gives the same noise on every run. Comparisons between two paths draw their inputs
// from one call, or from the same seed.
std::vector<double> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(rng);
  return v;
}

// Direct form II of one stage, from H(z) = (B0 + B1 z^-1 + B2 z^-2) /
// (1 - A1 z^-1 - A2 z^-2) with the input offset: w[n] = x + offset + A1 w[n-1]
// + A2 w[n-2], y = B0 w[n] + B1 w[n-1] + B2 w[n-2].
struct ReferenceStage {
  double a1, a2, b0, b1, b2;
  double w1 = 0.0, w2 = 0.0;
  // w2 must take the old w1 before w1 is overwritten, or both would end up holding the newest w.
  double Run(double x) {
    const double w = x + kOffset + a1 * w1 + a2 * w2;
    const double y = b0 * w + b1 * w1 + b2 * w2;
    w2 = w1;
    w1 = w;
    return y;
  }
};

// The reference starts from zero history and uses the target coefficients A1 to B2.
ReferenceStage ReferenceOf(const Cascade::Stage& s) { return {s.A1, s.A2, s.B0, s.B1, s.B2}; }

// ---- Direct form II against the difference equation ---------------------------

TEST(DirectFormII, MatchesDifferenceEquationForEveryLayout) {
  TestFilter<3, 2> f;
  DesignThreeStages(f);
  // Two channels plus two skipped positions give a stride of 4. Channel c of frame i sits at i × 4
  // + c.
  const int skip = 2;
  const size_t frames = 300;
  std::vector<double> buffer = Noise(frames * (2 + skip), 1);
  // Process works in place, so the untouched input is kept for the references.
  const std::vector<double> input = buffer;
  f.Process(frames, buffer.data(), skip);

  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    std::vector<ReferenceStage> stages;
    // Each channel gets its own fresh reference chain, matching the separate history the filter
    // keeps for each channel.
    for (int s = 0; s < 3; ++s) stages.push_back(ReferenceOf(f.GetStages()[s]));
    for (size_t i = 0; i < frames; ++i) {
      double x = input[i * (2 + skip) + c];
      // Each stage's output feeds the next, and every stage adds kOffset again.
      for (ReferenceStage& st : stages) x = st.Run(x);
      ASSERT_NEAR(buffer[i * (2 + skip) + c], x, 1e-12) << "frame " << i;
    }
    // The history entry of channel c and stage s is number c * 3 + s.
    for (int s = 0; s < 3; ++s) {
      const StageHistory& h = f.GetHistory()[c * 3 + s];
      // After the run, h0 holds the newest w and h1 the one before it.
      EXPECT_NEAR(h.h0, stages[s].w1, 1e-12) << "stage " << s;
      EXPECT_NEAR(h.h1, stages[s].w2, 1e-12) << "stage " << s;
    }
  }
  // Skipped positions are untouched.
  for (size_t i = 0; i < frames; ++i) {
    for (int k = 2; k < 2 + skip; ++k) {
      // The skipped positions must stay bit-identical.
      ASSERT_EQ(buffer[i * (2 + skip) + k], input[i * (2 + skip) + k]);
    }
  }
}

TEST(DirectFormII, IdentityStageAddsTheOffsetOnly) {
  // With zero history and an identity stage, y = x + kOffset. For inputs such as 0.5, adding 1e-25
  // rounds away, so the output equals the input exactly.
  DspOld::BiquadHighPass<1> f;  // undesigned: identity stage
  std::vector<double> silence(16, 0.0);
  f.Process(silence.size(), silence.data(), 0);
  for (double v : silence) EXPECT_EQ(v, kOffset);
  std::vector<double> x = {0.5, -0.25, 1.0, 3.0};
  const std::vector<double> in = x;
  f.Process(x.size(), x.data(), 0);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(x[i], in[i] + kOffset);
}

// After three frames, h1 holds the second w and h2 the first. h3 is set to 42 and must survive,
// which shows that direct form II uses h0 to h2 only.
TEST(DirectFormII, HistoryShiftsThroughH2AndLeavesH3) {
  HighPass1 f;
  f.Setup(0.05, 0.7);
  f.GetHistory()[0].h3 = 42.0;
  double x[3] = {1.0, 0.5, -0.5};
  f.Process(1, &x[0], 0);
  const double w0 = f.GetHistory()[0].h0;
  f.Process(1, &x[1], 0);
  const double w1 = f.GetHistory()[0].h0;
  f.Process(1, &x[2], 0);
  EXPECT_EQ(f.GetHistory()[0].h1, w1);
  EXPECT_EQ(f.GetHistory()[0].h2, w0);
  EXPECT_EQ(f.GetHistory()[0].h3, 42.0);
}

TEST(CascadeFilter, NothingHappensWithZeroFramesChannelsOrStages) {
  struct Case {
    const char* name;
    std::function<void(std::vector<double>&, std::vector<float>&)> run;
    std::function<const DspOld::CascadeFilter&()> filter;
  };
  // The filters are static so that the capture-less lambdas in the table can name them.
  static TestFilter<3, 2> zeroFrames;
  static TestFilter<3, 2> zeroStages;
  static TestFilter<1, 0> zeroChannels;
  DesignThreeStages(zeroFrames);
  DesignThreeStages(zeroStages);
  // The designed stage data stays in place, but none of it is active.
  zeroStages.SetNumStages(0);
  for (auto* f : {&zeroFrames, &zeroStages}) {
    // History entry 0 is given nonzero values, so any clearing or update would show.
    f->GetHistory()[0] = {0.1, 0.2, 0.3, 0.4};
  }
  const Case table[] = {
      {"zero frames, direct form II",
       [](auto& d, auto& s) {
         zeroFrames.Process(0, d.data(), 0);
         zeroFrames.Process(0, s.data(), 0);
       },
       [] { return std::cref(zeroFrames); }},
      {"zero frames, direct form I",
       [](auto& d, auto& s) {
         zeroFrames.ProcessDirectFormI(0, d.data(), 0);
         zeroFrames.ProcessDirectFormI(0, s.data(), 0);
       },
       [] { return std::cref(zeroFrames); }},
      {"zero stages",
       [](auto& d, auto& s) {
         zeroStages.Process(4, d.data(), 0);
         zeroStages.Process(4, s.data(), 0);
         zeroStages.ProcessDirectFormI(4, d.data(), 0);
         zeroStages.ProcessDirectFormI(4, s.data(), 0);
       },
       [] { return std::cref(zeroStages); }},
      {"zero channels",
       [](auto& d, auto& s) {
         zeroChannels.Process(4, d.data(), 0);
         zeroChannels.Process(4, s.data(), 0);
         zeroChannels.ProcessDirectFormI(4, d.data(), 0);
         zeroChannels.ProcessDirectFormI(4, s.data(), 0);
       },
       [] { return std::cref(zeroChannels); }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // Both a double and a float buffer are used, because both process routines have an overload
    // for each.
    std::vector<double> d = {0.5, -0.5, 0.25, 1.0, 0.0, -1.0, 0.125, 0.75};
    std::vector<float> s = {0.5f, -0.5f, 0.25f, 1.0f, 0.0f, -1.0f, 0.125f, 0.75f};
    const std::vector<double> d0 = d;
    const std::vector<float> s0 = s;
    const StageHistory before = c.filter().GetHistory()[0];
    c.run(d, s);
    EXPECT_EQ(d, d0);
    EXPECT_EQ(s, s0);
    const StageHistory after = c.filter().GetHistory()[0];
    EXPECT_EQ(after.h0, before.h0);
    EXPECT_EQ(after.h1, before.h1);
    EXPECT_EQ(after.h2, before.h2);
    EXPECT_EQ(after.h3, before.h3);
  }
}

TEST(CascadeFilter, FloatBufferIsTheDoubleResultRoundedOnce) {
  const std::vector<double> input = Noise(2 * 500, 3);
  for (bool directFormI : {false, true}) {
    SCOPED_TRACE(directFormI ? "direct form I" : "direct form II");
    TestFilter<3, 2> fd;
    TestFilter<3, 2> ff;
    DesignThreeStages(fd);
    DesignThreeStages(ff);
    std::vector<double> d(input.size());
    std::vector<float> s(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      s[i] = static_cast<float>(input[i]);
      // The double input is the float input widened, so both filters start from identical values.
      d[i] = static_cast<double>(s[i]);  // the same input values
    }
    if (directFormI) {
      fd.ProcessDirectFormI(500, d.data(), 0);
      ff.ProcessDirectFormI(500, s.data(), 0);
    } else {
      fd.Process(500, d.data(), 0);
      ff.Process(500, s.data(), 0);
    }
    for (size_t i = 0; i < d.size(); ++i) {
      // Exact equality holds only if the float overload computes in double and rounds once when it
      // stores the result.
      ASSERT_EQ(s[i], static_cast<float>(d[i])) << "sample " << i;
    }
  }
}

TEST(CascadeFilter, TwoChannelsWithSkipThreeTouchOnlyTheirPositions) {
  for (bool sse3 : {false, true}) {
    SCOPED_TRACE(sse3 ? "vector path flag on" : "scalar");
    const bool saved = gCpuFeatures.sse3;
    gCpuFeatures.sse3 = sse3;
    TestFilter<3, 2> f;
    DesignThreeStages(f);
    std::vector<double> x = Noise(5 * 40, 4);
    const std::vector<double> in = x;
    f.Process(40, x.data(), 3);
    // The flag is restored before any ASSERT, because a failing ASSERT returns early and would
    // otherwise leave it forced.
    gCpuFeatures.sse3 = saved;
    for (size_t k = 0; k < 40; ++k) {
      // Stride 5 is two channels plus three skipped positions. Positions 0 and 1 must change, and
      // positions 2 to 4 must stay bit-identical.
      EXPECT_NE(x[5 * k], in[5 * k]);
      EXPECT_NE(x[5 * k + 1], in[5 * k + 1]);
      for (int j = 2; j < 5; ++j) ASSERT_EQ(x[5 * k + j], in[5 * k + j]) << "frame " << k;
    }
  }
}

TEST(CascadeFilter, ResetClearsHistoryAndKeepsCoefficients) {
  TestFilter<3, 2> f;
  DesignThreeStages(f);
  const Cascade::Stage before = f.GetStages()[1];
  std::vector<double> x = Noise(2 * 64, 5);
  f.Process(64, x.data(), 0);
  f.Reset();
  // Six entries: three stages times two channels.
  for (int i = 0; i < 6; ++i) {
    const StageHistory& h = f.GetHistory()[i];
    EXPECT_EQ(h.h0, 0.0);
    EXPECT_EQ(h.h1, 0.0);
    EXPECT_EQ(h.h2, 0.0);
    EXPECT_EQ(h.h3, 0.0);
  }
  EXPECT_EQ(f.GetStages()[1].A1, before.A1);
  EXPECT_EQ(f.GetStages()[1].B2, before.B2);
  // After a reset the filter behaves like a new one.
  TestFilter<3, 2> fresh;
  DesignThreeStages(fresh);
  std::vector<double> a = Noise(2 * 64, 6), b = a;
  f.Process(64, a.data(), 0);
  fresh.Process(64, b.data(), 0);
  // Bit-for-bit equality with a freshly designed filter shows that Reset leaves nothing from the
  // earlier 64 frames that affects the output.
  EXPECT_EQ(a, b);
}

TEST(CascadeFilter, RedesignCarriesOnFromPastSamples) {
  HighPass1 f;
  f.Setup(0.01, 0.707);
  const std::vector<double> input = Noise(400, 7);
  std::vector<double> x = input;
  f.Process(200, x.data(), 0);
  f.Setup(0.02, 0.9);
  // The second block continues the same filter, starting from sample 200.
  f.Process(200, x.data() + 200, 0);

  DspOld::BiquadHp first, second;
  first.Setup(0.01, 0.707);
  second.Setup(0.02, 0.9);
  ReferenceStage ref = ReferenceOf(first.GetStages()[0]);
  for (size_t i = 0; i < 400; ++i) {
    // At sample 200 the reference takes the new coefficients but keeps w1 and w2. The filter's
    // history must carry across the redesign in the same way.
    if (i == 200) {
      const ReferenceStage next = ReferenceOf(second.GetStages()[0]);
      ref.a1 = next.a1;
      ref.a2 = next.a2;
      ref.b0 = next.b0;
      ref.b1 = next.b1;
      ref.b2 = next.b2;
    }
    ASSERT_NEAR(x[i], ref.Run(input[i]), 1e-12) << "sample " << i;
  }
}

// ---- Direct form I against direct form II -----------------------------------

TEST(DirectFormI, EqualsDirectFormII) {
  struct Case {
    std::string name;
    std::function<void(bool directFormI, std::vector<double>& x)> run;
    size_t samples;
  };
  // Both structures realise the same transfer function. Their outputs may differ only by rounding,
  // so the bound is 1e-11 relative to max(1, |a|).
  const std::vector<Case> table = {
      {"high-pass 60 Hz at 48 kHz, one channel",
       [](bool dfI, std::vector<double>& x) {
         DspOld::BiquadHighPass<1> f;
         f.Setup(60.0 / 48000.0, 0.707);
         dfI ? f.ProcessDirectFormI(x.size(), x.data(), 0) : f.Process(x.size(), x.data(), 0);
       },
       4000},
      {"high shelf 800 Hz at 44.1 kHz, one channel",
       [](bool dfI, std::vector<double>& x) {
         DspOld::BiquadHighShelf<1> f;
         f.Setup(800.0 / 44100.0, 0.707, 4.0);
         dfI ? f.ProcessDirectFormI(x.size(), x.data(), 0) : f.Process(x.size(), x.data(), 0);
       },
       4000},
      {"peaking, two channels, skip 1",
       [](bool dfI, std::vector<double>& x) {
         Peaking2 f;
         f.Setup(0.05, 9.0, 0.5);
         // With stride 3 (two channels plus skip 1), 6000 samples make 2000 frames.
         dfI ? f.ProcessDirectFormI(x.size() / 3, x.data(), 1) : f.Process(x.size() / 3, x.data(), 1);
       },
       3 * 2000},
      {"three stages, two channels",
       [](bool dfI, std::vector<double>& x) {
         TestFilter<3, 2> f;
         DesignThreeStages(f);
         dfI ? f.ProcessDirectFormI(x.size() / 2, x.data(), 0) : f.Process(x.size() / 2, x.data(), 0);
       },
       2 * 2000},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<double> a = Noise(c.samples, 8);
    std::vector<double> b = a;
    c.run(false, a);
    c.run(true, b);
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_NEAR(a[i], b[i], 1e-11 * std::max(1.0, std::abs(a[i]))) << "sample " << i;
    }
  }
}

TEST(DirectFormI, HistoryHoldsPastInputsAndOutputs) {
  HighPass1 f;
  f.Setup(0.05, 0.7);
  double x[3] = {1.0, 0.5, -0.5};
  const double in[3] = {1.0, 0.5, -0.5};
  f.ProcessDirectFormI(3, x, 0);
  const StageHistory& h = f.GetHistory()[0];
  EXPECT_EQ(h.h0, in[2]);
  EXPECT_EQ(h.h1, in[1]);
  EXPECT_EQ(h.h2, x[2]);
  EXPECT_EQ(h.h3, x[1]);
}

// ---- Block against frame by frame ---------------------------------------------

TEST(CascadeFilter, BlockEqualsFrameByFrame) {
  HighPass1 hpBlock;  // the drive filters' one-channel one-stage path
  HighPass1 hpFrames;
  hpBlock.Setup(60.0 / 48000.0, 0.707);
  hpFrames.Setup(60.0 / 48000.0, 0.707);
  TestFilter<3, 2> generalBlock, generalFrames;
  DesignThreeStages(generalBlock);
  DesignThreeStages(generalFrames);
  TestFilter<3, 2> dfIBlock, dfIFrames;
  DesignThreeStages(dfIBlock);
  DesignThreeStages(dfIFrames);

  const size_t frames = 1000;
  struct Pair {
    std::string name;
    int channels;
    DspOld::CascadeFilter* block;
    DspOld::CascadeFilter* frames;
    bool directFormI;
  };
  // The block and frame-by-frame objects each process the double buffer first and the float buffer
  // second, both on the same history. The two sides therefore stay in the same state.
  const Pair pairs[] = {
      {"one channel, one stage", 1, &hpBlock, &hpFrames, false},
      {"two channels, three stages", 2, &generalBlock, &generalFrames, false},
      {"direct form I, two channels, three stages", 2, &dfIBlock, &dfIFrames, true},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    std::vector<double> a = Noise(frames * p.channels, 9);
    std::vector<double> b = a;
    std::vector<float> fa(a.begin(), a.end());
    std::vector<float> fb = fa;
    if (p.directFormI) {
      p.block->ProcessDirectFormI(frames, a.data(), 0);
      // One frame per call, at offset i × channels, since skip is 0.
      for (size_t i = 0; i < frames; ++i) p.frames->ProcessDirectFormI(1, b.data() + i * p.channels, 0);
    } else {
      p.block->Process(frames, a.data(), 0);
      for (size_t i = 0; i < frames; ++i) p.frames->Process(1, b.data() + i * p.channels, 0);
      p.block->Process(frames, fa.data(), 0);
      for (size_t i = 0; i < frames; ++i) p.frames->Process(1, fb.data() + i * p.channels, 0);
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(fa, fb);
  }
}

// ---- The two-channel vector path ----------------------------------------------

class FlagGuard {
 public:
  // FlagGuard saves the global sse3 flag and restores it when it leaves scope, including after an
  // early return.
  explicit FlagGuard(bool sse3) : mSaved(gCpuFeatures.sse3) { gCpuFeatures.sse3 = sse3; }
  ~FlagGuard() { gCpuFeatures.sse3 = mSaved; }

 private:
  bool mSaved;
};

// gCpuFeatures is forced by these tests, so it says nothing about the hardware. The vector test
// needs a processor that really has SSE3.
bool ProcessorHasSse3() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("sse3");
#else
  return false;
#endif
}

TEST(VectorPath, EqualsScalarPathBitForBit) {
  if (!ProcessorHasSse3()) {
    GTEST_SKIP() << "no SSE3 on this processor";
  }
  struct Case {
    const char* name;
    int stages;
    int skip;
    std::vector<size_t> blocks;
  };
  const Case table[] = {
      {"one stage, one block", 1, 0, {4096}},
      {"one stage, odd blocks", 1, 0, {1, 7, 64, 3, 511}},
      {"three stages, skip 1", 3, 1, {100, 1, 333}},
      {"two of three stages, skip 3", 2, 3, {50, 50}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // scalar always runs with the flag off and vector always with it on. mixed alternates between
    // paths, starting on the vector path. Odd block sizes exercise block edges.
    TestFilter<3, 2> scalar, vector, mixed;  // mixed switches path every block
    for (TestFilter<3, 2>* f : {&scalar, &vector, &mixed}) {
      DesignThreeStages(*f);
      // The "two of three stages" case leaves stage 2 designed but inactive.
      f->SetNumStages(c.stages);
    }
    size_t total = 0;
    for (size_t n : c.blocks) total += n;
    const size_t stride = 2 + c.skip;
    std::vector<double> a = Noise(total * stride, 10);
    std::vector<double> b = a;
    std::vector<double> m = a;
    size_t at = 0;
    bool mixedOnVector = true;
    for (size_t n : c.blocks) {
      {
        FlagGuard flag(mixedOnVector);
        mixed.Process(n, m.data() + at * stride, c.skip);
        mixedOnVector = !mixedOnVector;
      }
      {
        FlagGuard off(false);
        scalar.Process(n, a.data() + at * stride, c.skip);
      }
      {
        FlagGuard on(true);
        vector.Process(n, b.data() + at * stride, c.skip);
      }
      at += n;
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, m);
    // Only the 2 × stages active entries are compared, and h3 is left out because direct form II
    // does not use it.
    for (int i = 0; i < 2 * c.stages; ++i) {
      EXPECT_EQ(scalar.GetHistory()[i].h0, vector.GetHistory()[i].h0) << "entry " << i;
      EXPECT_EQ(scalar.GetHistory()[i].h1, vector.GetHistory()[i].h1) << "entry " << i;
      EXPECT_EQ(scalar.GetHistory()[i].h2, vector.GetHistory()[i].h2) << "entry " << i;
    }
  }
}

TEST(VectorPath, OneChannelFiltersIgnoreTheFlag) {
  std::vector<double> a = Noise(1000, 11), b = a;
  DspOld::BiquadHighPass<1> f1, f2;
  f1.Setup(60.0 / 48000.0, 0.707);
  f2.Setup(60.0 / 48000.0, 0.707);
  {
    FlagGuard off(false);
    f1.Process(a.size(), a.data(), 0);
  }
  {
    FlagGuard on(true);
    f2.Process(b.size(), b.data(), 0);
  }
  // A one-channel filter gives the same bits with the flag on or off.
  EXPECT_EQ(a, b);
}

// ---- Two-channel one-stage routines -------------------------------------------

Cascade::Stage DesignedStage() {
  DspOld::BiquadPk pk;
  pk.SetupWithQ(0.04, 5.0, 1.5);
  // The stage is returned as a copy, so each caller works on its own.
  return pk.GetStages()[0];
}

TEST(StereoDirectFormI, MatchesDifferenceEquationWithOutputOffset) {
  for (int skip : {0, 2}) {
    SCOPED_TRACE("skip " + std::to_string(skip));
    const Cascade::Stage stage = DesignedStage();
    // ProcessStereoDirectFormI works on a lone stage with a caller-owned history of two entries,
    // one per channel, both starting at zero.
    StageHistory history[2] = {};
    const size_t frames = 300;
    const size_t stride = 2 + skip;
    std::vector<double> x = Noise(frames * stride, 12);
    const std::vector<double> in = x;
    std::vector<float> xf(in.begin(), in.end());
    StageHistory historyF[2] = {};
    DspOld::ProcessStereoDirectFormI(frames, x.data(), stage, history, skip);
    DspOld::ProcessStereoDirectFormI(frames, xf.data(), stage, historyF, skip);
    for (int c = 0; c < 2; ++c) {
      // y = B0 x + B1 x1 + B2 x2 + A1 y1 + A2 y2, then + offset, which is
      // also what y1 keeps.
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      double fx1 = 0, fx2 = 0, fy1 = 0, fy2 = 0;
      for (size_t i = 0; i < frames; ++i) {
        const double xin = in[i * stride + c];
        // kOffset is added after the sum, and y1 keeps that sum.
        const double y = stage.B0 * xin + stage.B1 * x1 + stage.B2 * x2 + stage.A1 * y1 + stage.A2 * y2 + kOffset;
        x2 = x1;
        x1 = xin;
        y2 = y1;
        y1 = y;
        ASSERT_NEAR(x[i * stride + c], y, 1e-12) << "channel " << c << " frame " << i;
        // The float reference input is rounded through float, matching what the float buffer
        // holds.
        const double fin = static_cast<float>(in[i * stride + c]);
        const double fy = stage.B0 * fin + stage.B1 * fx1 + stage.B2 * fx2 + stage.A1 * fy1 + stage.A2 * fy2 + kOffset;
        fx2 = fx1;
        fx1 = fin;
        fy2 = fy1;
        fy1 = fy;
        // This bound is looser than the double check to allow for float storage of the outputs.
        ASSERT_NEAR(xf[i * stride + c], static_cast<float>(fy), 1e-6) << "float channel " << c << " frame " << i;
      }
      EXPECT_NEAR(history[c].h2, y1, 1e-12);
      // h2 and h3 of each channel's entry hold its last two outputs.
      EXPECT_NEAR(history[c].h3, y2, 1e-12);
    }
    for (size_t i = 0; i < frames; ++i) {
      // The skipped positions must stay bit-identical.
      for (int k = 2; k < 2 + skip; ++k) ASSERT_EQ(x[i * stride + k], in[i * stride + k]);
    }
  }
}

TEST(StereoDirectFormI, OffsetIsPartOfTheKeptOutput) {
  // A pure feedback stage y = x + 0.5 y[n-1] (+ offset) on silence: the first
  // output is the offset alone; the next carries half of it back.
  Cascade::Stage stage{};
  stage.A1 = 0.5;
  stage.B0 = 1.0;
  StageHistory history[2] = {};
  double x[4] = {0.0, 0.0, 0.0, 0.0};
  DspOld::ProcessStereoDirectFormI(2, x, stage, history, 0);
  // 1e-25 is written out here as the offset; both channels are silent, and each has its own zeroed
  // history.
  EXPECT_EQ(x[0], 1e-25);
  EXPECT_EQ(x[1], 1e-25);
  EXPECT_EQ(x[2], 0.5 * 1e-25 + 1e-25);
  EXPECT_EQ(x[3], 0.5 * 1e-25 + 1e-25);
  EXPECT_EQ(history[0].h2, 0.5 * 1e-25 + 1e-25);
  // h3 holds the previous output, which is the first offset.
  EXPECT_EQ(history[0].h3, 1e-25);
}

// The smoothing routine written out: increments (target - current) / N, a
// step whenever current A1 differs from target A1, both offsets, the first
// sample of a pair on history[1].
void ReferenceSmoothed(size_t frames, std::vector<double>& x, Cascade::Stage& stage, StageHistory* h) {
  const double n = static_cast<double>(frames);
  DspOld::StageCoefficients cur = stage.current;
  // The increments are fixed once from the starting current set and the target, and the call
  // spreads the change over its frame count.
  const double d[5] = {(stage.A1 - cur.A1) / n, (stage.A2 - cur.A2) / n, (stage.B0 - cur.B0) / n,
                       (stage.B1 - cur.B1) / n, (stage.B2 - cur.B2) / n};
  for (size_t i = 0; i < frames; ++i) {
    // While current A1 differs from target A1, all five coefficients step together. If A1 already
    // matches, nothing moves, even if other coefficients differ.
    if (cur.A1 != stage.A1) {
      cur.A1 += d[0];
      cur.A2 += d[1];
      cur.B0 += d[2];
      cur.B1 += d[3];
      cur.B2 += d[4];
    }
    for (int c = 0; c < 2; ++c) {
      StageHistory& e = h[c == 0 ? 1 : 0];
      // The grouping is kept as written, because floating-point addition is not associative and
      // the first comparison in the test is exact.
      const double w = (cur.A1 * e.h0 + 1e-25) + ((x[2 * i + c] + 1e-18) + cur.A2 * e.h1);
      const double y = cur.B2 * e.h1 + cur.B1 * e.h0 + cur.B0 * w;
      e.h2 = e.h1;
      e.h1 = e.h0;
      e.h0 = w;
      x[2 * i + c] = y;
    }
  }
  // With zero frames the increments divide by zero, but the loop never runs and current keeps its
  // value.
  if (frames > 0) stage.current = cur;
}

TEST(StereoSmoothed, GlidesToANewDesignOverOneCall) {
  DspOld::BiquadHp design;
  design.Setup(0.01, 0.707);
  Cascade::Stage stage = design.GetStages()[0];
  // current is set equal to target, so the A1 test fails from the first frame and no ramp runs.
  stage.current = {stage.A1, stage.A2, stage.B0, stage.B1, stage.B2};
  Cascade::Stage refStage = stage;
  StageHistory h[2] = {}, refH[2] = {};

  std::vector<double> x = Noise(2 * 256, 13), ref = x;
  DspOld::ProcessStereoSmoothed(256, x.data(), stage, h);
  ReferenceSmoothed(256, ref, refStage, refH);
  EXPECT_EQ(x, ref);  // A1 already at its target: no ramp

  // Redesign (as a design does: target only) and run one call of N frames.
  design.Setup(0.05, 2.0);
  const Cascade::Stage& target = design.GetStages()[0];
  // Both copies get the new targets, while current keeps the old design, so a ramp starts.
  for (Cascade::Stage* s : {&stage, &refStage}) {
    s->A1 = target.A1;
    s->A2 = target.A2;
    s->B0 = target.B0;
    s->B1 = target.B1;
    s->B2 = target.B2;
  }
  const size_t n = 300;
  std::vector<double> y = Noise(2 * n, 14), refY = y;
  DspOld::ProcessStereoSmoothed(n, y.data(), stage, h);
  ReferenceSmoothed(n, refY, refStage, refH);
  for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], refY[i], 1e-12) << "sample " << i;
  // The first channel's state is in history[1], the second's in history[0].
  for (int e = 0; e < 2; ++e) {
    EXPECT_NEAR(h[e].h0, refH[e].h0, 1e-12) << "entry " << e;
    EXPECT_NEAR(h[e].h1, refH[e].h1, 1e-12) << "entry " << e;
    EXPECT_NEAR(h[e].h2, refH[e].h2, 1e-12) << "entry " << e;
  }
  // After n increments of (target − start)/n, current lands on the target up to rounding.
  EXPECT_NEAR(stage.current.A1, target.A1, 1e-12);
  EXPECT_NEAR(stage.current.A2, target.A2, 1e-12);
  EXPECT_NEAR(stage.current.B0, target.B0, 1e-12);
  EXPECT_NEAR(stage.current.B1, target.B1, 1e-12);
  EXPECT_NEAR(stage.current.B2, target.B2, 1e-12);

  // The float overload runs the same double arithmetic.
  Cascade::Stage fStage = refStage;
  // current is zeroed under nonzero targets, so the float comparison exercises the ramping path.
  fStage.current = {0.0, 0.0, 0.0, 0.0, 0.0};
  Cascade::Stage dStage = fStage;
  StageHistory fh[2] = {}, dh[2] = {};
  std::vector<float> xf(2 * 64);
  std::vector<double> xd(2 * 64);
  const std::vector<double> noise = Noise(2 * 64, 15);
  for (size_t i = 0; i < xf.size(); ++i) {
    xf[i] = static_cast<float>(noise[i]);
    xd[i] = xf[i];
  }
  DspOld::ProcessStereoSmoothed(64, xf.data(), fStage, fh);
  DspOld::ProcessStereoSmoothed(64, xd.data(), dStage, dh);
  for (size_t i = 0; i < xf.size(); ++i) ASSERT_EQ(xf[i], static_cast<float>(xd[i]));
}

TEST(StereoSmoothed, ZeroFramesChangesNothing) {
  DspOld::BiquadHp design;
  design.Setup(0.01, 0.707);
  Cascade::Stage stage = design.GetStages()[0];
  StageHistory h[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  double x[2] = {0.5, 0.5};
  DspOld::ProcessStereoSmoothed(0, x, stage, h);
  // With zero frames, current stays at the 0.0 the designed stage carries, and the histories and
  // the buffer stay as they were set.
  EXPECT_EQ(stage.current.A1, 0.0);
  EXPECT_EQ(stage.current.B0, 0.0);
  EXPECT_EQ(h[0].h0, 1.0);
  EXPECT_EQ(h[1].h0, 5.0);
  EXPECT_EQ(x[0], 0.5);
}

}  // namespace

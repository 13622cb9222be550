#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"
#include "dsp/limiters/LimiterTestSupport.h"
#include "dsp/limiters/TruePeakDetector.h"

using namespace dynamics_test;

namespace
{
// Settles every stage of a limiter on a ratio by feeding it long enough.
void Settle(Limiter& limiter, double ratio)
{
  for (int i = 0; i < 200000; ++i)
    limiter.UpdateEnvelope(ratio);
}

void ProcessMono(Limiter& limiter, std::vector<double>& samples, int blockFrames = 512)
{
  limiter_test::ProcessMono(limiter, samples, blockFrames);
}

// The three limiters that bring their own release stages, by name.
std::vector<std::pair<const char*, std::function<std::unique_ptr<Limiter>()>>> OwnStageLimiters()
{
  return {{"two-stage", [] { return std::make_unique<TwoStageReleaseLimiter>(); }},
          {"three-stage", [] { return std::make_unique<ThreeStageReleaseLimiter>(); }},
          {"analog", [] { return std::make_unique<AnalogLimiter>(); }}};
}
}  // namespace

TEST(StageReleaseLimiters, CoefficientsFollowRateAndRelease)
{
  for (int rate : {44100, 48000, 96000})
  {
    for (double ms : {500.0, 50.0, 3.0})
    {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", release " + std::to_string(ms) + " ms");
      ProbeTwoStage two;
      ProbeThreeStage three;
      two.SetReleaseTime(ms);  // taken up by the next SetSampleRate
      three.SetReleaseTime(ms);
      two.SetSampleRate(rate);
      three.SetSampleRate(rate);
      const double attack = SixtyDbCoef(rate, 1.0);
      for (const EnvelopeStage* s : {&two.mStage1, &two.mStage2, &three.mStage1, &three.mStage2, &three.mStage3})
      {
        EXPECT_EQ(s->mEnvelopeRate, rate);
        EXPECT_TRUE(Close(s->mAttackCoef, attack, 1e-13));
      }
      EXPECT_TRUE(Close(two.mStage1.mReleaseCoef, SixtyDbCoef(rate, ms), 1e-13));
      EXPECT_TRUE(Close(two.mStage2.mReleaseCoef, SixtyDbCoef(rate, 0.5 * ms), 1e-13));
      EXPECT_TRUE(Close(three.mStage1.mReleaseCoef, SixtyDbCoef(rate, ms), 1e-13));
      EXPECT_TRUE(Close(three.mStage2.mReleaseCoef, SixtyDbCoef(rate, 0.6 * ms), 1e-13));
      EXPECT_TRUE(Close(three.mStage3.mReleaseCoef, SixtyDbCoef(rate, 0.3 * ms), 1e-13));

      // SetRelease recomputes the releases at the rate in force.
      two.SetRelease(2.0 * ms);
      three.SetRelease(2.0 * ms);
      EXPECT_EQ(two.mReleaseMs, 2.0 * ms);
      EXPECT_TRUE(Close(two.mStage1.mReleaseCoef, SixtyDbCoef(rate, 2.0 * ms), 1e-13));
      EXPECT_TRUE(Close(two.mStage2.mReleaseCoef, SixtyDbCoef(rate, ms), 1e-13));
      EXPECT_TRUE(Close(three.mStage2.mReleaseCoef, SixtyDbCoef(rate, 1.2 * ms), 1e-13));
      EXPECT_TRUE(Close(three.mStage3.mReleaseCoef, SixtyDbCoef(rate, 0.6 * ms), 1e-13));
    }
  }
  // The published figures at 48 kHz and 500 ms: 2^(K / 24,000,000) and 2^(K / 12,000,000).
  ProbeTwoStage two;
  two.SetSampleRate(48000);
  EXPECT_NEAR(two.mStage1.mReleaseCoef, 0.99971221, 1e-8);
  EXPECT_NEAR(two.mStage2.mReleaseCoef, 0.99942451, 1e-8);
}

TEST(StageReleaseLimiters, ReleaseBeforeAnyRateOrWithoutTimeFollowsAtOnce)
{
  struct Case
  {
    const char* name;
    bool setRate;
    double ms;
  };
  const Case cases[] = {{"before any rate", false, 100.0}, {"zero time", true, 0.0}, {"negative time", true, -5.0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ProbeTwoStage two;
    ProbeThreeStage three;
    if (c.setRate)
    {
      two.SetSampleRate(48000);
      three.SetSampleRate(48000);
    }
    two.SetRelease(c.ms);
    three.SetRelease(c.ms);
    for (const EnvelopeStage* s : {&two.mStage1, &two.mStage2, &three.mStage1, &three.mStage2, &three.mStage3})
      EXPECT_EQ(s->mReleaseCoef, 0.0);
    two.mStage1.mEnvelope = two.mStage2.mEnvelope = 3.0;
    EXPECT_EQ(two.UpdateEnvelope(1.5), 1.5);
  }
}

// After the ratio drops from 2 to 1, stage k sits at 1 + c_k^n after n steps;
// the mean must follow that closed form and lie between a single stage with
// the full release and one with half of it.
TEST(StageReleaseLimiters, ReleaseIsTheMeanOfTheStagesClosedForm)
{
  const int rate = 48000;
  const double ms = 500.0;
  ProbeTwoStage two;
  ProbeThreeStage three;
  limiter_test::ProbeSimple full, half;
  two.SetSampleRate(rate);
  three.SetSampleRate(rate);
  full.SetSampleRate(rate);
  half.SetSampleRate(rate);
  full.SetRelease(ms);
  half.SetRelease(0.5 * ms);
  for (Limiter* l : std::initializer_list<Limiter*>{&two, &three, &full, &half})
    Settle(*l, 2.0);
  EXPECT_NEAR(two.UpdateEnvelope(2.0), 2.0, 1e-15);
  EXPECT_NEAR(three.UpdateEnvelope(2.0), 2.0, 1e-15) << "settles on the input ratio";

  const double c1 = SixtyDbCoef(rate, ms), c2 = SixtyDbCoef(rate, 0.5 * ms);
  const double d1 = SixtyDbCoef(rate, ms), d2 = SixtyDbCoef(rate, 0.6 * ms), d3 = SixtyDbCoef(rate, 0.3 * ms);
  for (int n = 1; n <= rate; ++n)
  {
    const double meanTwo = two.UpdateEnvelope(1.0);
    const double meanThree = three.UpdateEnvelope(1.0);
    const double slow = full.UpdateEnvelope(1.0);
    const double fast = half.UpdateEnvelope(1.0);
    const double N = n;
    ASSERT_TRUE(Close(meanTwo, 1.0 + 0.5 * (std::pow(c1, N) + std::pow(c2, N)), 1e-11)) << "step " << n;
    ASSERT_TRUE(Close(meanThree, 1.0 + (std::pow(d1, N) + std::pow(d2, N) + std::pow(d3, N)) / 3.0, 1e-11))
        << "step " << n;
    ASSERT_LT(meanTwo, slow) << "step " << n;
    ASSERT_GT(meanTwo, fast) << "step " << n;
  }
  // One second later (two release times): every stage near rest.
  Settle(three, 1.7);
  EXPECT_NEAR(three.UpdateEnvelope(1.7), 1.7, 1e-15);
}

TEST(StageReleaseLimiters, AttackIsSharedByAllStages)
{
  const int rate = 44100;
  ProbeThreeStage three;
  three.SetSampleRate(rate);
  const double a = SixtyDbCoef(rate, 1.0);
  // Stages start at a ratio of 1; a rise to 3 follows 3 - 2 a^n in each.
  for (int n = 1; n <= 200; ++n)
  {
    const double mean = three.UpdateEnvelope(-3.0);  // counted by size
    ASSERT_TRUE(Close(mean, 3.0 - 2.0 * std::pow(a, n), 1e-12)) << "step " << n;
  }
}

TEST(AnalogLimiter, GainCurveMatchesTheSoftKneeLaw)
{
  // The published points, threshold -1 dB.
  struct Point
  {
    double peakDb, gainDb;
  };
  const Point points[] = {{-2.0, 0.0}, {-0.5, -0.495}, {1.0, -1.98}, {-1.0, -0.12375}, {-1.5, 0.0}};
  ProbeAnalog limiter;
  limiter.SetThreshold(-1.0);
  for (const Point& p : points)
  {
    SCOPED_TRACE("peak " + std::to_string(p.peakDb) + " dB");
    EXPECT_NEAR(GainToDb(limiter.ComputeGain(DbToGain(p.peakDb))), p.gainDb, 1e-9);
  }
  EXPECT_EQ(limiter.ComputeGain(0.0), 1.0) << "a peak of 0 lies below the knee";

  // The whole curve for several thresholds against the textbook soft knee
  // (1 dB wide, slope 0.99); negative peaks count by size.
  for (double thresholdDb : {-6.0, -1.0, 0.0, 3.0})
  {
    limiter.SetThreshold(thresholdDb);
    for (double peakDb = -20.0; peakDb <= 20.0; peakDb += 0.0625)
    {
      SCOPED_TRACE("threshold " + std::to_string(thresholdDb) + " dB, peak " + std::to_string(peakDb) + " dB");
      const double expected = SoftKneeGainDb(peakDb, thresholdDb, 1.0, 0.99);
      ASSERT_NEAR(GainToDb(limiter.ComputeGain(DbToGain(peakDb))), expected, 1e-9);
      ASSERT_NEAR(GainToDb(limiter.ComputeGain(-DbToGain(peakDb))), expected, 1e-9);
    }
  }
}

TEST(AnalogLimiter, ThresholdMovesTheKneeAndUpdateKneeRebuildsIt)
{
  ProbeAnalog limiter;
  EXPECT_EQ(limiter.mThresholdDb, 0.0);
  EXPECT_EQ(limiter.mKneeLowDb, -0.5);
  EXPECT_EQ(limiter.mKneeHighDb, 0.5);
  limiter.SetThreshold(-3.0);
  EXPECT_NEAR(limiter.mThreshold, DbToGain(-3.0), 1e-12);
  EXPECT_EQ(limiter.mThresholdDb, -3.0);
  EXPECT_EQ(limiter.mKneeLowDb, -3.5);
  EXPECT_EQ(limiter.mKneeHighDb, -2.5);
  EXPECT_EQ(limiter.mKneeWidthDb, 1.0);
  limiter.mKneeWidthDb = 4.0;
  limiter.mKneeLowDb = 10.0;
  limiter.mKneeHighDb = 20.0;
  limiter.UpdateKnee();
  EXPECT_EQ(limiter.mKneeWidthDb, 1.0);
  EXPECT_EQ(limiter.mKneeLowDb, -3.5);
  EXPECT_EQ(limiter.mKneeHighDb, -2.5);
  // SetSampleRate rebuilds the knee too.
  limiter.mKneeLowDb = 10.0;
  limiter.SetSampleRate(48000);
  EXPECT_EQ(limiter.mKneeLowDb, -3.5);
}

TEST(AnalogLimiter, OneOverETimeConstants)
{
  for (int rate : {44100, 48000, 96000})
  {
    for (double ms : {500.0, 40.0, 1.0})
    {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", release " + std::to_string(ms) + " ms");
      ProbeAnalog limiter;
      limiter.SetReleaseTime(ms);
      limiter.SetSampleRate(rate);
      EXPECT_EQ(limiter.mStage.mEnvelopeRate, rate);
      EXPECT_TRUE(Close(limiter.mStage.mAttackCoef, OneOverECoef(rate, 0.010), 1e-13));
      EXPECT_TRUE(Close(limiter.mStage.mReleaseCoef, OneOverECoef(rate, ms * 0.001), 1e-13));
      limiter.SetRelease(3.0 * ms);
      EXPECT_TRUE(Close(limiter.mStage.mReleaseCoef, OneOverECoef(rate, 3.0 * ms * 0.001), 1e-13));
      EXPECT_TRUE(Close(limiter.mStage.mAttackCoef, OneOverECoef(rate, 0.010), 1e-13));

      // Step response from rest: 1 + (r - 1)(1 - e^(-n / (0.01 rate))).
      limiter.mStage.mEnvelope = 1.0;
      for (int n = 1; n <= rate / 20; ++n)
      {
        const double expected = 1.0 + 1.5 * (1.0 - std::exp(-n / (0.01 * rate)));
        ASSERT_TRUE(Close(limiter.UpdateEnvelope(2.5), expected, 1e-11)) << "step " << n;
      }
    }
  }
  struct Case
  {
    const char* name;
    bool setRate;
    double ms;
    double attack;  // expected attack coefficient
  };
  const Case cases[] = {{"before any rate", false, 100.0, 0.0},
                        {"zero time", true, 0.0, OneOverECoef(48000, 0.010)},
                        {"negative time", true, -5.0, OneOverECoef(48000, 0.010)}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ProbeAnalog limiter;
    if (c.setRate)
      limiter.SetSampleRate(48000);
    limiter.SetRelease(c.ms);
    EXPECT_EQ(limiter.mStage.mReleaseCoef, 0.0);
    EXPECT_TRUE(Close(limiter.mStage.mAttackCoef, c.attack, 1e-13));
  }
}

TEST(ReleaseVariants, StageValuesPersistAcrossSetUp)
{
  ProbeTwoStage two;
  ProbeThreeStage three;
  ProbeAnalog analog;
  two.SetSampleRate(48000);
  three.SetSampleRate(48000);
  analog.SetSampleRate(48000);
  two.mStage1.mEnvelope = 1.25;
  two.mStage2.mEnvelope = 1.5;
  three.mStage3.mEnvelope = 1.75;
  analog.mStage.mEnvelope = 2.0;
  for (Limiter* l : std::initializer_list<Limiter*>{&two, &three, &analog})
  {
    l->SetSampleRate(96000);
    l->SetRelease(20.0);
    l->SetThreshold(-4.0);
  }
  EXPECT_EQ(two.mStage1.mEnvelope, 1.25);
  EXPECT_EQ(two.mStage2.mEnvelope, 1.5);
  EXPECT_EQ(three.mStage3.mEnvelope, 1.75);
  EXPECT_EQ(analog.mStage.mEnvelope, 2.0);
}

// Own stages start at a ratio of 1: without look-ahead a quiet signal comes out
// one frame late at unity gain from the very first frame.
TEST(ReleaseVariants, FirstFramesAfterConstructionRunAtUnityGain)
{
  for (const auto& [name, make] : OwnStageLimiters())
  {
    SCOPED_TRACE(name);
    std::unique_ptr<Limiter> limiter = make();
    limiter->SetSampleRate(48000);
    limiter->SetChannels(1);
    limiter->SetRelease(100.0);
    limiter->SetThreshold(-1.0);
    const std::vector<double> input = Sine(2000, 0.01, 0.5);
    std::vector<double> samples = input;
    ProcessMono(*limiter, samples, 333);
    EXPECT_EQ(samples[0], 0.0);
    for (size_t i = 1; i < input.size(); ++i)
      ASSERT_NEAR(samples[i], input[i - 1], 1e-14) << "frame " << i;
    EXPECT_EQ(limiter->GetGainReductionDb(), 0.0);
  }
}

// An impulse of 2.0 (+6 dB) with look-ahead at 44.1 kHz and threshold 0 dB: the
// target falls to the gain for the impulse at frame 1000 and holds while the
// impulse travels through the 441-frame delay. In the step in which it leaves,
// the target becomes the gain for the largest true peak still in the
// look-ahead: the detector's reading of the impulse's own ringing between the
// following samples. So the gain applied to the impulse at frame 1441 is 441
// attack steps from rest toward the impulse's ratio, then one step toward the
// ratio of that ringing: a release step, or for the analog limiter, whose
// 10 ms attack is still short of it, one more attack step.
TEST(ReleaseVariants, ImpulseThroughTheLookaheadClosedForm)
{
  const int rate = 44100;
  const double releaseMs = 200.0;
  const double attack60 = SixtyDbCoef(rate, 1.0);
  const double analogAttack = OneOverECoef(rate, 0.010);

  struct Case
  {
    const char* name;
    std::function<std::unique_ptr<Limiter>()> make;
    // the impulse's ratio r, the ratio rAhead released toward and release
    // coefficients -> the envelope after the 441 attack steps and one release step
    std::function<double(double, double)> envelope;
    std::function<double(double)> gainFor;  // the gain law for a peak
  };
  auto stagesAfter = [=](double ratio, double ratioAhead, std::vector<double> releases) {
    double sum = 0.0;
    for (double c : releases)
    {
      const double afterAttack = ratio - (ratio - 1.0) * std::pow(attack60, 441.0);
      sum += ratioAhead + (afterAttack - ratioAhead) * (ratioAhead > afterAttack ? attack60 : c);
    }
    return sum / static_cast<double>(releases.size());
  };
  // The largest true peak in the look-ahead when the impulse leaves (frames
  // 1001 to 1441), as the detector reads the impulse's ringing.
  std::vector<double> impulse(1442, 0.0);
  impulse[1000] = 2.0;
  TruePeakDetector detector;
  detector.Init(1, rate);
  double peakAhead = 0.0;
  for (size_t i = 0; i < impulse.size(); ++i)
  {
    const double tp = detector.ProcessFrame(&impulse[i], 1, nullptr);
    if (i > 1000)
      peakAhead = std::max(peakAhead, tp);
  }
  ASSERT_GT(peakAhead, 1.0) << "the ringing must itself need limiting, or the case shows nothing";
  const double T = releaseMs;
  const Case cases[] = {
      {"two-stage", [] { return std::make_unique<TwoStageReleaseLimiter>(); },
       [=](double r, double rAhead) { return stagesAfter(r, rAhead, {SixtyDbCoef(rate, T), SixtyDbCoef(rate, 0.5 * T)}); },
       [](double peak) { return 1.0 / peak; }},
      {"three-stage", [] { return std::make_unique<ThreeStageReleaseLimiter>(); },
       [=](double r, double rAhead) {
         return stagesAfter(r, rAhead, {SixtyDbCoef(rate, T), SixtyDbCoef(rate, 0.6 * T), SixtyDbCoef(rate, 0.3 * T)});
       },
       [](double peak) { return 1.0 / peak; }},
      {"analog", [] { return std::make_unique<AnalogLimiter>(); },
       [=](double r, double rAhead) {
         const double afterAttack = r - (r - 1.0) * std::pow(analogAttack, 441.0);
         // Its slow attack has not reached the ringing's ratio: one more attack step.
         const double coef = rAhead > afterAttack ? analogAttack : OneOverECoef(rate, T * 0.001);
         return rAhead + (afterAttack - rAhead) * coef;
       },
       [](double peak) { return DbToGain(SoftKneeGainDb(GainToDb(peak), 0.0, 1.0, 0.99)); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Limiter> limiter = c.make();
    limiter_test::SetUpLive(*limiter, rate, releaseMs, 0.0);
    std::vector<double> samples(4000, 0.0);
    samples[1000] = 2.0;
    ProcessMono(*limiter, samples);
    for (int i = 0; i < 441; ++i)
      ASSERT_EQ(samples[i], 0.0) << "look-ahead zeros, frame " << i;
    const double expected = 2.0 / c.envelope(1.0 / c.gainFor(2.0), 1.0 / c.gainFor(peakAhead));
    EXPECT_NEAR(samples[1441], expected, 1e-9);
    std::printf("[ measured ] %s: impulse of +6.02 dB comes out at %+.3f dB (threshold 0 dB)\n", c.name,
                GainToDb(samples[1441]));
  }
}

// A step 6 dB above the threshold (a held level, not an impulse): the analog
// limiter's 10 ms 1/e attack cannot reach the new ratio within the 10 ms
// look-ahead, so the step's first frames pass the threshold (by less than the
// impulse, because the detector's ringing on the edge raises the target early);
// the 60 dB-form stages do reach it.
TEST(ReleaseVariants, MeasuresStepOvershoot)
{
  const int rate = 48000;
  for (const auto& [name, make] : OwnStageLimiters())
  {
    SCOPED_TRACE(name);
    std::unique_ptr<Limiter> limiter = make();
    limiter_test::SetUpLive(*limiter, rate, 100.0, 0.0);
    std::vector<double> samples(rate / 2, 0.0);
    for (size_t i = 5000; i < samples.size(); ++i)
      samples[i] = 2.0;
    ProcessMono(*limiter, samples);
    double peak = 0.0;
    for (double s : samples)
      peak = std::max(peak, std::abs(s));
    const double settled = samples.back();
    std::printf("[ measured ] %s: DC step to +6.02 dB, threshold 0 dB: largest output %+.3f dB, settled %+.4f dB\n",
                name, GainToDb(peak), GainToDb(settled));
    // Settled: the gain law applied to the detector's reading of the DC level,
    // which its branches read within 0.01 dB.
    if (std::string(name) == "analog")
    {
      EXPECT_GT(GainToDb(peak), 0.5) << "the step's start passes the threshold";
      EXPECT_NEAR(GainToDb(settled), 0.01 * GainToDb(2.0), 0.01) << "1 % of the excess remains";
    }
    else
    {
      EXPECT_LE(peak, 1.0 + 1e-9);
      EXPECT_NEAR(GainToDb(settled), 0.0, 0.01);
    }
  }
}

TEST(ReleaseVariants, CopiesAreDeepAndIndependent)
{
  auto run = [](auto original) {
    limiter_test::SetUpLive(original, 44100, 30.0, -3.0);
    std::vector<double> warmUp = Noise(5000, 1.0, 21);
    ProcessMono(original, warmUp);
    auto copied(original);
    decltype(original) assigned;
    assigned = original;
    std::vector<double> other = Noise(3000, 4.0, 22);
    ProcessMono(assigned, other);  // work the assigned one first; the others must not notice
    assigned = original;
    const std::vector<double> next = Noise(6000, 1.0, 23);
    std::vector<double> a = next, b = next, c = next;
    ProcessMono(original, a);
    ProcessMono(copied, b);
    ProcessMono(assigned, c);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, next);
  };
  {
    SCOPED_TRACE("two-stage");
    run(TwoStageReleaseLimiter{});
  }
  {
    SCOPED_TRACE("three-stage");
    run(ThreeStageReleaseLimiter{});
  }
  {
    SCOPED_TRACE("analog");
    run(AnalogLimiter{});
  }
}

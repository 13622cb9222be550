/*
 * Implements the filter sample loops. Two per-stage kernels, one for direct form II and one for
 * direct form I, plug into one frame, channel and stage loop. A two-channel SSE3 loop and two
 * stereo single-stage routines sit beside them. The double version of ProcessGeneral sends
 * two-channel filters to the SSE3 loop when the process-wide flag is set and to the scalar loop
 * otherwise; float samples always take the scalar loop. Every routine reads and rewrites the
 * per-stage history entries, which carry state from one block to the next, so the blocks of one
 * filter must be processed one after another.
 */
#include "dsp/filters/CascadeFilter.h"

#include "dsp/filters/CpuFeatures.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only for x86_64 builds under GCC or Clang, where the target attribute below lets one
// function use SSE3 without enabling it for the whole file.
#define DSPOLD_HAS_SSE3_PATH 1
#include <pmmintrin.h>
#else
#define DSPOLD_HAS_SSE3_PATH 0
#endif

namespace DspOld {
namespace {

// Direct form II with h0 = w[n-1], h1 = w[n-2] and h2 = w[n-3]; h2 is shifted but not read here.
// A1 and A2 enter with a plus sign, so they must hold the feedback terms as they are added.
inline double RunDirectFormII(const Cascade::Stage& stage, StageHistory& h, double x) {
  // The order of the additions fixes the rounding; the SSE3 loop and the single-stage header
  // routine repeat it term for term, so reordering here breaks their bit-for-bit match.
  const double w = x + kAntiDenormal + stage.A1 * h.h0 + stage.A2 * h.h1;
  const double y = stage.B1 * h.h0 + stage.B0 * w + stage.B2 * h.h1;
  h.h2 = h.h1;
  h.h1 = h.h0;
  h.h0 = w;
  return y;
}

// History layout for direct form I: h0 = x[n-1], h1 = x[n-2], h2 = y[n-1], h3 = y[n-2]. No offset
// is added.
inline double RunDirectFormI(const Cascade::Stage& stage, StageHistory& h, double x) {
  const double y = stage.B0 * x + stage.A1 * h.h2 + stage.B1 * h.h0 + stage.B2 * h.h1 + stage.A2 * h.h3;
  h.h1 = h.h0;
  h.h0 = x;
  h.h3 = h.h2;
  h.h2 = y;
  return y;
}

// Frame by frame, channel by channel, every stage in order; the history entry
// of channel c and stage s is c * numStages + s.
template <typename Sample, typename StageRunner>
void RunCascade(uint64_t frameCount, Sample* samples, int32_t skip, int32_t numChannels,
                int32_t numStages, const Cascade::Stage* stages, StageHistory* history,
                StageRunner runStage) {
  // Negative channel or stage counts also end here, so the loops below never run with a count
  // below one.
  if (frameCount == 0 || numChannels <= 0 || numStages <= 0) {
    return;
  }
  for (uint64_t i = 0; i < frameCount; ++i) {
    // The entry pointer restarts at the first entry every frame and steps once per stage of each
    // channel, so channel c, stage s lands on c * numStages + s.
    StageHistory* entry = history;
    for (int32_t c = 0; c < numChannels; ++c) {
      // Each stage passes its output to the next as a double; the only conversion back to Sample
      // is the store after the last stage.
      double x = static_cast<double>(*samples);
      for (int32_t s = 0; s < numStages; ++s) {
        x = runStage(stages[s], *entry, x);
        ++entry;
      }
      *samples++ = static_cast<Sample>(x);
    }
    // The pointer has already moved past numChannels samples, so adding skip gives a frame stride
    // of numChannels + skip.
    samples += skip;
  }
}

#if DSPOLD_HAS_SSE3_PATH
// Both channels of a two-channel cascade in one register, one stage at a time
// over the whole block. Every lane performs the scalar direct form II
// operations in the scalar order, so the results are bit for bit the scalar
// ones; movddup broadcasts the coefficients.
__attribute__((target("sse3"))) void RunTwoChannelsSse3(uint64_t frameCount, double* samples,
                                                         int32_t skip, int32_t numStages,
                                                         const Cascade::Stage* stages,
                                                         StageHistory* history) {
  // A two-channel frame is two samples plus the skip.
  const int64_t stride = 2 + static_cast<int64_t>(skip);
  const __m128d offset = _mm_set1_pd(kAntiDenormal);
  for (int32_t s = 0; s < numStages; ++s) {
    const Cascade::Stage& stage = stages[s];
    const __m128d a1 = _mm_loaddup_pd(&stage.A1);
    const __m128d a2 = _mm_loaddup_pd(&stage.A2);
    const __m128d b0 = _mm_loaddup_pd(&stage.B0);
    const __m128d b1 = _mm_loaddup_pd(&stage.B1);
    const __m128d b2 = _mm_loaddup_pd(&stage.B2);
    // Channel 0's entries come first and channel 1's follow numStages entries later, matching the
    // scalar loop's layout.
    StageHistory& left = history[s];
    StageHistory& right = history[numStages + s];
    // _mm_set_pd takes the high lane first, so lane 0 holds channel 0 and lane 1 holds channel 1.
    __m128d h0 = _mm_set_pd(right.h0, left.h0);
    __m128d h1 = _mm_set_pd(right.h1, left.h1);
    __m128d h2 = _mm_set_pd(right.h2, left.h2);
    double* p = samples;
    // Stage s rewrites the whole block in place before stage s + 1 reads it. Each channel's stages
    // run in sequence either way, so this stage-major order gives the same values as the
    // frame-major scalar loop.
    for (uint64_t i = 0; i < frameCount; ++i) {
      const __m128d x = _mm_loadu_pd(p);
      const __m128d w =
          _mm_add_pd(_mm_add_pd(_mm_add_pd(x, offset), _mm_mul_pd(a1, h0)), _mm_mul_pd(a2, h1));
      const __m128d y =
          _mm_add_pd(_mm_add_pd(_mm_mul_pd(b1, h0), _mm_mul_pd(b0, w)), _mm_mul_pd(b2, h1));
      h2 = h1;
      h1 = h0;
      h0 = w;
      _mm_storeu_pd(p, y);
      p += stride;
    }
    // Copies the lanes back into the scalar entries, so a later block can take either path.
    double lanes[2];
    _mm_storeu_pd(lanes, h0);
    left.h0 = lanes[0];
    right.h0 = lanes[1];
    _mm_storeu_pd(lanes, h1);
    left.h1 = lanes[0];
    right.h1 = lanes[1];
    _mm_storeu_pd(lanes, h2);
    left.h2 = lanes[0];
    right.h2 = lanes[1];
  }
}
#endif

template <typename Sample>
void RunStereoDirectFormI(uint64_t frameCount, Sample* samples, const Cascade::Stage& stage,
                          StageHistory* history, int32_t skip) {
  for (uint64_t i = 0; i < frameCount; ++i) {
    for (int c = 0; c < 2; ++c) {
      StageHistory& h = history[c];
      const double out = RunDirectFormI(stage, h, static_cast<double>(samples[c])) + kAntiDenormal;
      h.h2 = out;
      samples[c] = static_cast<Sample>(out);
    }
    samples += 2 + static_cast<int64_t>(skip);
  }
}

template <typename Sample>
void RunStereoSmoothed(uint64_t frameCount, Sample* samples, Cascade::Stage& stage,
                       StageHistory* history) {
  if (frameCount == 0) {
    return;
  }
  StageCoefficients& cur = stage.current;
  // Each coefficient moves by (target - current) / frameCount per frame. Example: current A1 0,
  // target 1, four frames gives 0.25, 0.5, 0.75, 1.0. The step comes before the frame is filtered,
  // so the first frame already uses one step and the last uses the target, within rounding.
  const double n = static_cast<double>(frameCount);
  const double dA1 = (stage.A1 - cur.A1) / n;
  const double dA2 = (stage.A2 - cur.A2) / n;
  const double dB0 = (stage.B0 - cur.B0) / n;
  const double dB1 = (stage.B1 - cur.B1) / n;
  const double dB2 = (stage.B2 - cur.B2) / n;
  double a1 = cur.A1;
  double a2 = cur.A2;
  double b0 = cur.B0;
  double b1 = cur.B1;
  double b2 = cur.B2;
  const double targetA1 = stage.A1;
  for (uint64_t i = 0; i < frameCount; ++i) {
    // Only A1 is compared, and all five coefficients move together. Once A1 equals its target, the
    // whole set stops ramping.
    if (a1 != targetA1) {
      a1 += dA1;
      a2 += dA2;
      b0 += dB0;
      b1 += dB1;
      b2 += dB2;
    }
    for (int c = 0; c < 2; ++c) {
      // The first sample of the pair runs on history[1], the second on history[0].
      StageHistory& h = history[1 - c];
      const double x = static_cast<double>(samples[c]);
      // The grouping differs from RunDirectFormII, and the extra input offset makes the results
      // differ from that kernel in any case.
      const double w = (a1 * h.h0 + kAntiDenormal) + ((x + kSmoothedInputOffset) + a2 * h.h1);
      const double y = b2 * h.h1 + b1 * h.h0 + b0 * w;
      h.h2 = h.h1;
      h.h1 = h.h0;
      h.h0 = w;
      samples[c] = static_cast<Sample>(y);
    }
    // No skip: the pairs are packed back to back.
    samples += 2;
  }
  // Stores the ramped set, so the next call ramps on from where this one ended.
  cur = StageCoefficients{a1, a2, b0, b1, b2};
}

// Stateless lambdas let RunCascade inline the kernel as its template argument instead of calling
// through a function pointer.
constexpr auto kDirectFormII = [](const Cascade::Stage& stage, StageHistory& h, double x) {
  return RunDirectFormII(stage, h, x);
};
constexpr auto kDirectFormI = [](const Cascade::Stage& stage, StageHistory& h, double x) {
  return RunDirectFormI(stage, h, x);
};

}  // namespace

// Clears the whole capacity, mNumChannels x mHistoryMaxStages entries, including those of stages
// beyond the current count.
void CascadeFilter::Reset() {
  const int32_t entries = mNumChannels * mHistoryMaxStages;
  for (int32_t i = 0; i < entries; ++i) {
    mHistory[i] = StageHistory{0.0, 0.0, 0.0, 0.0};
  }
}

void CascadeFilter::ProcessGeneral(uint64_t frameCount, double* samples, int32_t skip) {
  const int32_t numStages = GetNumStages();
  assert(numStages <= mHistoryMaxStages);
#if DSPOLD_HAS_SSE3_PATH
  // The vector path returns even when it has nothing to do, so an empty block or a filter with no
  // stages never reaches the scalar loop here.
  if (mNumChannels == 2 && gCpuFeatures.sse3) {
    if (frameCount != 0 && numStages > 0) {
      RunTwoChannelsSse3(frameCount, samples, skip, numStages, GetStages(), mHistory);
    }
    return;
  }
#endif
  RunCascade(frameCount, samples, skip, mNumChannels, numStages, GetStages(), mHistory,
             kDirectFormII);
}

// Float samples have no vector path.
void CascadeFilter::ProcessGeneral(uint64_t frameCount, float* samples, int32_t skip) {
  const int32_t numStages = GetNumStages();
  assert(numStages <= mHistoryMaxStages);
  RunCascade(frameCount, samples, skip, mNumChannels, numStages, GetStages(), mHistory,
             kDirectFormII);
}

void CascadeFilter::ProcessDirectFormI(uint64_t frameCount, double* samples, int32_t skip) {
  assert(GetNumStages() <= mHistoryMaxStages);
  RunCascade(frameCount, samples, skip, mNumChannels, GetNumStages(), GetStages(), mHistory,
             kDirectFormI);
}

void CascadeFilter::ProcessDirectFormI(uint64_t frameCount, float* samples, int32_t skip) {
  assert(GetNumStages() <= mHistoryMaxStages);
  RunCascade(frameCount, samples, skip, mNumChannels, GetNumStages(), GetStages(), mHistory,
             kDirectFormI);
}

// These non-template overloads give the header declarations their definitions.
void ProcessStereoDirectFormI(uint64_t frameCount, double* samples, const Cascade::Stage& stage,
                              StageHistory* history, int32_t skip) {
  RunStereoDirectFormI(frameCount, samples, stage, history, skip);
}

void ProcessStereoDirectFormI(uint64_t frameCount, float* samples, const Cascade::Stage& stage,
                              StageHistory* history, int32_t skip) {
  RunStereoDirectFormI(frameCount, samples, stage, history, skip);
}

void ProcessStereoSmoothed(uint64_t frameCount, double* samples, Cascade::Stage& stage,
                           StageHistory* history) {
  RunStereoSmoothed(frameCount, samples, stage, history);
}

void ProcessStereoSmoothed(uint64_t frameCount, float* samples, Cascade::Stage& stage,
                           StageHistory* history) {
  RunStereoSmoothed(frameCount, samples, stage, history);
}

}  // namespace DspOld

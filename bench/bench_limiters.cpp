// Cost of the live limiter per sample: one TransparentLimiter channel as the
// plug-in runs it (10 ms look-ahead, release and ceiling handed over every
// block), on material that keeps it limiting part of the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/limiters/TransparentLimiter.h"

namespace
{
constexpr int kBlockFrames = 512;

std::vector<double> Material(int rate, int seconds)
{
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0.0, 0.35);
  std::vector<double> x(static_cast<size_t>(rate) * seconds);
  for (size_t n = 0; n < x.size(); ++n)
  {
    // Alternating loud and quiet stretches of 250 ms: sine plus noise.
    const double level = (n / (static_cast<size_t>(rate) / 4)) % 2 ? 2.0 : 0.3;
    x[n] = level * (0.6 * std::sin(0.05 * static_cast<double>(n)) + noise(rng));
  }
  return x;
}

void RunLimiter(benchmark::State& state, int rate, bool lookahead)
{
  TransparentLimiter limiter;
  limiter.SetSampleRate(rate);
  limiter.SetChannels(1);
  limiter.SetLookahead(lookahead);
  limiter.SetRelease(120.0);
  limiter.SetThreshold(-1.0);
  limiter.ResetTruePeak();

  const std::vector<double> source = Material(rate, 2);
  std::vector<double> block(kBlockFrames);
  size_t offset = 0;
  for (auto _ : state)
  {
    if (offset + kBlockFrames > source.size())
      offset = 0;
    std::copy(source.begin() + static_cast<long>(offset), source.begin() + static_cast<long>(offset + kBlockFrames),
              block.begin());
    offset += kBlockFrames;
    limiter.SetRelease(120.0);
    limiter.SetThreshold(-1.0);
    double* channel = block.data();
    limiter.Process(&channel, kBlockFrames);
    benchmark::DoNotOptimize(block.data());
    benchmark::DoNotOptimize(limiter.GetGainReductionDb());
  }
  const auto samples = static_cast<double>(state.iterations()) * kBlockFrames;
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  // Seconds per sample, shown with its SI prefix (e.g. "48n" is 48 ns).
  state.counters["per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What a host's restart costs the audio thread per live limiter: Clear on a
// limiter with a full look-ahead, at the rate given as the argument.
void BM_TransparentLimiterClear(benchmark::State& state)
{
  const int rate = static_cast<int>(state.range(0));
  TransparentLimiter limiter;
  limiter.SetSampleRate(rate);
  limiter.SetChannels(1);
  limiter.SetLookahead(true);
  std::vector<double> block = Material(rate, 1);
  double* channel = block.data();
  limiter.Process(&channel, static_cast<int>(block.size()));
  for (auto _ : state)
  {
    limiter.Clear();
    benchmark::DoNotOptimize(limiter.GetLookaheadSamples());
    benchmark::ClobberMemory();
  }
}

void BM_TransparentLimiter48kLookahead(benchmark::State& state) { RunLimiter(state, 48000, true); }
void BM_TransparentLimiter48kNoLookahead(benchmark::State& state) { RunLimiter(state, 48000, false); }
void BM_TransparentLimiter96kLookahead(benchmark::State& state) { RunLimiter(state, 96000, true); }
}  // namespace

BENCHMARK(BM_TransparentLimiter48kLookahead);
BENCHMARK(BM_TransparentLimiter48kNoLookahead);
BENCHMARK(BM_TransparentLimiter96kLookahead);
BENCHMARK(BM_TransparentLimiterClear)->Arg(48000)->Arg(192000);

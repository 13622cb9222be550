// Cost of the drive filters as the thrust saturator runs them: a 60 Hz
// high-pass then an 800 Hz high shelf at 48 kHz, one channel, one frame per
// call. The "time_per_sample" counter (seconds, printed with an SI prefix,
// e.g. "7.5ns") is the figure to watch.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/filters/BiquadFilters.h"
#include "dsp/filters/CpuFeatures.h"

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBlock = 4096;

std::vector<double> Noise(size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(rng);
  return v;
}

void SetTimePerSample(benchmark::State& state, size_t samplesPerIteration) {
  const double samples = static_cast<double>(state.iterations() * samplesPerIteration);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["time_per_sample"] =
      benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The live pair, per-sample calls, as the chain makes them.
void BM_LiveDrivePairPerSample(benchmark::State& state) {
  DspOld::BiquadHighPass<1> highPass;
  DspOld::BiquadHighShelf<1> highShelf;
  highPass.Setup(60.0 / kRate, 0.707);
  highShelf.Setup(800.0 / kRate, 0.707, 4.0);
  const std::vector<double> input = Noise(kBlock);
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : input) {
      double s = x;
      highPass.Process(1, &s, 0);
      highShelf.Process(1, &s, 0);
      sum += std::abs(s);  // the drive reads the magnitude
    }
    benchmark::DoNotOptimize(sum);
  }
  SetTimePerSample(state, kBlock);
}
BENCHMARK(BM_LiveDrivePairPerSample);

// The same pair over whole blocks, for comparison with the per-sample calls.
void BM_LiveDrivePairBlock(benchmark::State& state) {
  DspOld::BiquadHighPass<1> highPass;
  DspOld::BiquadHighShelf<1> highShelf;
  highPass.Setup(60.0 / kRate, 0.707);
  highShelf.Setup(800.0 / kRate, 0.707, 4.0);
  const std::vector<double> input = Noise(kBlock);
  std::vector<double> buffer(kBlock);
  for (auto _ : state) {
    buffer = input;
    highPass.Process(buffer.size(), buffer.data(), 0);
    highShelf.Process(buffer.size(), buffer.data(), 0);
    benchmark::DoNotOptimize(buffer.data());
  }
  SetTimePerSample(state, kBlock);
}
BENCHMARK(BM_LiveDrivePairBlock);

// A two-channel one-stage filter, scalar against the SSE3 path; per sample
// means per channel sample.
struct StereoHighPass : DspOld::BiquadHp, DspOld::BiquadFilter<2> {};

void BM_TwoChannelHighPass(benchmark::State& state) {
  const bool saved = gCpuFeatures.sse3;
  gCpuFeatures.sse3 = state.range(0) != 0;
  StereoHighPass filter;
  filter.Setup(60.0 / kRate, 0.707);
  const std::vector<double> input = Noise(2 * kBlock);
  std::vector<double> buffer(2 * kBlock);
  for (auto _ : state) {
    buffer = input;
    filter.Process(kBlock, buffer.data(), 0);
    benchmark::DoNotOptimize(buffer.data());
  }
  gCpuFeatures.sse3 = saved;
  SetTimePerSample(state, 2 * kBlock);
  state.SetLabel(state.range(0) != 0 ? "sse3" : "scalar");
}
BENCHMARK(BM_TwoChannelHighPass)->Arg(0)->Arg(1);

void BM_DesignLivePair(benchmark::State& state) {
  DspOld::BiquadHighPass<1> highPass;
  DspOld::BiquadHighShelf<1> highShelf;
  double rate = kRate;
  for (auto _ : state) {
    highPass.Setup(60.0 / rate, 0.707);
    highShelf.Setup(800.0 / rate, 0.707, 4.0);
    benchmark::DoNotOptimize(highPass.GetStages());
    benchmark::DoNotOptimize(highShelf.GetStages());
    benchmark::DoNotOptimize(rate);
  }
}
BENCHMARK(BM_DesignLivePair);

}  // namespace

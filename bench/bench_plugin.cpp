// The whole ProcessBlock as a host calls it: stereo, 48 kHz, 512-frame blocks,
// processing on or off. The meters are fed on their own thread, not here.
// Then the first block after a host's set-up beside a usual block, through the
// VST3 interface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "support/PluginTestAccess.h"
#include "common/Programme.h"
#include "vst3host/Host.h"

static void BM_ProcessBlockStereo48k(benchmark::State& state)
{
  constexpr int kBlock = 512;
  const bool processing = state.range(0) != 0;
  auto plug = MakePreparedPlug(48000.0, kBlock, 2);
  TavrinQuorvaneTestAccess access(*plug);
  const Programme p = MakeProgramme(48000.0, 4.0, -14.0, true);
  Block block(2, kBlock);
  plug->ProcessBlock(block.In(), block.Out(), kBlock);
  access.IsProcessing() = processing;
  access.ThrustGain() = 1.5;
  access.LimiterGain() = 2.0;
  access.AnalysisState() = kAnalysisIdle;
  size_t pos = 0;
  for (auto _ : state)
  {
    if (pos + kBlock > p.left.size())
      pos = 0;
    std::copy_n(p.left.begin() + static_cast<long>(pos), kBlock, block.in[0].begin());
    std::copy_n(p.right.begin() + static_cast<long>(pos), kBlock, block.in[1].begin());
    pos += kBlock;
    plug->ProcessBlock(block.In(), block.Out(), kBlock);
    benchmark::DoNotOptimize(block.out[0][0]);
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // How many times faster than real time one core runs the block.
  state.counters["x realtime"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessBlockStereo48k)->Arg(1)->Arg(0)->ArgName("processing")->Unit(benchmark::kMicrosecond);

namespace
{
constexpr int kSmallBlock = 64;

// An instance set up as a host does it: setupProcessing, activation, processing on.
std::unique_ptr<TavrinQuorvane> SetUpThroughVst3(double rate)
{
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  vst3::ProcessSetup setup{vst3::kRealtime, vst3::kSample32, kSmallBlock, rate};
  static_cast<vst3::IAudioProcessor*>(plug.get())->setupProcessing(&setup);
  static_cast<vst3::IComponent*>(plug.get())->setActive(1);
  static_cast<vst3::IAudioProcessor*>(plug.get())->setProcessing(1);
  return plug;
}

void FillTone(tqhost::AudioBlock& block, double rate, long& frame)
{
  for (int i = 0; i < kSmallBlock; ++i, ++frame)
  {
    const double x = 0.5 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(frame) / rate);
    block.SetInput(0, i, x);
    block.SetInput(1, i, x);
  }
}
} // namespace

// The first 64-frame block after set-up, which clears the filters and limiters on
// the audio thread; a fresh instance each time. Compare with BM_UsualBlock at the
// same rate: the first cost 2.7 to 5.5 times as much (medians, at load averages
// of 2 to 25 on an eight-core machine). It starts from cold caches, so the ratio
// moves with whatever else the machine runs.
static void BM_FirstBlockAfterSetup(benchmark::State& state)
{
  const double rate = static_cast<double>(state.range(0));
  tqhost::AudioBlock block(2, 2, kSmallBlock, false);
  long frame = 0;
  FillTone(block, rate, frame);
  for (auto _ : state)
  {
    state.PauseTiming();
    auto plug = SetUpThroughVst3(rate);
    vst3::ProcessData& data = block.Data(kSmallBlock);
    state.ResumeTiming();
    static_cast<vst3::IAudioProcessor*>(plug.get())->process(&data);
    state.PauseTiming();
    plug.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstBlockAfterSetup)
  ->Arg(48000)
  ->Arg(192000)
  ->ArgName("rate")
  ->Unit(benchmark::kMicrosecond)
  ->Iterations(200)
  ->Repetitions(5)
  ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

// A usual 64-frame block of a tone, recording, long after set-up.
static void BM_UsualBlock(benchmark::State& state)
{
  const double rate = static_cast<double>(state.range(0));
  auto plug = SetUpThroughVst3(rate);
  auto* proc = static_cast<vst3::IAudioProcessor*>(plug.get());
  tqhost::AudioBlock block(2, 2, kSmallBlock, false);
  long frame = 0;
  for (int b = 0; b < 100; ++b)
  {
    FillTone(block, rate, frame);
    proc->process(&block.Data(kSmallBlock));
  }
  for (auto _ : state)
  {
    state.PauseTiming();
    FillTone(block, rate, frame);
    vst3::ProcessData& data = block.Data(kSmallBlock);
    state.ResumeTiming();
    proc->process(&data);
  }
}
// Timed the same way as the first block (timing paused around each call), so
// the two differ only in which block is measured.
BENCHMARK(BM_UsualBlock)->Arg(48000)->Arg(192000)->ArgName("rate")->Unit(benchmark::kMicrosecond)->Repetitions(5);

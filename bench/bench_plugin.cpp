// The whole ProcessBlock as a host calls it: stereo, 48 kHz, 512-frame blocks,
// processing on, the three meters fed.
#include <benchmark/benchmark.h>

#include "support/PluginTestAccess.h"
#include "common/Programme.h"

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

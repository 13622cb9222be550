// One whole analysis run on ten seconds of stereo 48 kHz programme: the typical
// case, and the worst case where both solvers use all twenty iterations.
#include <benchmark/benchmark.h>

#include "platform/plugin/IPlugLogger.h"
#include "support/PluginTestAccess.h"
#include "common/Programme.h"

namespace
{
void RunOnce(benchmark::State& state, const Programme& p, double targetLufs)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 512);
  plug->ProcessBlock(block.In(), block.Out(), 512);
  access.RecordBuffers()[0] = p.left;
  access.RecordBuffers()[1] = p.right;
  access.RecordPos() = static_cast<int>(p.left.size());
  access.TargetLoudness() = targetLufs;
  access.AnalysisState() = kAnalysisRunning;
  state.ResumeTiming();
  access.RunAnalysis();
  state.PauseTiming();
}
} // namespace

static void BM_RunAnalysisTypical(benchmark::State& state)
{
  iplug::SetLogSink([](std::string_view) {});
  const Programme p = MakeProgramme(48000.0, 10.0, -20.0, true);
  for (auto _ : state)
  {
    state.PauseTiming();
    RunOnce(state, p, -14.0);
    state.ResumeTiming();
  }
  iplug::SetLogSink({});
}
BENCHMARK(BM_RunAnalysisTypical)->Unit(benchmark::kMillisecond)->Iterations(3);

// Silence never leaves the meter's floor, so each solver runs all its iterations.
static void BM_RunAnalysisWorstCase(benchmark::State& state)
{
  iplug::SetLogSink([](std::string_view) {});
  Programme p;
  p.left.assign(480000, 0.0);
  p.right.assign(480000, 0.0);
  for (auto _ : state)
  {
    state.PauseTiming();
    RunOnce(state, p, -14.0);
    state.ResumeTiming();
  }
  iplug::SetLogSink({});
}
BENCHMARK(BM_RunAnalysisWorstCase)->Unit(benchmark::kMillisecond)->Iterations(1);

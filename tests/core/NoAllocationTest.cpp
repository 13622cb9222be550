#include <cmath>

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "support/PluginTestAccess.h"

namespace
{
// Programme with loud and near-silent passages, stereo, processing on or off.
size_t AllocationsOverBlocks(TavrinQuorvane& plug, int blocks, int frames, double& seconds)
{
  Block block(2, frames);
  long frame = 0;
  size_t total = 0;
  for (int b = 0; b < blocks; ++b)
  {
    const double level = (b / 40) % 2 ? 0.5 : 0.0005;
    for (int i = 0; i < frames; ++i, ++frame)
    {
      block.in[0][i] = level * std::sin(frame * 0.031);
      block.in[1][i] = level * std::sin(frame * 0.017);
    }
    alloc_count::Begin();
    plug.ProcessBlock(block.In(), block.Out(), frames);
    total += alloc_count::End();
  }
  seconds = static_cast<double>(blocks) * frames / 48000.0;
  return total;
}
} // namespace

// Everything is sized by the resets, and the meters, whose library keeps one
// list entry per 100 ms gating block of audio above its absolute gate, are fed
// from another thread.
TEST(NoAllocation, ProcessBlockAllocatesNothing)
{
  for (bool processing : {false, true})
  {
    SCOPED_TRACE(processing ? "processing on" : "processing off");
    auto plug = MakePreparedPlug(48000.0, 512, 2);
    TavrinQuorvaneTestAccess access(*plug);
    Block first(2, 512);
    alloc_count::Begin();
    plug->ProcessBlock(first.In(), first.Out(), 512);
    EXPECT_EQ(alloc_count::End(), 0u) << "the first block, which completes the reset";
    access.IsProcessing() = processing;
    access.ThrustGain() = 2.0;
    access.LimiterGain() = 3.0;
    double seconds = 0.0;
    const size_t allocations = AllocationsOverBlocks(*plug, 400, 512, seconds);
    EXPECT_EQ(allocations, 0u) << "over " << seconds << " s";
  }
}

// The workflow's switches while the programme plays: processing on and off,
// new gains while processing, a restart of the signal, in blocks of every size.
TEST(NoAllocation, SwitchesAndTheirFadesAllocateNothing)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 512);
  plug->ProcessBlock(block.In(), block.Out(), 512);
  size_t allocations = 0;
  long frame = 0;
  for (int b = 0; b < 400; ++b)
  {
    if (b % 7 == 0)
      access.IsProcessing() = !access.IsProcessing().load();
    if (b % 5 == 0)
      access.LimiterGain() = 1.0 + (b % 3);
    const int frames = 1 + (b * 37) % 512;
    for (int i = 0; i < frames; ++i, ++frame)
    {
      block.in[0][i] = 0.5 * std::sin(frame * 0.031);
      block.in[1][i] = 0.5 * std::sin(frame * 0.017);
    }
    alloc_count::Begin();
    if (b == 200)
      plug->OnSignalClear();
    plug->ProcessBlock(block.In(), block.Out(), frames);
    allocations += alloc_count::End();
  }
  EXPECT_EQ(allocations, 0u);
}

TEST(NoAllocation, SilenceAndSmallBlocksAllocateNothing)
{
  auto plug = MakePreparedPlug(48000.0, 512, 2);
  Block block(2, 512);
  plug->ProcessBlock(block.In(), block.Out(), 512);
  alloc_count::Begin();
  for (int b = 0; b < 200; ++b)
    plug->ProcessBlock(block.In(), block.Out(), 64 + b % 400);
  EXPECT_EQ(alloc_count::End(), 0u);
}

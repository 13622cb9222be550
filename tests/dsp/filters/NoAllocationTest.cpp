// The sample loops and the designs allocate nothing: global operator new is
// replaced by a counting one, and the count is read around the calls.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "dsp/filters/BiquadFilters.h"
#include "dsp/filters/CpuFeatures.h"

namespace {
std::atomic<long> gAllocations{0};
}

// GCC pairs the replaced new with its own free() below and warns of a
// mismatch that is not there: both ends of the pair are replaced here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Stereo : DspOld::BiquadHp, DspOld::BiquadFilter<2> {};

TEST(NoAllocation, ProcessingAndDesigningAllocateNothing) {
  std::vector<double> block(2 * 512, 0.25);
  std::vector<float> blockF(2 * 512, 0.25f);
  DspOld::BiquadHighPass<1> hp;
  DspOld::BiquadHighShelf<1> hs;
  Stereo stereo;
  DspOld::Cascade::Stage stage = hp.GetStages()[0];
  DspOld::StageHistory history[2] = {};
  const bool saved = gCpuFeatures.sse3;

  const long before = gAllocations.load();
  hp.Setup(60.0 / 48000.0, 0.707);
  hs.Setup(800.0 / 48000.0, 0.707, 4.0);
  hs.SetupFast(800.0 / 48000.0, 0.707, 4.0);
  stereo.SetupFast(0.01, 0.7);
  for (int i = 0; i < 512; ++i) {
    double s = block[i];
    hp.Process(1, &s, 0);
    hs.Process(1, &s, 0);
    block[i] = s;
  }
  hp.Process(512, block.data(), 0);
  hs.ProcessDirectFormI(512, blockF.data(), 0);
  for (bool sse3 : {false, true}) {
    gCpuFeatures.sse3 = sse3;
    stereo.Process(512, block.data(), 0);
  }
  gCpuFeatures.sse3 = saved;
  DspOld::ProcessStereoDirectFormI(512, block.data(), stage, history, 0);
  DspOld::ProcessStereoSmoothed(512, blockF.data(), stage, history);
  (void)hp.Response(0.1);
  const long after = gAllocations.load();

  EXPECT_EQ(after - before, 0);
}

}  // namespace

// The sample loops and the designs allocate nothing, counted in a window around the calls.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp/filters/AnalogPrototypes.h"
#include "dsp/filters/BesselPrototype.h"
#include "dsp/filters/BiquadFilters.h"
#include "dsp/filters/CpuFeatures.h"
#include "dsp/filters/EllipticPrototype.h"
#include "dsp/filters/LayoutMappings.h"
#include "dsp/filters/RootFinder.h"
#include "support/AllocationCounter.h"

namespace {

// Combines the high-pass biquad design with two-channel biquad state, used below through SetupFast
// and Process.
struct Stereo : DspOld::BiquadHp, DspOld::BiquadFilter<2> {};

TEST(NoAllocation, ProcessingAndDesigningAllocateNothing) {
  // Two channels of 512 frames, allocated before counting starts so the vectors themselves are not
  // counted.
  std::vector<double> block(2 * 512, 0.25);
  std::vector<float> blockF(2 * 512, 0.25f);
  DspOld::BiquadHighPass<1> hp;
  DspOld::BiquadHighShelf<1> hs;
  Stereo stereo;
  // The stage copy and the zeroed history are made outside the window.
  DspOld::Cascade::Stage stage = hp.GetStages()[0];
  DspOld::StageHistory history[2] = {};
  // The SSE3 flag is saved so the loop below can force both values and then restore it for later
  // tests.
  const bool saved = gCpuFeatures.sse3;

  // Only allocations between Begin and End are counted, which covers setup, per-sample and block
  // processing, both stereo paths and a response query.
  alloc_count::Begin();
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
  // Both values of the flag are tried, so each branch it selects inside Process runs within the
  // window.
  for (bool sse3 : {false, true}) {
    gCpuFeatures.sse3 = sse3;
    stereo.Process(512, block.data(), 0);
  }
  gCpuFeatures.sse3 = saved;
  DspOld::ProcessStereoDirectFormI(512, block.data(), stage, history, 0);
  DspOld::ProcessStereoSmoothed(512, blockF.data(), stage, history);
  (void)hp.Response(0.1);
  const size_t allocations = alloc_count::End();

  EXPECT_EQ(allocations, 0u);
}

// The analog designs keep all their work space in the objects (the Bessel
// design its root finder on the stack).
struct EllipticProto : DspOld::EllipticLowPassPrototype, DspOld::PoleZeroLayoutSpace<16> {};
struct BesselProto : DspOld::BesselLowPassPrototype, DspOld::PoleZeroLayoutSpace<16> {};
struct ShelfProto : DspOld::ChebyshevIILowShelfPrototype, DspOld::PoleZeroLayoutSpace<16> {};
struct Runnable : DspOld::CascadeSpace<16>, DspOld::CascadeFilterSpace<16, 1> {};

TEST(NoAllocation, AnalogDesignsMappingsAndRootFindingAllocateNothing) {
  // The large work spaces are created on the heap before Begin, so their own allocation falls
  // outside the count.
  auto elliptic = std::make_unique<EllipticProto>();
  auto bessel = std::make_unique<BesselProto>();
  auto shelf = std::make_unique<ShelfProto>();
  auto digital = std::make_unique<DspOld::PoleZeroLayoutSpace<32>>();
  auto filter = std::make_unique<Runnable>();
  auto finder = std::make_unique<DspOld::RootFinderSpace<100>>();
  DspOld::Complex rootValues[8];
  // The root list points at a stack array of 8 entries, with count 0 and room for 8.
  DspOld::RootList roots{rootValues, 0, 8};
  DspOld::DesignSpec request;
  request.order = 7;
  request.sampleRate = 48000.0;
  request.cutoffHz = 1000.0;
  request.centerHz = 3000.0;
  request.bandWidth = 0.02;
  request.rippleDb = 1.0;
  request.gainDb = -6.0;
  request.transitionWidth = 0.3;
  finder->GetCoefficients()[0] = 2.0;
  finder->GetCoefficients()[1] = -3.0;
  finder->GetCoefficients()[2] = 1.0;
  std::vector<double> block(256, 0.5);

  // The window spans elliptic design, mapping, cascade build and processing, then Bessel and shelf
  // designs, band-stop and band-pass mappings and a root solve, all reusing the same digital
  // layout and filter.
  alloc_count::Begin();
  EXPECT_TRUE(elliptic->Design(request));
  EXPECT_TRUE(DspOld::LowPassMapping().MapLayout(request, *digital, *elliptic));
  EXPECT_TRUE(digital->BuildCascade(*filter));
  filter->Process(block.size(), block.data(), 0);
  EXPECT_TRUE(bessel->Design(request));
  EXPECT_TRUE(shelf->Design(request));
  DspOld::BandStopMapping bandStop;
  EXPECT_TRUE(bandStop.MapLayout(request, *digital, *shelf));
  // MapInfiniteZeros follows MapLayout on the same mapping object, which needs edges already
  // stored.
  EXPECT_TRUE(bandStop.MapInfiniteZeros(request, *digital));
  DspOld::BandPassMapping bandPass;
  EXPECT_TRUE(bandPass.MapLayout(request, *digital, *bessel));
  EXPECT_TRUE(digital->BuildCascade(*filter));
  EXPECT_TRUE(finder->Solve(2, roots, true, true));
  const size_t allocations = alloc_count::End();

  EXPECT_EQ(allocations, 0u);
}

}  // namespace

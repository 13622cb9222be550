// Counts heap allocations inside a window around the limiters' audio-thread calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"
#include "dsp/limiters/LimiterTestSupport.h"
#include "support/AllocationCounter.h"

namespace
{
using namespace limiter_test;
}  // namespace

TEST(LimiterAllocation, TheCounterSeesAllocations)
{
  size_t count = 0;
  {
    AllocationWindow window;
    // The volatile pointers keep each call observable. One operator new and one malloc give at
    // least 2; the window may count more.
    void* volatile a = ::operator new(32);
    ::operator delete(a);
    void* volatile b = std::malloc(32);
    std::free(b);
    count = window.Count();
  }
  EXPECT_GE(count, 2u);
}

TEST(LimiterAllocation, AudioThreadCallsAllocateNothing)
{
  for (int rate : {44100, 96000})
  {
    for (bool lookahead : {true, false})
    {
      SCOPED_TRACE("rate " + std::to_string(rate) + (lookahead ? ", look-ahead" : ", no look-ahead"));
      TransparentLimiter limiter;
      limiter.SetSampleRate(rate);
      limiter.SetChannels(1);
      limiter.SetLookahead(lookahead);
      std::vector<double> samples(4096);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 3.0 * std::sin(0.05 * static_cast<double>(i)) * ((i / 700) % 2 ? 1.0 : 0.1);
      // The sizes include 1 and 0 frames. Every block starts at the buffer's head, so the same
      // region is reprocessed in place.
      const int sizes[] = {512, 1, 0, 333, 1024, 64, 2000};

      size_t count = 0;
      {
        AllocationWindow window;
        // The first block after the set-up builds the detector: also inside the window.
        for (int round = 0; round < 20; ++round)
        {
          for (int frames : sizes)
          {
            // Release and threshold change before every block, so any recomputation they trigger
            // also falls inside the window.
            limiter.SetRelease(1.0 + round * 25.0);
            limiter.SetThreshold(-1.0 - round * 0.1);
            double* channel = samples.data();
            limiter.Process(&channel, frames);
            volatile double reduction = limiter.GetGainReductionDb();
            (void)reduction;
          }
          // The true-peak reset in mid-run is counted as well.
          if (round == 10)
            limiter.ResetTruePeak();
          // A host's restart clears it through its base.
          if (round == 15)
            static_cast<Limiter&>(limiter).Clear();
        }
        // A repeated reset at the same rate, as the plug-in's pending reset
        // does on the audio thread, reuses the buffers it already has.
        limiter.SetSampleRate(rate);
        limiter.SetChannels(1);
        limiter.SetLookahead(lookahead);
        double* channel = samples.data();
        limiter.Process(&channel, 512);
        // Read inside the scope, before the window closes, and checked afterwards.
        count = window.Count();
      }
      EXPECT_EQ(count, 0u);
    }
  }
}

TEST(LimiterAllocation, DynamicsProcessorsAllocateNothingInProcess)
{
  const int rate = 48000;
  std::vector<double> left(4096), right(4096);
  for (size_t i = 0; i < left.size(); ++i)
  {
    // Level switches between full and 0.05 every 500 frames; right is a scaled copy, so the two
    // channels differ in level.
    left[i] = 2.0 * std::sin(0.03 * static_cast<double>(i)) * ((i / 500) % 2 ? 1.0 : 0.05);
    right[i] = 0.7 * left[i];
  }
  const int sizes[] = {512, 1, 0, 333, 1024, 64, 2000};

  TwoStageReleaseLimiter twoStage;
  ThreeStageReleaseLimiter threeStage;
  AnalogLimiter analog;
  for (Limiter* l : std::initializer_list<Limiter*>{&twoStage, &threeStage, &analog})
    SetUpLive(*l, rate, 80.0, -1.0);
  DynamicsCompressor compressor(1.0, 40.0, 10.0, 400.0);
  compressor.SetSampleRate(rate);
  compressor.SetAttack(5.0);
  compressor.SetRelease(100.0);
  compressor.SetChannels(2);
  compressor.SetRatio(10.0);
  compressor.SetThreshold(-12.0);
  compressor.SetAutoAttack(true);
  compressor.SetAutoRelease(true);
  compressor.SetAutoThreshold(true);
  // The sidechain points at the programme buffers themselves, so the key carries whatever the
  // processors wrote in earlier calls.
  double* sidechain[2] = {left.data(), right.data()};
  compressor.SetSidechain(sidechain);
  SixModeLimiterStage sixMode;
  sixMode.SetSampleRate(rate);
  sixMode.SetCharacter(2);
  sixMode.SetReleaseMode(4);
  FiveModeLimiterStage fiveMode;
  fiveMode.SetSampleRate(rate);
  fiveMode.SetMode(4);
  fiveMode.SetAttack(0.3);
  fiveMode.SetRelease(0.3);
  SoftKneeGainComputer computer;
  computer.SetRatio(4.0);

  size_t count = 0;
  {
    AllocationWindow window;
    for (int round = 0; round < 10; ++round)
    {
      for (int frames : sizes)
      {
        // Every processor writes in place into left and right, so each one's input is the earlier
        // processors' output from this round and the ones before.
        double* channels[2] = {left.data(), right.data()};
        for (Limiter* l : std::initializer_list<Limiter*>{&twoStage, &threeStage, &analog})
        {
          l->SetRelease(10.0 + round);
          l->Process(channels, frames);
        }
        // The sidechain toggles each round while the attack modes cycle 0 to 5 and the five-mode
        // stage cycles through its modes, all inside the window.
        compressor.SetSidechainEnabled(round % 2 == 0);
        compressor.Process(channels, frames);
        sixMode.SetAttackMode(round % 6);
        sixMode.Process(left.data(), frames);
        fiveMode.SetMode(round % 5);
        fiveMode.Process(right.data(), frames);
        computer.ProcessBuffer(left.data(), frames);
      }
    }
    count = window.Count();
  }
  EXPECT_EQ(count, 0u);
}

// Meters shared between threads the way the plug-in shares them: the audio
// thread feeds, the main thread reads and resets, both under one outer meter
// mutex (the plug-in's), while an analysis thread runs its own private meter
// with no outer lock at all. Run under ThreadSanitizer by the "threads" label.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace meter_test;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;

} // namespace

TEST(MeterThreads, AudioThreadFeedsWhileMainThreadReadsAndResets)
{
  Planar audio = MakeSineSequence(2, kRate, { { 4.0, AllChannels(2, -23.0) } });
  Planar analysisAudio = MakeSineSequence(2, kRate, { { 4.0, AllChannels(2, -23.0) } });

  std::mutex meterMutex; // stands for the plug-in's meter mutex
  AutoGainLUFSMomentary momentary;
  AutoGainLUFSShortTerm shortTerm;
  AutoGainLUFSIntegrated integrated;
  AutoGainBase* live[] = { &momentary, &shortTerm, &integrated };
  for (AutoGainBase* m : live)
  {
    m->Prepare(2, kRate);
    m->Reset();
  }

  std::atomic<bool> audioDone{ false };
  std::thread audioThread([&] {
    ForEachBlock(audio, { kBlock }, [&](double** p, int n, std::size_t) {
      std::lock_guard<std::mutex> lock(meterMutex);
      for (AutoGainBase* m : live)
        m->Process(p, n);
    });
    audioDone = true;
  });

  double analysisReading = 0.0;
  std::thread analysisThread([&] {
    AutoGainLUFSIntegrated privateMeter;
    privateMeter.Prepare(2, kRate);
    privateMeter.Reset();
    Feed(privateMeter, analysisAudio);
    analysisReading = privateMeter.GetLoudness();
  });

  // Main thread: idle read-outs, with a meter reset now and then.
  int reads = 0, tooLoud = 0;
  while (!audioDone)
  {
    {
      std::lock_guard<std::mutex> lock(meterMutex);
      for (AutoGainBase* m : live)
      {
        const double reading = m->GetLoudness();
        if (std::isnan(reading) || reading > -23.0 + kToleranceLu)
          ++tooLoud;
      }
      if (++reads % 25 == 0)
        for (AutoGainBase* m : live)
          m->Reset();
    }
    std::this_thread::yield();
  }
  audioThread.join();
  analysisThread.join();

  EXPECT_GT(reads, 0);
  EXPECT_EQ(tooLoud, 0);
  EXPECT_NEAR(analysisReading, -23.0, kToleranceLu);
}

// The meter's own lock alone keeps the library state whole between a feed
// and a measurement restart on another thread.
TEST(MeterThreads, FeedAndMeasurementRestartOnTwoThreadsUnderTheMeterLock)
{
  Planar audio = MakeSineSequence(2, kRate, { { 2.0, AllChannels(2, -23.0) } });
  AutoGainLUFSIntegrated meter;
  meter.Prepare(2, kRate);
  meter.Reset();
  std::atomic<bool> done{ false };
  std::thread feeder([&] {
    ForEachBlock(audio, { kBlock }, [&](double** p, int n, std::size_t) { meter.AddFrames(p, n); });
    done = true;
  });
  int restarts = 0;
  while (!done)
  {
    meter.ResetMeasurement();
    ++restarts;
    std::this_thread::yield();
  }
  feeder.join();
  EXPECT_GT(restarts, 0);
}

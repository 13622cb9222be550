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

  // The audio thread loops the programme until the main thread has made its
  // read-outs, so the two overlap however the scheduler starts them.
  constexpr int kReads = 200;
  std::atomic<bool> stopAudio{ false };
  std::atomic<int> audioPasses{ 0 };
  std::thread audioThread([&] {
    while (!stopAudio)
    {
      ForEachBlock(audio, { kBlock }, [&](double** p, int n, std::size_t) {
        std::lock_guard<std::mutex> lock(meterMutex);
        for (AutoGainBase* m : live)
          m->Process(p, n);
      });
      ++audioPasses;
    }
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
  while (reads < kReads || audioPasses.load() == 0)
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
  stopAudio = true;
  audioThread.join();
  analysisThread.join();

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
  // The feeder loops the programme until the restarts are done, so the two
  // overlap however the scheduler starts them.
  constexpr int kRestarts = 200;
  std::atomic<bool> stop{ false };
  std::thread feeder([&] {
    while (!stop)
      ForEachBlock(audio, { kBlock }, [&](double** p, int n, std::size_t) { meter.AddFrames(p, n); });
  });
  for (int restarts = 0; restarts < kRestarts; ++restarts)
  {
    meter.ResetMeasurement();
    std::this_thread::yield();
  }
  stop = true;
  feeder.join();

  // Whatever interleaving happened, the library state is whole: a clean
  // measurement afterwards reads the programme's level.
  meter.ResetMeasurement();
  ForEachBlock(audio, { kBlock }, [&](double** p, int n, std::size_t) { meter.AddFrames(p, n); });
  EXPECT_NEAR(meter.GetLoudness(), -23.0, kToleranceLu);
}

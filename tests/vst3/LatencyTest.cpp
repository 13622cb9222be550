// The delay a host compensates for: the reported latency is the delay of the
// audio whatever state the plug-in is in, and the host hears when it changes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Vst3TestSupport.h"

using namespace tqtest;

namespace
{
// Frames from an impulse at input frame `at` to the largest output sample.
long MeasuredDelay(Session& s, int maxBlock, long at)
{
  // Equal input and output channel counts, with samples that are not 64-bit.
  AudioBlock block(s.channels, s.channels, maxBlock, false);
  // The render covers the impulse position plus four blocks plus the reported latency. With at =
  // 1000, blocks of 512 and a latency of 480, the total is 3528. Since the loop steps in whole
  // blocks, 7 blocks (3584 frames) are rendered.
  const long total = at + 4 * maxBlock + static_cast<long>(s.Proc()->getLatencySamples());
  long peakFrame = -1;
  double peak = 0.0;
  for (long done = 0; done < total; done += maxBlock)
  {
    for (int i = 0; i < maxBlock; ++i)
      for (int ch = 0; ch < s.channels; ++ch)
        block.SetInput(ch, i, done + i == at ? 0.5 : 0.0);
    // A failed process call returns -1, which can never match a latency.
    if (s.Proc()->process(&block.Data(maxBlock)) != kResultOk)
      return -1;
    for (int i = 0; i < maxBlock; ++i)
    {
      // Only output channel 0 is searched. The strict comparison keeps the earliest frame among
      // equal peaks.
      if (std::fabs(block.Output(0, i)) > peak)
      {
        peak = std::fabs(block.Output(0, i));
        peakFrame = done + i;
      }
    }
  }
  // If no output sample was ever non-zero, the result is -1. Otherwise it is the distance from the
  // impulse to the peak.
  return peakFrame < 0 ? -1 : peakFrame - at;
}
} // namespace

TEST(Vst3Latency, ImpulseComesOutAfterTheReportedLatencyInEveryState)
{
  struct Format
  {
    double rate;
    int channels, block;
  };
  // Three rates, both channel counts and three block sizes, so the latency cannot happen to match
  // a single block length.
  const Format formats[] = {{44100.0, 2, 512}, {48000.0, 1, 256}, {96000.0, 2, 1024}};
  enum State
  {
    kPassingThrough,
    kProcessing,
    kHostBypassed
  };
  for (const Format& f : formats)
  {
    for (State state : {kPassingThrough, kProcessing, kHostBypassed})
    {
      SCOPED_TRACE(testing::Message() << f.rate << " Hz, " << f.channels << " channel(s), "
                                      << (state == kPassingThrough ? "passing through" : state == kProcessing ? "processing" : "host bypass"));
      Session s;
      ASSERT_TRUE(s.Start(f.channels, f.rate, f.block, false));
      const long latency = s.Proc()->getLatencySamples();
      // The rate divided by 100 gives 441, 480 and 960 frames for the three formats.
      EXPECT_EQ(latency, static_cast<long>(f.rate) / 100) << "the 10 ms look-ahead";
      if (state == kProcessing)
        ASSERT_EQ(s.plug->LoadState(StateWithGains(s.plug->SaveState(), 1.0, 1.0)), kResultOk);
      if (state == kHostBypassed)
        ASSERT_EQ(Flush(s.Proc(), kHostBypassId, 1.0), kResultOk);
      // An impulse at frame 1000 must peak exactly `latency` frames later, in each of the three
      // states.
      EXPECT_EQ(MeasuredDelay(s, f.block, 1000), latency);
      EXPECT_EQ(static_cast<long>(s.Proc()->getLatencySamples()), latency) << "unchanged by the state";
    }
  }
}

TEST(Vst3Latency, NewSampleRateChangesTheLatencyAndTellsTheHost)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 44100.0, 512, false));
  EXPECT_EQ(s.Proc()->getLatencySamples(), 441u);
  // Counts how many kLatencyChanged flags the handler has received so far in its restartComponent
  // calls.
  const auto latencyRestarts = [&] {
    const std::vector<int32> restarts = s.handler.Restarts();
    return std::count(restarts.begin(), restarts.end(), kLatencyChanged);
  };
  EXPECT_EQ(latencyRestarts(), 1) << "from 0 to the first format's look-ahead";

  // A host changes the rate as VST3 asks: processing and activation off first.
  ASSERT_EQ(s.Proc()->setProcessing(0), kResultOk);
  ASSERT_EQ(s.plug->Component()->setActive(0), kResultOk);
  // The new rate is set while the instance is inactive, between the two shutdowns above and the
  // restarts below.
  ASSERT_EQ(s.plug->Setup(96000.0, 512, kSample32), kResultOk);
  ASSERT_EQ(s.plug->Component()->setActive(1), kResultOk);
  ASSERT_EQ(s.Proc()->setProcessing(1), kResultOk);
  // 96000 / 100 = 960.
  EXPECT_EQ(s.Proc()->getLatencySamples(), 960u);
  EXPECT_EQ(latencyRestarts(), 2);
  // Checks the new latency against the audio as well, with an impulse at frame 3000.
  EXPECT_EQ(MeasuredDelay(s, 512, 3000), 960);

  // The same rate again: nothing to tell.
  ASSERT_EQ(s.Proc()->setProcessing(0), kResultOk);
  ASSERT_EQ(s.plug->Component()->setActive(0), kResultOk);
  // Only the block size differs from the current setup, so the latency stays at 960 and no restart
  // is sent.
  ASSERT_EQ(s.plug->Setup(96000.0, 256, kSample32), kResultOk);
  EXPECT_EQ(latencyRestarts(), 2);
}

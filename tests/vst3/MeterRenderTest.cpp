// The live meters against what the host really rendered: an offline render
// faster than real time is measured whole (compared with libebur128 run over the
// same output), and in real time a meter feed that overflows says so: the
// dropped frames are counted and logged once per stretch.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/plugin/IPlugLogger.h"
#include "support/PluginTestAccess.h"
#include "vst3host/Host.h"

namespace
{
using namespace vst3;

// A programme whose loudness changes every second, so a measurement that
// misses part of it reads another value: a tone on the left, another on the
// right, at a level from the table.
double Programme(int ch, long t, double rate)
{
  static constexpr double kLevels[] = {0.05, 0.5, 0.02, 0.3, 0.1, 0.7, 0.01, 0.25};
  const double level = kLevels[static_cast<size_t>(t / static_cast<long>(rate)) % std::size(kLevels)];
  const double hz = ch == 0 ? 997.0 : 1499.0;
  return level * (ch == 0 ? 1.0 : 0.7) * std::sin(2.0 * M_PI * hz * static_cast<double>(t) / rate);
}

// An instance driven through its VST3 interfaces the way a host does.
struct Vst3Instance
{
  std::unique_ptr<TavrinQuorvane> plug{MakePlug(iplug::InstanceInfo{})};
  TavrinQuorvaneTestAccess access{*plug};
  IComponent* Component() const { return plug.get(); }
  IAudioProcessor* Proc() const { return plug.get(); }

  ::testing::AssertionResult Start(int32 processMode, double rate, int32 maxBlock, int32 sampleSize)
  {
    SpeakerArrangement stereo = speaker::kStereo;
    if (Proc()->setBusArrangements(&stereo, 1, &stereo, 1) != kResultTrue)
      return ::testing::AssertionFailure() << "setBusArrangements";
    ProcessSetup setup{processMode, sampleSize, maxBlock, rate};
    if (Proc()->setupProcessing(&setup) != kResultOk)
      return ::testing::AssertionFailure() << "setupProcessing";
    if (Component()->setActive(1) != kResultOk || Proc()->setProcessing(1) != kResultOk)
      return ::testing::AssertionFailure() << "setActive or setProcessing";
    return ::testing::AssertionSuccess();
  }

  // Renders `seconds` of the programme from frame `first`, block after block
  // with nothing in between; appends the output, interleaved, to `rendered`.
  void Render(int32 processMode, double rate, int blockFrames, bool is64, long first, double seconds,
              std::vector<double>* rendered)
  {
    tqhost::AudioBlock block(2, 2, blockFrames, is64);
    const long total = static_cast<long>(seconds * rate);
    for (long t = first; t < first + total; t += blockFrames)
    {
      const int frames = static_cast<int>(std::min<long>(blockFrames, first + total - t));
      for (int i = 0; i < frames; ++i)
      {
        block.SetInput(0, i, Programme(0, t + i, rate));
        block.SetInput(1, i, Programme(1, t + i, rate));
      }
      ProcessData& data = block.Data(frames);
      data.processMode = processMode;
      ASSERT_EQ(Proc()->process(&data), kResultOk);
      if (rendered)
      {
        for (int i = 0; i < frames; ++i)
        {
          rendered->push_back(block.Output(0, i));
          rendered->push_back(block.Output(1, i));
        }
      }
    }
  }

  ~Vst3Instance()
  {
    Proc()->setProcessing(0);
    Component()->setActive(0);
  }
};

// libebur128's integrated loudness of interleaved stereo.
double ReferenceIntegrated(const std::vector<double>& interleaved, double rate)
{
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I);
  EXPECT_NE(st, nullptr);
  EXPECT_EQ(ebur128_add_frames_double(st, interleaved.data(), interleaved.size() / 2), EBUR128_SUCCESS);
  double lufs = 0.0;
  EXPECT_EQ(ebur128_loudness_global(st, &lufs), EBUR128_SUCCESS);
  ebur128_destroy(&st);
  return lufs;
}

TEST(Vst3MeterRender, OfflineRenderFasterThanRealTimeIsMeteredWhole)
{
  // The host says kOffline at set-up and in each block, or, as Ardour 7.3 does
  // in an export, only in each block after a kRealtime set-up.
  struct Case
  {
    const char* how;
    int32 setupMode;
    int32 blockMode;
    double rate;
    int block;
    bool is64;
  } cases[] = {
    {"set-up and blocks offline", kOffline, kOffline, 48000.0, 512, false},
    {"set-up and blocks offline", kOffline, kOffline, 44100.0, 4096, true},
    {"blocks offline after a real-time set-up", kRealtime, kOffline, 48000.0, 1024, false},
    {"blocks offline after a real-time set-up", kRealtime, kOffline, 96000.0, 64, false},
  };
  for (const Case& c : cases)
  {
    const std::string name = std::string(c.how) + ", " + std::to_string(static_cast<int>(c.rate)) + " Hz, " +
                             std::to_string(c.block) + "-frame blocks, " + (c.is64 ? "64" : "32") + "-bit";
    SCOPED_TRACE(name);
    Vst3Instance instance;
    ASSERT_TRUE(instance.Start(c.setupMode, c.rate, c.block, c.is64 ? kSample64 : kSample32));
    // Twenty seconds in one go: the meter task gets no chance to keep up.
    std::vector<double> rendered;
    instance.Render(c.blockMode, c.rate, c.block, c.is64, 0, 20.0, &rendered);
    const double metered = instance.access.FeedAndReadMeters().integrated;
    const double reference = ReferenceIntegrated(rendered, c.rate);
    EXPECT_NEAR(metered, reference, 0.1) << name << ": the meter against libebur128 over the rendered output";
    EXPECT_EQ(instance.plug->GetMeterDroppedFrames(), 0u) << name;
  }
}

TEST(Vst3MeterRender, RealTimeOverrunIsCountedAndLoggedOncePerStretch)
{
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 480;
  std::vector<std::string> lines;
  iplug::SetLogSink([&](std::string_view line) {
    if (line.find("The meters missed") != std::string_view::npos)
      lines.emplace_back(line);
  });
  struct SinkReset
  {
    ~SinkReset() { iplug::SetLogSink({}); }
  } sinkReset;

  Vst3Instance instance;
  ASSERT_TRUE(instance.Start(kRealtime, kRate, kBlock, kSample32));
  // The meter thread stalls: only the test feeds the meters from here on.
  instance.access.MeterTask().Stop();
  ASSERT_EQ(instance.access.Feed().CapacityFrames(), 48000) << "the feed holds a second";

  struct Step
  {
    double seconds;          // rendered without feeding the meters
    uint64_t droppedTotal;   // frames the meters missed so far
    size_t linesAfterFeeds;  // log lines after the feeds that follow
  } steps[] = {
    {3.0, 96000, 1},  // two seconds beyond the feed's one: one stretch, one line
    {0.5, 96000, 1},  // fits: nothing more is missed or said
    {2.0, 144000, 2}, // a second stretch: its own line
  };
  long t = 0;
  for (const Step& s : steps)
  {
    SCOPED_TRACE(std::to_string(s.seconds) + " s rendered at once");
    instance.Render(kRealtime, kRate, kBlock, false, t, s.seconds, nullptr);
    t += static_cast<long>(s.seconds * kRate);
    EXPECT_EQ(instance.plug->GetMeterDroppedFrames(), s.droppedTotal);
    // Several feeds, as the meter task would make: the stretch is told once.
    for (int i = 0; i < 4; ++i)
      instance.access.FeedMeters();
    EXPECT_EQ(lines.size(), s.linesAfterFeeds);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("missed 96000 frames (2 s)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("missed 48000 frames (1 s)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("144000 missed"), std::string::npos) << lines[1];
}
} // namespace

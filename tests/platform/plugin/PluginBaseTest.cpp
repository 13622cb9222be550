/*
 * Exercises the plug-in base classes through RecordingPlugin, whose overrides log every
 * OnParamChange and InformHostOfParamChange call into public vectors that the tests then read.
 * Each test builds a fresh plug-in from ThreeParams, so the logs start empty and the parameters
 * start at their defaults. The tests cover byte-chunk bounds, the state chunk's round trip and
 * short input, the default preset, values coming from the editor, host name matching and channel
 * I/O strings.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/plugin/IPlugAPIBase.h"
#include "platform/plugin/IPlugProcessor.h"

using namespace iplug;

namespace
{
// A small plug-in with three parameters that records the notifications it gets.
class RecordingPlugin : public IPlugAPIBase
{
public:
  explicit RecordingPlugin(const Config& c) : IPlugAPIBase(c)
  {
    // Range -10 to 10 dB: a normalized 0.75 becomes -10 + 0.75 × 20 = 5.0, and a stored 99.0 is
    // clamped to 10.0.
    GetParam(0)->InitDouble("Gain", 0.0, -10.0, 10.0, 0.5, "dB");
    // The tests expect a stored 0.49 to come back from this parameter as 0.0.
    GetParam(1)->InitBool("On", true);
    // Its default of 50 is what a short state chunk and DefaultParamValues leave behind.
    GetParam(2)->InitDouble("Mix", 50.0, 0.0, 100.0, 1.0, "%");
  }
  // The third argument is ignored; only the index and the source are kept.
  void OnParamChange(int idx, EParamSource source, int) override { changes.push_back({idx, source}); }
  void InformHostOfParamChange(int idx, double normalized) override { informed.push_back({idx, normalized}); }
  struct Change
  {
    int idx;
    EParamSource source;
  };
  std::vector<Change> changes;
  std::vector<std::pair<int, double>> informed;
};

Config ThreeParams()
{
  Config c;
  c.nParams = 3;
  c.nPresets = 1;
  c.channelIOStr = "1-1 2-2";
  c.pluginName = "Test";
  // GetPluginVersionStr is expected to render this as "1.2.3".
  c.vendorVersion = 0x00010203;
  return c;
}
} // namespace

TEST(IByteChunk, ReadsRefuseToLeaveTheChunk)
{
  IByteChunk chunk;
  const int32_t word = 0x01020304;
  chunk.Put(&word);
  int32_t back = 0;
  // Get returns the position after the read: 0 + 4 = 4.
  EXPECT_EQ(chunk.Get(&back, 0), 4);
  EXPECT_EQ(back, word);
  EXPECT_EQ(chunk.GetData()[0], 0x04); // little-endian on disk and in hosts' projects
  // Four bytes read from position 1 would run past the chunk's four, so the read is refused with
  // -1, as is a read from a negative position.
  EXPECT_EQ(chunk.Get(&back, 1), -1);
  EXPECT_EQ(chunk.Get(&back, -1), -1);
  double d = 0;
  // An eight-byte double cannot come from a four-byte chunk.
  EXPECT_EQ(chunk.Get(&d, 0), -1);
}

TEST(IPluginBase, BinaryParameterChunkRoundTripsAndStopsShort)
{
  RecordingPlugin plug(ThreeParams());
  EXPECT_EQ(plug.GetPluginVersionStr(), "1.2.3");
  plug.GetParam(0)->Set(3.5);
  plug.GetParam(2)->Set(75.0);
  IByteChunk chunk;
  ASSERT_TRUE(plug.SerializeState(chunk));
  // Each of the three parameters takes eight bytes, the bool included: 3 × 8 = 24.
  ASSERT_EQ(chunk.Size(), 24);

  RecordingPlugin other(ThreeParams());
  EXPECT_EQ(other.UnserializeState(chunk, 0), 24);
  EXPECT_EQ(other.GetParam(0)->Value(), 3.5);
  EXPECT_EQ(other.GetParam(2)->Value(), 75.0);
  // Every parameter is reported once, the unchanged one as well, and each report carries
  // kPresetRecall.
  ASSERT_EQ(other.changes.size(), 3u);
  EXPECT_EQ(other.changes[0].source, kPresetRecall);

  // Values out of range are clamped and snapped; a short tail leaves the rest alone.
  IByteChunk raw;
  const double values[] = {99.0, 0.49};
  raw.Put(&values[0]);
  raw.Put(&values[1]);
  raw.PutBytes("abc", 3);
  RecordingPlugin third(ThreeParams());
  // Two doubles give 16 bytes. The three bytes left are too few for a third double, so reading
  // stops at 16 and Mix keeps its default.
  EXPECT_EQ(third.UnserializeParams(raw, 0), 16);
  EXPECT_EQ(third.GetParam(0)->Value(), 10.0);
  EXPECT_EQ(third.GetParam(1)->Value(), 0.0);
  EXPECT_EQ(third.GetParam(2)->Value(), 50.0);
}

TEST(IPluginBase, DefaultPresetIsEmptyAndRestores)
{
  RecordingPlugin plug(ThreeParams());
  // The preset is named "Empty" and holds the values of the moment, so Gain is 0.0.
  plug.MakeDefaultPreset(nullptr, 1);
  EXPECT_STREQ(plug.GetPresetName(0), "Empty");
  plug.GetParam(0)->Set(-4.0);
  EXPECT_TRUE(plug.RestorePreset("Empty"));
  EXPECT_EQ(plug.GetParam(0)->Value(), 0.0);
  // An unknown name, an empty name and index 5 (only one preset exists) all fail.
  EXPECT_FALSE(plug.RestorePreset("Missing"));
  EXPECT_FALSE(plug.RestorePreset(""));
  EXPECT_FALSE(plug.RestorePreset(5));
  plug.GetParam(2)->Set(10.0);
  plug.DefaultParamValues();
  EXPECT_EQ(plug.GetParam(2)->Value(), 50.0);
}

TEST(IPlugAPIBase, ValueFromTheEditorReachesHostAndPlugin)
{
  RecordingPlugin plug(ThreeParams());
  plug.SendParameterValueFromUI(0, 0.75);
  EXPECT_EQ(plug.GetParam(0)->Value(), 5.0);
  ASSERT_EQ(plug.informed.size(), 1u);
  EXPECT_DOUBLE_EQ(plug.informed[0].second, 0.75);
  ASSERT_EQ(plug.changes.size(), 1u);
  EXPECT_EQ(plug.changes[0].source, kUI);
  // An index past the three parameters changes nothing and records nothing.
  plug.SendParameterValueFromUI(7, 0.5); // no such parameter
  EXPECT_EQ(plug.changes.size(), 1u);
}

TEST(IPlugAPIBase, HostIdentification)
{
  RecordingPlugin plug(ThreeParams());
  EXPECT_EQ(plug.GetHost(), kHostUninit);
  struct Case
  {
    const char* name;
    EHost host;
  } cases[] = {{"Logic Pro X", kHostLogic}, {"LOGIC", kHostLogic}, {"Ardour", kHostArdour}, {"Bitwig", kHostOther}, {"", kHostUnknown}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    plug.SetHost(c.name, 0);
    EXPECT_EQ(plug.GetHost(), c.host);
  }
}

TEST(IPlugProcessor, ChannelConfigurations)
{
  IPlugProcessor::IOConfig configs[4];
  // The count returned is the number of pairs read; configs[1] holds the second pair, "2-2".
  ASSERT_EQ(IPlugProcessor::ParseChannelIOStr("1-1 2-2", configs, 4), 2);
  EXPECT_EQ(configs[1].nIn, 2);
  EXPECT_EQ(configs[1].nOut, 2);
  EXPECT_EQ(IPlugProcessor::ParseChannelIOStr("garbage", configs, 4), 0);
  EXPECT_EQ(IPlugProcessor::ParseChannelIOStr(nullptr, configs, 4), 0);
}

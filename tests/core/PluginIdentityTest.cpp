/*
 * Tests the plugin's fixed identity and its state right after construction: the configuration
 * record, the four parameters' ranges, steps, labels and flags, the starting values read through
 * the test access class, the one log line the constructor writes, and construction from two
 * threads at once. Each test builds its own instance with MakePlug and an empty InstanceInfo, so
 * no test depends on another's state.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include "platform/plugin/IPlugLogger.h"
#include "support/PluginTestAccess.h"

using iplug::IParam;

namespace
{
} // namespace

TEST(PluginIdentity, ConfigurationRecord)
{
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  EXPECT_STREQ(plug->GetPluginName(), "TavrinQuorvane");
  EXPECT_STREQ(plug->GetProductName(), "TavrinQuorvane");
  EXPECT_STREQ(plug->GetMfrName(), "Tavrin");
  EXPECT_EQ(plug->GetPluginVersionStr(), "1.0.1");
  EXPECT_EQ(plug->GetUniqueID(), 0x734B7941);
  EXPECT_EQ(plug->GetMfrID(), ('Q' << 24) | ('z' << 16) | ('v' << 8) | 'x');
  EXPECT_EQ(plug->GetLatency(), 0);
  EXPECT_TRUE(plug->DoesStateChunks());
  EXPECT_EQ(plug->GetConfig().plugWidth, 800);
  EXPECT_EQ(plug->GetConfig().plugHeight, 600);
  EXPECT_EQ(plug->GetConfig().plugMinWidth, 266);
  EXPECT_EQ(plug->GetConfig().plugMaxHeight, 1800);
  EXPECT_STREQ(plug->GetBundleID(), "com.Tavrin.vst3.TavrinQuorvane");
  EXPECT_STREQ(plug->GetAppGroupID(), "group.com.Tavrin.TavrinQuorvane");
  EXPECT_TRUE(plug->LegalIO(1, 1));
  EXPECT_TRUE(plug->LegalIO(2, 2));
  EXPECT_FALSE(plug->LegalIO(1, 2));
  EXPECT_EQ(plug->NPresets(), 1);
  EXPECT_STREQ(plug->GetPresetName(0), "Empty");
  // The instance's address must be a multiple of 32 bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(plug.get()) % 32, 0u);
}

TEST(PluginIdentity, FourParametersWithTheirDefaultsStepsLabelsAndFlags)
{
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  ASSERT_EQ(plug->NParams(), 4);
  // Each row drives one pass of the loop below, and SCOPED_TRACE puts the row's name on any
  // failure inside it.
  struct Case
  {
    int index;
    const char* name;
    double defaultValue, min, max, step;
    const char* label;
    bool stepped, meta;
  } cases[] = {
    {kParamTargetLoudness, "Target Loudness", -14.0, -30.0, -5.0, 0.1, "LUFS", false, false},
    {kParamLoudnessTrim, "Loudness Trim", 0.0, -6.0, 6.0, 0.1, "dB", false, false},
    {kParamCeiling, "Ceiling", -0.1, -6.0, 0.0, 0.1, "dB", false, false},
    {kParamBypass, "Bypass", 0.0, 0.0, 1.0, 1.0, "", true, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const IParam* p = plug->GetParam(c.index);
    EXPECT_STREQ(p->GetName(), c.name);
    // Both the current value and the default are compared, so a fresh parameter must already hold
    // its default.
    EXPECT_EQ(p->Value(), c.defaultValue);
    EXPECT_EQ(p->GetDefault(), c.defaultValue);
    EXPECT_EQ(p->GetMin(), c.min);
    EXPECT_EQ(p->GetMax(), c.max);
    EXPECT_EQ(p->GetStep(), c.step);
    EXPECT_STREQ(p->GetLabel(), c.label);
    EXPECT_EQ(p->GetStepped(), c.stepped);
    EXPECT_EQ(p->GetMeta(), c.meta);
    EXPECT_STREQ(p->GetGroup(), "");
  }
  EXPECT_EQ(plug->GetParam(kParamBypass)->Type(), IParam::kTypeBool);
  EXPECT_EQ(plug->GetParam(kParamBypass)->GetDisplayForValue(0.0), "off");
  EXPECT_EQ(plug->GetParam(kParamBypass)->GetDisplayForValue(1.0), "on");
  // The display of the ceiling's default shows one decimal place, "-0.1".
  EXPECT_EQ(plug->GetParam(kParamCeiling)->GetDisplay(), "-0.1");

  // The atomics are read with load(); a fresh instance is recording, not processing, has unity
  // gains, an empty recording and a reset still pending.
  TavrinQuorvaneTestAccess access(*plug);
  EXPECT_EQ(access.TargetLoudness().load(), -14.0);
  EXPECT_EQ(access.LoudnessTrim().load(), 0.0);
  EXPECT_EQ(access.Ceiling().load(), -0.1);
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
  EXPECT_FALSE(plug->IsProcessing());
  EXPECT_EQ(access.ThrustGain().load(), 1.0);
  EXPECT_EQ(access.LimiterGain().load(), 1.0);
  EXPECT_EQ(access.CalcReleaseTime().load(), 500.0);
  EXPECT_EQ(plug->GetRecordLength(), 0);
  EXPECT_TRUE(access.ResetPending());
}

TEST(PluginIdentity, ConstructorWritesOneLogLine)
{
  LogCapture log;
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  std::vector<std::string> constructorLines;
  for (const auto& line : log.lines)
  {
    // rfind with position 0 only looks at the start, so this is a starts-with test that skips any
    // other lines the capture holds.
    if (line.rfind("[TavrinQuorvane] Constructor", 0) == 0)
      constructorLines.push_back(line);
  }
  // Exactly one line, so a constructor that logged twice would fail here.
  ASSERT_EQ(constructorLines.size(), 1u);
  EXPECT_EQ(constructorLines[0], "[TavrinQuorvane] Constructor initialized mTargetLoudness to: -14");
}

TEST(PluginIdentity, InstancesCreatedFromTwoThreadsAtOnce)
{
  constexpr int kPerThread = 8;
  std::vector<std::unique_ptr<TavrinQuorvane>> made[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
  {
    // Each thread fills only its own vector made[t], so the two vectors need no lock; t is
    // captured by value so each thread keeps its own index.
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        made[t].emplace_back(MakePlug(iplug::InstanceInfo{}));
    });
  }
  // Both threads are joined before made is read, so every push_back has finished.
  for (auto& t : threads)
    t.join();
  for (auto& list : made)
  {
    // Each thread must have built all eight instances before their parameters are checked.
    ASSERT_EQ(list.size(), static_cast<size_t>(kPerThread));
    for (auto& plug : list)
    {
      EXPECT_EQ(plug->NParams(), 4);
      EXPECT_EQ(plug->GetParam(kParamTargetLoudness)->Value(), -14.0);
    }
  }
}

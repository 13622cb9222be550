// The whole life of an instance as a host drives it, for mono and stereo, 44.1
// and 48 kHz, 32- and 64-bit: factory → instance → initialize → arrangement →
// setupProcessing → activate → a sine with a trim change → state to a second
// instance → deactivate → terminate → release. A new instance does not process
// (the chain passes the trimmed input through), so the output is the input
// times the trim gain.
#include "Vst3TestSupport.h"

namespace tqtest
{
namespace
{
struct FormatCase
{
  int channels;
  double rate;
  bool is64;
};

TEST(Vst3Lifecycle, TrimChangeReachesTheAudioAndStateMovesToASecondInstance)
{
  const FormatCase cases[] = {
    {1, 44100.0, false}, {2, 44100.0, false}, {1, 48000.0, false}, {2, 48000.0, false},
    {1, 44100.0, true},  {2, 44100.0, true},  {1, 48000.0, true},  {2, 48000.0, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.channels) + " channel(s), " + std::to_string(c.rate) + " Hz, " + (c.is64 ? "64" : "32") +
                 "-bit");
    const double trimDb = 3.0;
    std::vector<uint8> state;
    std::vector<ParamValue> values;
    {
      Session s;
      ASSERT_TRUE(s.Start(c.channels, c.rate, 512, c.is64));
      SpeakerArrangement arr = 0;
      ASSERT_EQ(s.Proc()->getBusArrangement(kOutput, 0, &arr), kResultOk);
      EXPECT_EQ(arr, c.channels == 1 ? speaker::kMono : speaker::kStereo);

      // Three blocks at 0 dB, then the trim arrives with the fourth.
      ParameterChanges changes;
      AudioBlock block(c.channels, c.channels, 512, c.is64);
      const std::vector<int> sizes = {512, 300, 512, 512, 77, 512};
      EXPECT_TRUE(RunSine(
        s.Proc(), block, c.channels, c.rate, sizes, [&](size_t b) { return b >= 3 ? DbToGain(trimDb) : 1.0; },
        [&](size_t b) -> IParameterChanges* {
          changes.Clear();
          if (b == 3)
            changes.Add(kTrimId, TrimNormalized(trimDb), 0);
          return &changes;
        }));
      EXPECT_DOUBLE_EQ(s.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(trimDb));
      EXPECT_DOUBLE_EQ(s.Ctrl()->normalizedParamToPlain(kTrimId, s.Ctrl()->getParamNormalized(kTrimId)), trimDb);

      state = s.plug->SaveState();
      ASSERT_FALSE(state.empty());
      for (const auto& p : s.plug->Parameters())
        values.push_back(s.Ctrl()->getParamNormalized(p.id));
    }
    {
      Session second;
      ASSERT_TRUE(second.Start(c.channels, c.rate, 512, c.is64));
      EXPECT_DOUBLE_EQ(second.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(0.0));
      ASSERT_EQ(second.plug->LoadState(state), kResultOk);
      const auto params = second.plug->Parameters();
      ASSERT_EQ(params.size(), values.size());
      for (size_t i = 0; i < params.size(); ++i)
      {
        SCOPED_TRACE(second.plug->ParamTitle(params[i]));
        EXPECT_DOUBLE_EQ(second.Ctrl()->getParamNormalized(params[i].id), values[i]);
      }
      // The restored trim acts on the audio without any parameter change.
      AudioBlock block(c.channels, c.channels, 512, c.is64);
      EXPECT_TRUE(RunSine(second.Proc(), block, c.channels, c.rate, {512, 512}, [&](size_t) { return DbToGain(trimDb); }));
    }
  }
}

TEST(Vst3Lifecycle, ParametersDescribeThemselvesToTheHost)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
  const auto params = s.plug->Parameters();
  ASSERT_EQ(s.Ctrl()->getParameterCount(), 5);
  ASSERT_EQ(params.size(), 5u);
  struct Expected
  {
    ParamID id;
    const char* title;
    const char* units;
    int32 steps;
    double defaultPlain;
    const char* defaultText;
  };
  const Expected expected[] = {
    {0, "Target Loudness", "LUFS", 0, -14.0, "-14.0"},
    {1, "Loudness Trim", "dB", 0, 0.0, "0.0"},
    {2, "Ceiling", "dB", 0, -0.1, "-0.1"},
    {3, "Bypass", "", 1, 0.0, "off"},
    {65536, "Host Bypass", "", 1, 0.0, "off"},
  };
  for (size_t i = 0; i < params.size(); ++i)
  {
    const auto& p = params[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.title);
    EXPECT_EQ(p.id, e.id);
    EXPECT_EQ(s.plug->ParamTitle(p), e.title);
    EXPECT_EQ(vst3::Utf16ToUtf8(p.units, 128), e.units);
    EXPECT_EQ(p.stepCount, e.steps);
    EXPECT_TRUE(p.flags & kCanAutomate);
    EXPECT_EQ((p.flags & kIsBypass) != 0, e.id == kHostBypassId);
    EXPECT_NEAR(s.Ctrl()->normalizedParamToPlain(p.id, p.defaultNormalizedValue), e.defaultPlain, 1e-12);
    EXPECT_EQ(s.plug->ParamValueText(p.id, p.defaultNormalizedValue), e.defaultText);
    // Text back to a value gives the same normalised value.
    String128 text = {};
    vst3::CopyUtf8ToUtf16(e.defaultText, text, 128);
    ParamValue parsed = -1.0;
    ASSERT_EQ(s.Ctrl()->getParamValueByString(p.id, text, &parsed), kResultOk);
    EXPECT_NEAR(parsed, p.defaultNormalizedValue, 1e-12);
  }

  // Plain and normalised values against the ranges written out here.
  EXPECT_NEAR(s.Ctrl()->plainParamToNormalized(kTargetId, -30.0), 0.0, 1e-12);
  EXPECT_NEAR(s.Ctrl()->plainParamToNormalized(kTargetId, -5.0), 1.0, 1e-12);
  EXPECT_NEAR(s.Ctrl()->plainParamToNormalized(kCeilingId, -3.0), 0.5, 1e-12);
  EXPECT_NEAR(s.Ctrl()->normalizedParamToPlain(kTrimId, 0.25), -3.0, 1e-12);
  EXPECT_EQ(s.plug->ParamValueText(kTrimId, TrimNormalized(-2.5)), "-2.5");
  EXPECT_EQ(s.plug->ParamValueText(kPluginBypassId, 1.0), "on");
}
} // namespace
} // namespace tqtest

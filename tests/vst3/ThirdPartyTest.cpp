// Our test host proven on a plug-in we did not write: Debian's ZamEQ2 (mono,
// a component with a separate controller). If our declarations or host
// objects were wrong, a real plug-in would misbehave here first.
#include "Vst3TestSupport.h"

namespace tqtest
{
namespace
{
TEST(Vst3ThirdParty, ZamEQ2LoadsListsParametersAndPassesATone)
{
  std::string error;
  auto module = Module::Load(std::string(TQ_THIRD_PARTY_VST3_DIR) + "/ZamEQ2.vst3", error);
  ASSERT_NE(module, nullptr) << error;
  const auto classes = module->Classes();
  const Module::ClassRecord* effect = nullptr;
  for (const auto& c : classes)
  {
    if (c.category == "Audio Module Class")
      effect = &c;
  }
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->name, "ZamEQ2");

  HostApplication app;
  ComponentHandler handler;
  {
    auto plug = PluginInstance::Create(module->Factory(), effect->cid, error);
    ASSERT_NE(plug, nullptr) << error;
    ASSERT_EQ(plug->Initialize(&app), kResultOk);
    ASSERT_NE(plug->Controller(), nullptr);
    plug->SetHandler(&handler);

    // Its parameters come with readable titles and in-range defaults.
    const auto params = plug->Parameters();
    ASSERT_GT(params.size(), 3u);
    bool sawMasterGain = false;
    for (const auto& p : params)
    {
      SCOPED_TRACE(plug->ParamTitle(p));
      EXPECT_FALSE(plug->ParamTitle(p).empty());
      EXPECT_GE(p.defaultNormalizedValue, 0.0);
      EXPECT_LE(p.defaultNormalizedValue, 1.0);
      sawMasterGain = sawMasterGain || plug->ParamTitle(p) == "Master Gain";
    }
    EXPECT_TRUE(sawMasterGain);

    BusInfo in{}, out{};
    ASSERT_EQ(plug->Component()->getBusInfo(kAudio, kInput, 0, &in), kResultOk);
    ASSERT_EQ(plug->Component()->getBusInfo(kAudio, kOutput, 0, &out), kResultOk);
    EXPECT_EQ(in.channelCount, 1);
    EXPECT_EQ(out.channelCount, 1);

    plug->Arrange(speaker::kMono, speaker::kMono);
    ASSERT_EQ(plug->Setup(48000.0, 256, kSample32), kResultOk);
    plug->Component()->activateBus(kAudio, kInput, 0, 1);
    plug->Component()->activateBus(kAudio, kOutput, 0, 1);
    ASSERT_EQ(plug->Component()->setActive(1), kResultOk);
    plug->Processor()->setProcessing(1);

    // All bands at 0 dB: a 1 kHz tone comes out at the level it went in.
    AudioBlock block(1, 1, 256, false);
    double inEnergy = 0.0, outEnergy = 0.0;
    long t = 0;
    for (int b = 0; b < 200; ++b)
    {
      for (int i = 0; i < 256; ++i)
      {
        const double x = 0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(t + i) / 48000.0);
        block.SetInput(0, i, x);
      }
      ASSERT_EQ(plug->Processor()->process(&block.Data(256)), kResultOk);
      for (int i = 0; i < 256; ++i)
      {
        ASSERT_TRUE(std::isfinite(block.Output(0, i)));
        if (b >= 100) // after the filters have settled
        {
          inEnergy += block.Input(0, i) * block.Input(0, i);
          outEnergy += block.Output(0, i) * block.Output(0, i);
        }
      }
      t += 256;
    }
    const double gainDb = 10.0 * std::log10(outEnergy / inEnergy);
    EXPECT_NEAR(gainDb, 0.0, 0.1);

    plug->Processor()->setProcessing(0);
    plug->Component()->setActive(0);
  }
  EXPECT_EQ(app.OutstandingRefs(), 0);
  EXPECT_EQ(handler.OutstandingRefs(), 0);
}
} // namespace
} // namespace tqtest

// The wrapper allocates nothing while processing: conversions, slicing of
// blocks larger than announced, in-place buffers, parameter changes and the
// bypass all run on buffers sized by setupProcessing. Counted per thread inside
// a window around process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/vst3/IPlugVST3.h"
#include "support/AllocationCounter.h"
#include "vst3host/Host.h"

namespace
{
using namespace vst3;

iplug::Config GainConfig()
{
  iplug::Config c;
  c.nParams = 1;
  // Mono-to-mono and stereo-to-stereo channel configurations.
  c.channelIOStr = "1-1 2-2";
  c.pluginName = "Gain";
  return c;
}

// The smallest plug-in class: one gain parameter, so only the wrapper's work is counted.
class GainPlug final : public iplug::IPlugVST3
{
public:
  GainPlug() : IPlugVST3(iplug::InstanceInfo{}, GainConfig())
  {
    // The gain runs from -12 to 12 dB with a default of 0 dB, matching mGain's starting value of
    // 1.0.
    GetParam(0)->InitDouble("Gain", 0.0, -12.0, 12.0, 0.1, "dB");
  }
  void ProcessBlock(double** inputs, double** outputs, int nFrames) override
  {
    for (int ch = 0; ch < NChannelsConnected(iplug::kOutput); ++ch)
    {
      for (int i = 0; i < nFrames; ++i)
        outputs[ch][i] = inputs[ch][i] * mGain;
    }
  }
  // Converts dB to linear, for example 6 dB to about 1.995.
  void OnParamChange(int, iplug::EParamSource, int) override { mGain = std::pow(10.0, GetParam(0)->Value() / 20.0); }

private:
  double mGain = 1.0;
};

size_t CountOverBlocks(IAudioProcessor* proc, bool is64, bool inPlace, bool toggleBypass)
{
  tqhost::AudioBlock block(2, 2, 2048, is64, inPlace);
  tqhost::ParameterChanges changes;
  // Sizes include 0, and 1000 and 2048, which are larger than the 256 announced in
  // setupProcessing, so slicing and empty blocks are counted too.
  const int sizes[] = {256, 1, 255, 2048, 0, 1000, 256, 7};
  // A warm-up block keeps allocations made on the first process call out of the count.
  proc->process(&block.Data(256)); // warm-up outside the window
  alloc_count::Begin();
  for (int b = 0; b < 200; ++b)
  {
    changes.Clear();
    // The gain cycles through 24 steps at sample offsets 0 to 4.
    changes.Add(0, (b % 24) / 24.0, b % 5);
    if (toggleBypass)
      changes.Add(iplug::IPlugVST3::kBypassParamId, (b / 3) % 2 ? 1.0 : 0.0, 0);
    proc->process(&block.Data(sizes[b % 8], &changes));
  }
  return alloc_count::End();
}

TEST(Vst3Allocation, WrapperProcessAllocatesNothing)
{
  for (bool is64 : {false, true})
  {
    for (bool inPlace : {false, true})
    {
      SCOPED_TRACE(std::string(is64 ? "64-bit" : "32-bit") + (inPlace ? ", in-place" : ""));
      auto* plug = new GainPlug;
      IAudioProcessor* proc = plug;
      ProcessSetup setup{kRealtime, is64 ? kSample64 : kSample32, 256, 48000.0};
      ASSERT_EQ(proc->setupProcessing(&setup), kResultOk);
      static_cast<IComponent*>(plug)->setActive(1);
      proc->setProcessing(1);
      // Bypass toggling is always enabled here.
      EXPECT_EQ(CountOverBlocks(proc, is64, inPlace, true), 0u);
      // The conversions on the audio thread allocate nothing either.
      alloc_count::Begin();
      for (int i = 0; i < 100; ++i)
      {
        static_cast<IEditController*>(plug)->plainParamToNormalized(0, i * 0.1);
        static_cast<IEditController*>(plug)->normalizedParamToPlain(0, i * 0.01);
        static_cast<IEditController*>(plug)->getParamNormalized(0);
      }
      EXPECT_EQ(alloc_count::End(), 0u);
      proc->setProcessing(0);
      static_cast<IComponent*>(plug)->setActive(0);
      // The count reaching 0 shows that the test's `new` held the only reference.
      EXPECT_EQ(proc->release(), 0u);
    }
  }
}

TEST(Vst3Allocation, BypassedBlocksThroughTheBundleAllocateNothing)
{
  std::string error;
  auto module = tqhost::Module::Load(TQ_VST3_BUNDLE, error);
  ASSERT_NE(module, nullptr) << error;
  const auto classes = module->Classes();
  ASSERT_EQ(classes.size(), 1u);
  tqhost::HostApplication app;
  auto plug = tqhost::PluginInstance::Create(module->Factory(), classes[0].cid, error);
  ASSERT_NE(plug, nullptr) << error;
  ASSERT_EQ(plug->Initialize(&app), kResultOk);

  // The counter sees the bundle's allocations (its operator new is ours).
  alloc_count::Begin();
  const auto state = plug->SaveState();
  // Shows that allocations made inside the bundle reach the counter, so a later zero means
  // something.
  EXPECT_GT(alloc_count::End(), 0u) << "the counter must see allocations made inside the bundle";

  ASSERT_EQ(plug->Setup(48000.0, 256, kSample32), kResultOk);
  plug->Component()->setActive(1);
  plug->Processor()->setProcessing(1);
  tqhost::AudioBlock block(2, 2, 2048, false);
  tqhost::ParameterChanges changes;
  changes.Add(iplug::IPlugVST3::kBypassParamId, 1.0, 0);
  // Bypass is switched on by a block processed before the counting window opens.
  plug->Processor()->process(&block.Data(256, &changes));
  alloc_count::Begin();
  for (int b = 0; b < 200; ++b)
    plug->Processor()->process(&block.Data(b % 2 ? 256 : 2048));
  EXPECT_EQ(alloc_count::End(), 0u);
  plug->Processor()->setProcessing(0);
  plug->Component()->setActive(0);
}
} // namespace

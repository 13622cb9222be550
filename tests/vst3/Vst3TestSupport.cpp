#include "Vst3TestSupport.h"

#include <cstdlib>

namespace tqtest
{
Module& OurModule()
{
  static std::unique_ptr<Module> module = [] {
    std::string error;
    auto m = Module::Load(TQ_VST3_BUNDLE, error);
    if (!m)
    {
      std::fprintf(stderr, "cannot load %s: %s\n", TQ_VST3_BUNDLE, error.c_str());
      std::abort();
    }
    return m;
  }();
  return *module;
}

::testing::AssertionResult Session::Start(int nChannels, double sampleRate, int maxBlock, bool is64)
{
  channels = nChannels;
  std::string error;
  plug = PluginInstance::Create(OurModule().Factory(), kOurClassId, error);
  if (!plug)
    return ::testing::AssertionFailure() << error;
  if (!plug->SingleObject())
    return ::testing::AssertionFailure() << "expected one object as component and controller";
  if (plug->Initialize(&app) != kResultOk)
    return ::testing::AssertionFailure() << "initialize";
  if (plug->SetHandler(&handler) != kResultOk)
    return ::testing::AssertionFailure() << "setComponentHandler";
  const SpeakerArrangement arr = nChannels == 1 ? speaker::kMono : speaker::kStereo;
  if (plug->Arrange(arr, arr) != kResultTrue)
    return ::testing::AssertionFailure() << "setBusArrangements for " << nChannels << " channels";
  if (plug->Setup(sampleRate, maxBlock, is64 ? kSample64 : kSample32) != kResultOk)
    return ::testing::AssertionFailure() << "setupProcessing at " << sampleRate << " Hz";
  plug->Component()->activateBus(kAudio, kInput, 0, 1);
  plug->Component()->activateBus(kAudio, kOutput, 0, 1);
  if (plug->Component()->setActive(1) != kResultOk)
    return ::testing::AssertionFailure() << "setActive";
  if (Proc()->setProcessing(1) != kResultOk)
    return ::testing::AssertionFailure() << "setProcessing";
  return ::testing::AssertionSuccess();
}

void Session::Stop()
{
  if (!plug)
    return;
  Proc()->setProcessing(0);
  plug->Component()->setActive(0);
}

Session::~Session()
{
  Stop();
  plug.reset();
}

::testing::AssertionResult RunSine(IAudioProcessor* proc, AudioBlock& block, int channels, double sampleRate,
                                   const std::vector<int>& blockSizes, const std::function<double(size_t)>& expectedGain,
                                   const std::function<IParameterChanges*(size_t)>& changesFor)
{
  long t = 0;
  for (size_t b = 0; b < blockSizes.size(); ++b)
  {
    const int frames = blockSizes[b];
    for (int i = 0; i < frames; ++i)
    {
      for (int ch = 0; ch < channels; ++ch)
        block.SetInput(ch, i, Sine(t + i, sampleRate) * (ch == 0 ? 1.0 : -0.5));
    }
    // Inputs as the plug-in sees them (rounded to float in a 32-bit block).
    std::vector<double> stored(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
    {
      for (int i = 0; i < frames; ++i)
        stored[static_cast<size_t>(ch) * static_cast<size_t>(frames) + static_cast<size_t>(i)] = block.Input(ch, i);
    }
    IParameterChanges* changes = changesFor ? changesFor(b) : nullptr;
    const tresult r = proc->process(&block.Data(frames, changes));
    if (r != kResultOk)
      return ::testing::AssertionFailure() << "process returned " << r << " for block " << b << " of " << frames << " frames";
    const double gain = expectedGain(b);
    for (int ch = 0; ch < channels; ++ch)
    {
      for (int i = 0; i < frames; ++i)
      {
        const double x = stored[static_cast<size_t>(ch) * static_cast<size_t>(frames) + static_cast<size_t>(i)];
        const double expected = x * gain;
        // 32-bit output: one rounding to float; 64-bit: the gain formula's last digits.
        const double tolerance = block.Is64() ? 1e-12 * std::fabs(expected) + 1e-15 : 1.2e-7 * std::fabs(expected) + 1e-12;
        const double y = block.Output(ch, i);
        if (!(std::fabs(y - expected) <= tolerance))
          return ::testing::AssertionFailure() << "block " << b << " (" << frames << " frames), channel " << ch << ", frame " << i
                                               << ": output " << y << ", expected " << expected << " (input " << x << " × gain "
                                               << gain << ")";
      }
    }
    t += frames;
  }
  return ::testing::AssertionSuccess();
}

tresult Flush(IAudioProcessor* proc, ParamID id, ParamValue value)
{
  ParameterChanges changes;
  changes.Add(id, value, 0);
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = 0;
  data.inputParameterChanges = &changes;
  return proc->process(&data);
}
} // namespace tqtest

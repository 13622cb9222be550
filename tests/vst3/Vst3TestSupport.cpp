/*
 * Loads the built bundle once for the whole program and brings up instances in the order hosts
 * use, through Session. Plays sine blocks and checks the output against the input times a gain
 * computed here, shifted by the latency the plug-in reports. Also rewrites a saved state's JSON to
 * set applied gains and delivers single parameter changes with no audio. Start must succeed before
 * Proc or Ctrl are used. Stop and the destructor undo the activation before the instance is
 * released.
 */
#include "Vst3TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace tqtest
{
Module& OurModule()
{
  // A function-local static initialised by a lambda runs only once, on the first call. Every later
  // call returns the same module.
  static std::unique_ptr<Module> module = [] {
    std::string error;
    auto m = Module::Load(TQ_VST3_BUNDLE, error);
    if (!m)
    {
      std::fprintf(stderr, "cannot load %s: %s\n", TQ_VST3_BUNDLE, error.c_str());
      // Every test in the program needs the bundle, so a load failure ends the run instead of
      // failing test by test.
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
  // The wrapper is expected to be one object serving as both component and controller, so
  // Initialize has to reach both sides of it.
  if (!plug->SingleObject())
    return ::testing::AssertionFailure() << "expected one object as component and controller";
  if (plug->Initialize(&app) != kResultOk)
    return ::testing::AssertionFailure() << "initialize";
  if (plug->SetHandler(&handler) != kResultOk)
    return ::testing::AssertionFailure() << "setComponentHandler";
  // Only 1 selects mono; any other count, 3 included, asks for stereo.
  const SpeakerArrangement arr = nChannels == 1 ? speaker::kMono : speaker::kStereo;
  if (plug->Arrange(arr, arr) != kResultTrue)
    return ::testing::AssertionFailure() << "setBusArrangements for " << nChannels << " channels";
  if (plug->Setup(sampleRate, maxBlock, is64 ? kSample64 : kSample32) != kResultOk)
    return ::testing::AssertionFailure() << "setupProcessing at " << sampleRate << " Hz";
  // The buses are activated before setActive, the order hosts follow. On any early return plug
  // stays set, so the destructor still runs Stop on a half-started instance.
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
  // Lets a Session whose Create failed, or that never started, be destroyed without calling into a
  // null instance.
  if (!plug)
    return;
  Proc()->setProcessing(0);
  plug->Component()->setActive(0);
}

Session::~Session()
{
  // The instance is taken out of processing and deactivated before the reset drops it.
  Stop();
  plug.reset();
}

::testing::AssertionResult PlayToneBlock(IAudioProcessor* proc, AudioBlock& block, int frames, double sampleRate,
                                         ToneRecord& record, IParameterChanges* changes)
{
  for (int i = 0; i < frames; ++i)
  {
    // Left carries the sine and right carries -0.5 times it, both at the running frame record.t.
    block.SetInput(0, i, Sine(record.t + i, sampleRate));
    block.SetInput(1, i, -0.5 * Sine(record.t + i, sampleRate));
    for (int ch = 0; ch < 2; ++ch)
      record.in[static_cast<size_t>(ch)].push_back(block.Input(ch, i));
  }
  // The inputs are recorded before process, because an in-place block would overwrite them. They
  // are read back from the block, so a 32-bit block stores the float-rounded value.
  if (proc->process(&block.Data(frames, changes)) != kResultOk)
    return ::testing::AssertionFailure() << "process refused the block at frame " << record.t;
  for (int ch = 0; ch < 2; ++ch)
  {
    for (int i = 0; i < frames; ++i)
      record.out[static_cast<size_t>(ch)].push_back(block.Output(ch, i));
  }
  // Advancing t keeps the sine's phase continuous into the next block.
  record.t += frames;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PlayToneFrames(IAudioProcessor* proc, AudioBlock& block, int blockFrames, double sampleRate,
                                          ToneRecord& record, size_t frames,
                                          const std::vector<std::pair<ParamID, double>>& changes)
{
  ParameterChanges queue;
  for (const auto& [id, value] : changes)
    queue.Add(id, value, 0);
  // The loop plays whole blocks only. For example, frames 1000 with blockFrames 512 plays 1024
  // frames.
  for (size_t done = 0; done < frames; done += static_cast<size_t>(blockFrames))
  {
    // The queue goes with the first block only (done == 0); every later block gets no changes.
    if (auto r = PlayToneBlock(proc, block, blockFrames, sampleRate, record, done == 0 ? &queue : nullptr); !r)
      return r;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunSine(IAudioProcessor* proc, AudioBlock& block, int channels, double sampleRate,
                                   const std::vector<int>& blockSizes, const std::function<double(size_t)>& expectedGain,
                                   const std::function<IParameterChanges*(size_t)>& changesFor)
{
  // The plug-in delays everything by the latency it reports, processing,
  // passing through or bypassed alike: input frame t comes out as frame
  // t + latency. Blocks of the last size follow the given ones until every
  // checked input has come out; the first `latency` output frames belong to
  // whatever ran before and are not checked.
  const size_t latency = proc->getLatencySamples();
  size_t given = 0;
  for (int frames : blockSizes)
    given += static_cast<size_t>(frames);
  // A trailing size of 0 is raised to 1 so the tail loop can still advance t. An empty list falls
  // back to 512.
  const int tailBlock = blockSizes.empty() ? 512 : std::max(blockSizes.back(), 1);

  std::vector<std::vector<double>> expected(static_cast<size_t>(channels)); // input × gain, by input frame
  std::vector<std::vector<double>> inputs(static_cast<size_t>(channels));
  std::vector<std::vector<double>> outputs(static_cast<size_t>(channels));
  long t = 0;
  // The loop runs until every given input frame has come out. For example, sizes {512, 512} with
  // latency 480 give a target of 1504, reached by one tail block of 512, so t ends at 1536.
  for (size_t b = 0; static_cast<size_t>(t) < given + latency; ++b)
  {
    // Tail blocks get gain 0 and no changes, but their frames are at or past `given` and are never
    // compared.
    const bool checked = b < blockSizes.size();
    const int frames = checked ? blockSizes[b] : tailBlock;
    for (int i = 0; i < frames; ++i)
    {
      for (int ch = 0; ch < channels; ++ch)
        block.SetInput(ch, i, Sine(t + i, sampleRate) * (ch == 0 ? 1.0 : -0.5));
    }
    // Inputs as the plug-in sees them (rounded to float in a 32-bit block),
    // read before an in-place block overwrites them.
    const double gain = checked ? expectedGain(b) : 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
      for (int i = 0; i < frames; ++i)
      {
        inputs[static_cast<size_t>(ch)].push_back(block.Input(ch, i));
        expected[static_cast<size_t>(ch)].push_back(block.Input(ch, i) * gain);
      }
    }
    IParameterChanges* changes = checked && changesFor ? changesFor(b) : nullptr;
    const tresult r = proc->process(&block.Data(frames, changes));
    if (r != kResultOk)
      return ::testing::AssertionFailure() << "process returned " << r << " for block " << b << " of " << frames << " frames";
    for (int ch = 0; ch < channels; ++ch)
    {
      for (int i = 0; i < frames; ++i)
        outputs[static_cast<size_t>(ch)].push_back(block.Output(ch, i));
    }
    t += frames;
  }

  for (int ch = 0; ch < channels; ++ch)
  {
    for (size_t frame = 0; frame < given; ++frame)
    {
      const double want = expected[static_cast<size_t>(ch)][frame];
      // Input frame `frame` is read back latency frames later in the output stream.
      const double y = outputs[static_cast<size_t>(ch)][frame + latency];
      // 32-bit output: one rounding to float; 64-bit: the gain formula's last digits.
      const double tolerance = block.Is64() ? 1e-12 * std::fabs(want) + 1e-15 : 1.2e-7 * std::fabs(want) + 1e-12;
      // Written as a negated <= so that a NaN output fails the check.
      if (!(std::fabs(y - want) <= tolerance))
      {
        size_t b = 0;
        // Walks the block sizes to find the block the failing frame went in with, stopping at the
        // last given block. For example, sizes {256, 1, 255} and frame 300 give block 2, which
        // starts at 257.
        for (size_t begin = 0; b + 1 < blockSizes.size() && frame >= begin + static_cast<size_t>(blockSizes[b]); ++b)
          begin += static_cast<size_t>(blockSizes[b]);
        return ::testing::AssertionFailure() << "input frame " << frame << " (block " << b << "), channel " << ch
                                             << ", out " << latency << " frames later: output " << y << ", expected " << want
                                             << " (input " << inputs[static_cast<size_t>(ch)][frame] << " × gain "
                                             << (b < blockSizes.size() ? expectedGain(b) : 0.0) << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8> StateWithGains(const std::vector<uint8>& saved, double thrustGain, double limiterGain, bool processing,
                                  int workflowStep)
{
  int32 length = 0;
  // The saved state starts with a 4-byte length in host byte order, followed by that many bytes of
  // JSON text.
  std::memcpy(&length, saved.data(), 4);
  nlohmann::json doc = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<size_t>(length)));
  // workflowStep: 5 is the apply step and 0 is idle, as the header describes.
  doc["custom_state"] = workflowStep;
  doc["is_processing"] = processing;
  doc["thrust_gain"] = thrustGain;
  doc["limiter_gain"] = limiterGain;
  // The calculated gains are set equal to the applied ones.
  doc["calc_thrust_gain"] = thrustGain;
  doc["calc_limiter_gain"] = limiterGain;
  const std::string text = doc.dump();
  // Any bytes of `saved` after its JSON are not carried over. Only the zeroed trailing word is
  // written in their place.
  std::vector<uint8> bytes(4 + text.size() + 4, 0); // length, text, bypass word (off)
  const int32 newLength = static_cast<int32>(text.size());
  std::memcpy(bytes.data(), &newLength, 4);
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return bytes;
}

tresult Flush(IAudioProcessor* proc, ParamID id, ParamValue value)
{
  ParameterChanges changes;
  changes.Add(id, value, 0);
  // No buffers and zero frames, so process must accept a block that carries only parameter
  // changes. The change sits at sample offset 0.
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = 0;
  data.inputParameterChanges = &changes;
  return proc->process(&data);
}
} // namespace tqtest

// A host that calls out of order or passes nonsense gets a result code or a
// no-op, never a crash.
#include <cmath>
#include <cstring>
#include <limits>

#include "Vst3TestSupport.h"

namespace tqtest
{
namespace
{
// A fresh instance, initialized and nothing else.
struct Bare
{
  // plug is declared after app, so it is destroyed first, while the host application it was
  // initialized with still exists. plug stays null if creation fails, and the tests assert on
  // that.
  HostApplication app;
  std::unique_ptr<PluginInstance> plug;
  Bare()
  {
    std::string error;
    plug = PluginInstance::Create(OurModule().Factory(), kOurClassId, error);
    if (plug)
      plug->Initialize(&app);
  }
};

// Before setupProcessing, process must refuse with kNotInitialized for both sample sizes and leave
// the pre-filled 0.25 outputs unchanged. A later setup must then work normally.
TEST(Vst3BadInput, ProcessBeforeSetupProcessing)
{
  for (bool is64 : {false, true})
  {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    Bare b;
    ASSERT_NE(b.plug, nullptr);
    AudioBlock block(2, 2, 64, is64);
    block.FillOutputs(0.25);
    EXPECT_EQ(b.plug->Processor()->process(&block.Data(64)), kNotInitialized);
    EXPECT_EQ(block.Output(0, 0), 0.25) << "buffers untouched";
    // Setting up afterwards still works.
    EXPECT_EQ(b.plug->Setup(48000.0, 64, is64 ? kSample64 : kSample32), kResultOk);
    EXPECT_EQ(b.plug->Processor()->process(&block.Data(64)), kResultOk);
  }
}

// The instance is created straight as a processor, with no initialize and no setActive. It must
// still set up and pass a sine at unity gain, and its single reference from creation ends at
// release 0.
TEST(Vst3BadInput, ProcessWithoutInitializeOrActivation)
{
  void* obj = nullptr;
  ASSERT_EQ(OurModule().Factory()->createInstance(kOurClassId.bytes, IAudioProcessor::kIid.bytes, &obj), kResultOk);
  auto* proc = static_cast<IAudioProcessor*>(obj);
  ProcessSetup setup{kRealtime, kSample32, 128, 44100.0};
  EXPECT_EQ(proc->setupProcessing(&setup), kResultOk);
  AudioBlock block(2, 2, 128, false);
  EXPECT_TRUE(RunSine(proc, block, 2, 44100.0, {128}, [](size_t) { return 1.0; }));
  EXPECT_EQ(proc->setProcessing(0), kResultOk);
  EXPECT_EQ(proc->release(), 0u);
}

TEST(Vst3BadInput, StateStreamsThatAreShortOrEmpty)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
  ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(2.5)), kResultOk);
  const std::vector<uint8> good = s.plug->SaveState();
  // More than 8 bytes are required so that cutting off 2 or 4 bytes below still leaves a non-empty
  // stream.
  ASSERT_GT(good.size(), 8u);

  struct Case
  {
    const char* name;
    std::vector<uint8> bytes;
  };
  std::vector<uint8> hugeLength = {0xE8, 0x03, 0, 0, '{', '}'}; // claims 1000 bytes
  std::vector<uint8> negativeLength = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
  const Case cases[] = {
    {"empty", {}},
    {"two bytes", {1, 2}},
    {"length longer than the stream", hugeLength},
    {"negative length", negativeLength},
    {"bypass word cut", std::vector<uint8>(good.begin(), good.end() - 2)},
    {"bypass word missing", std::vector<uint8>(good.begin(), good.end() - 4)},
  };
  // Each malformed stream is refused, and the instance must still process afterwards with finite
  // output.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.bytes);
    EXPECT_NE(s.plug->Component()->setState(&stream), kResultOk);
    // The instance keeps working.
    AudioBlock block(2, 2, 256, false);
    ProcessData& data = block.Data(256);
    EXPECT_EQ(s.Proc()->process(&data), kResultOk);
    EXPECT_TRUE(std::isfinite(block.Output(0, 0)));
  }
  // A null stream is an invalid argument both for loading and for saving, on either side.
  EXPECT_EQ(s.plug->Component()->setState(nullptr), kInvalidArgument);
  EXPECT_EQ(s.plug->Component()->getState(nullptr), kInvalidArgument);
  EXPECT_EQ(s.Ctrl()->setComponentState(nullptr), kInvalidArgument);

  // The good state still loads afterwards.
  EXPECT_EQ(s.plug->LoadState(good), kResultOk);
  // After all the refused loads, the good state loads and brings back its trim of 2.5 dB.
  EXPECT_DOUBLE_EQ(s.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(2.5));
}

TEST(Vst3BadInput, ZeroFramesAndNullBuffers)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
  ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(3.0)), kResultOk);
  AudioBlock block(2, 2, 256, false);

  // Zero and negative frame counts touch nothing.
  block.FillOutputs(0.5);
  // The frame counts include 0, -1 and INT_MIN. Each must return ok without writing, so the
  // outputs keep the 0.5 they were filled with.
  for (int frames : {0, -1, std::numeric_limits<int>::min()})
  {
    SCOPED_TRACE(frames);
    ProcessData& data = block.Data(256);
    data.numSamples = frames;
    EXPECT_EQ(s.Proc()->process(&data), kResultOk);
    EXPECT_EQ(block.Output(1, 10), 0.5);
  }

  // An input bus without buffers (disconnected): the output is silence.
  for (int i = 0; i < 256; ++i)
    block.SetInput(0, i, 0.3);
  // Only channel 0 has input (0.3). Once the input bus has no buffers, the outputs must be written
  // as silence rather than left at their previous values.
  ProcessData& noInputBuffers = block.Data(256);
  noInputBuffers.inputs[0].channelBuffers32 = nullptr;
  EXPECT_EQ(s.Proc()->process(&noInputBuffers), kResultOk);
  EXPECT_EQ(block.Output(0, 100), 0.0);

  // No input bus at all.
  ProcessData& noInputBus = block.Data(256);
  noInputBus.numInputs = 0;
  noInputBus.inputs = nullptr;
  EXPECT_EQ(s.Proc()->process(&noInputBus), kResultOk);
  EXPECT_EQ(block.Output(1, 100), 0.0);

  // Output bus without buffers, or no output bus: nothing to write, no crash.
  ProcessData& noOutputBuffers = block.Data(256);
  noOutputBuffers.outputs[0].channelBuffers32 = nullptr;
  EXPECT_EQ(s.Proc()->process(&noOutputBuffers), kResultOk);
  ProcessData& noOutputBus = block.Data(256);
  noOutputBus.numOutputs = 0;
  noOutputBus.outputs = nullptr;
  EXPECT_EQ(s.Proc()->process(&noOutputBus), kResultOk);

  // One null channel pointer inside a bus.
  float* keep = nullptr;
  // The original channel pointer is kept so it can be put back, because the following steps reuse
  // the same block's buffers.
  ProcessData& oneNull = block.Data(256);
  keep = oneNull.inputs[0].channelBuffers32[1];
  oneNull.inputs[0].channelBuffers32[1] = nullptr;
  // Blocks until the input of this shape has come through the latency.
  for (uint32 through = 0; through < s.Proc()->getLatencySamples() + 256; through += 256)
    EXPECT_EQ(s.Proc()->process(&oneNull), kResultOk);
  // With 480 samples of latency, the loop runs while the count is below 736, which takes 3 blocks.
  // Channel 0 then comes out at 0.3 with +3 dB of trim, and the channel whose pointer was null
  // comes out silent.
  EXPECT_NEAR(block.Output(0, 5), 0.3 * DbToGain(3.0), 1e-6);
  EXPECT_EQ(block.Output(1, 5), 0.0);
  oneNull.inputs[0].channelBuffers32[1] = keep;

  // More host channels than the bus has: the extra output channel is silence.
  SpeakerArrangement mono = speaker::kMono;
  // The bus arrangement is changed only after processing and activation are switched off, and both
  // are switched back on afterwards.
  s.Proc()->setProcessing(0);
  s.plug->Component()->setActive(0);
  ASSERT_EQ(s.Proc()->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  s.plug->Component()->setActive(1);
  s.Proc()->setProcessing(1);
  // The host still passes two channels to a mono bus. After the latency has passed, the second
  // output channel is silence instead of the 0.5 filled in before each call.
  for (uint32 through = 0; through < s.Proc()->getLatencySamples() + 256; through += 256)
  {
    block.FillOutputs(0.5);
    EXPECT_EQ(s.Proc()->process(&block.Data(256)), kResultOk);
  }
  EXPECT_NEAR(block.Output(0, 5), 0.3 * DbToGain(3.0), 1e-6);
  EXPECT_EQ(block.Output(1, 5), 0.0);

  EXPECT_EQ(s.Proc()->process(nullptr), kInvalidArgument);
}

// kSample32 and kSample64 are symbolic values, not bit widths, so the literal 32 and 64 are
// refused like any other number, by both canProcessSampleSize and setup.
TEST(Vst3BadInput, SampleSizesOtherThan32And64Bit)
{
  Bare b;
  ASSERT_NE(b.plug, nullptr);
  for (int32 size : {-1, 2, 3, 64, 32})
  {
    SCOPED_TRACE(size);
    EXPECT_EQ(b.plug->Processor()->canProcessSampleSize(size), kResultFalse);
    EXPECT_EQ(b.plug->Setup(48000.0, 256, size), kInvalidArgument);
  }
  EXPECT_EQ(b.plug->Processor()->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(b.plug->Processor()->canProcessSampleSize(kSample64), kResultTrue);
  ASSERT_EQ(b.plug->Setup(48000.0, 256, kSample32), kResultOk);
  AudioBlock block(2, 2, 256, false);
  block.FillOutputs(0.5);
  ProcessData& data = block.Data(256);
  // Once setup has succeeded, a bad symbolic size in the ProcessData itself is also refused, and
  // the buffers are left untouched.
  data.symbolicSampleSize = 2;
  EXPECT_EQ(b.plug->Processor()->process(&data), kInvalidArgument);
  EXPECT_EQ(block.Output(0, 0), 0.5);
}

TEST(Vst3BadInput, SetupValuesOutOfRange)
{
  Bare b;
  ASSERT_NE(b.plug, nullptr);
  struct Case
  {
    const char* name;
    double rate;
    int32 maxBlock;
  };
  const Case cases[] = {
    {"zero rate", 0.0, 256},       {"negative rate", -48000.0, 256},
    {"NaN rate", std::nan(""), 256}, {"infinite rate", std::numeric_limits<double>::infinity(), 256},
    {"zero block", 48000.0, 0},    {"negative block", 48000.0, -5},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.plug->Setup(c.rate, c.maxBlock, kSample32), kInvalidArgument);
  }
  EXPECT_EQ(b.plug->Processor()->setupProcessing(nullptr), kInvalidArgument);

  // While active, setup is refused: the audio thread uses the buffers it sizes.
  ASSERT_EQ(b.plug->Setup(48000.0, 256, kSample32), kResultOk);
  ASSERT_EQ(b.plug->Component()->setActive(1), kResultOk);
  // Setup is refused with kResultFalse while the instance is active. The same values are accepted
  // once it is deactivated.
  EXPECT_EQ(b.plug->Setup(96000.0, 4096, kSample32), kResultFalse);
  ASSERT_EQ(b.plug->Component()->setActive(0), kResultOk);
  EXPECT_EQ(b.plug->Setup(96000.0, 4096, kSample32), kResultOk);
}

TEST(Vst3BadInput, UnknownParameterIdsAndOddValues)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
  // Unknown ids passed through process are ignored with kResultOk. On the controller they are
  // invalid arguments and read back as 0.
  const ParamID unknown[] = {4, 99, 65535, 65537, 0x7FFFFFFF, kNoParamId};
  for (ParamID id : unknown)
  {
    SCOPED_TRACE(id);
    EXPECT_EQ(Flush(s.Proc(), id, 1.0), kResultOk);
    EXPECT_EQ(s.Ctrl()->setParamNormalized(id, 0.5), kInvalidArgument);
    EXPECT_EQ(s.Ctrl()->getParamNormalized(id), 0.0);
    String128 text = {};
    EXPECT_EQ(s.Ctrl()->getParamStringByValue(id, 0.5, text), kInvalidArgument);
    ParamValue v = 0.0;
    vst3::CopyUtf8ToUtf16("1.0", text, 128);
    EXPECT_EQ(s.Ctrl()->getParamValueByString(id, text, &v), kInvalidArgument);
  }
  // The known parameters kept their defaults.
  EXPECT_DOUBLE_EQ(s.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(0.0));
  EXPECT_EQ(s.Ctrl()->getParamNormalized(kHostBypassId), 0.0);

  ParameterInfo info{};
  for (int32 index : {-1, 5, 1000})
  {
    SCOPED_TRACE(index);
    EXPECT_EQ(s.Ctrl()->getParameterInfo(index, &info), kInvalidArgument);
  }
  EXPECT_EQ(s.Ctrl()->getParameterInfo(0, nullptr), kInvalidArgument);

  // Values outside 0..1 and non-numbers are clamped or take the default.
  struct ValueCase
  {
    double value;
    double expectedTrimDb;
  };
  // Out-of-range values clamp to the trim's ends, ±6 dB, and infinity clamps to +6. NaN takes the
  // 0 dB default. Each value is applied by process and checked on one 256-sample block.
  const ValueCase values[] = {{2.0, 6.0}, {-1.0, -6.0}, {std::nan(""), 0.0}, {std::numeric_limits<double>::infinity(), 6.0}};
  AudioBlock block(2, 2, 256, false);
  for (const auto& c : values)
  {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Flush(s.Proc(), kTrimId, c.value), kResultOk);
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 48000.0, {256}, [&](size_t) { return DbToGain(c.expectedTrimDb); }));
  }

  // Unparsable text is refused; null pointers are invalid.
  String128 junk = {};
  vst3::CopyUtf8ToUtf16("loud", junk, 128);
  ParamValue v = -1.0;
  // Text that does not parse is kResultFalse, not an invalid argument. Null pointers are invalid
  // arguments.
  EXPECT_EQ(s.Ctrl()->getParamValueByString(kTrimId, junk, &v), kResultFalse);
  EXPECT_EQ(s.Ctrl()->getParamValueByString(kTrimId, nullptr, &v), kInvalidArgument);
  EXPECT_EQ(s.Ctrl()->getParamValueByString(kTrimId, junk, nullptr), kInvalidArgument);
  EXPECT_EQ(s.Ctrl()->getParamStringByValue(kTrimId, 0.5, nullptr), kInvalidArgument);
}

TEST(Vst3BadInput, BusesAndArrangementsOutOfRange)
{
  Bare b;
  ASSERT_NE(b.plug, nullptr);
  IComponent* c = b.plug->Component();
  IAudioProcessor* p = b.plug->Processor();
  EXPECT_EQ(c->getBusCount(kAudio, kInput), 1);
  EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
  // An unknown media type, 7, and an unknown direction, 5, report zero buses instead of an error.
  EXPECT_EQ(c->getBusCount(7, kInput), 0);
  EXPECT_EQ(c->getBusCount(kAudio, 5), 0);

  BusInfo info{};
  EXPECT_EQ(c->getBusInfo(kAudio, kInput, 1, &info), kInvalidArgument);
  EXPECT_EQ(c->getBusInfo(kAudio, kInput, -1, &info), kInvalidArgument);
  EXPECT_EQ(c->getBusInfo(kEvent, kInput, 0, &info), kInvalidArgument);
  EXPECT_EQ(c->getBusInfo(kAudio, kInput, 0, nullptr), kInvalidArgument);
  ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, &info), kResultOk);
  EXPECT_EQ(info.channelCount, 2) << "stereo until told otherwise";
  EXPECT_EQ(info.busType, kMain);
  EXPECT_EQ(c->activateBus(kAudio, kOutput, 3, 1), kInvalidArgument);

  struct Case
  {
    const char* name;
    SpeakerArrangement in, out;
    tresult expected;
    int channelsAfter;
  };
  // A refused arrangement keeps the previous channel count: after "mono", the refused
  // mono-to-stereo, 5.1 and empty cases all leave 1 channel. Stereo then gives 2, and left only
  // gives 1 again.
  const Case cases[] = {
    {"mono", speaker::kMono, speaker::kMono, kResultTrue, 1},
    {"mono to stereo", speaker::kMono, speaker::kStereo, kResultFalse, 1},
    {"5.1", 0x3F, 0x3F, kResultFalse, 1},
    {"empty", 0, 0, kResultFalse, 1},
    {"stereo", speaker::kStereo, speaker::kStereo, kResultTrue, 2},
    {"left only", speaker::kSpeakerL, speaker::kSpeakerL, kResultTrue, 1},
  };
  for (const auto& k : cases)
  {
    SCOPED_TRACE(k.name);
    SpeakerArrangement in = k.in, out = k.out;
    EXPECT_EQ(p->setBusArrangements(&in, 1, &out, 1), k.expected);
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, &info), kResultOk);
    EXPECT_EQ(info.channelCount, k.channelsAfter);
  }
  SpeakerArrangement arr = speaker::kStereo;
  // Two input buses and a null input array are both refused with kResultFalse.
  EXPECT_EQ(p->setBusArrangements(&arr, 2, &arr, 1), kResultFalse);
  EXPECT_EQ(p->setBusArrangements(nullptr, 1, &arr, 1), kResultFalse);
  EXPECT_EQ(p->getBusArrangement(kOutput, 1, &arr), kInvalidArgument);
  EXPECT_EQ(p->getBusArrangement(kOutput, 0, nullptr), kInvalidArgument);
  // The pointer is set to 0x1 beforehand, so the check proves that a failed queryInterface writes
  // nullptr.
  void* nothing = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(c->queryInterface(IPluginFactory::kIid.bytes, &nothing), kNoInterface);
  EXPECT_EQ(nothing, nullptr);
  EXPECT_EQ(c->queryInterface(IComponent::kIid.bytes, nullptr), kInvalidArgument);
  // Only the editor has a view, and asking for it starts nothing.
  EXPECT_EQ(b.plug->Controller()->createView(nullptr), nullptr);
  // Only the "editor" name creates a view. A null name or an unknown one returns null.
  EXPECT_EQ(b.plug->Controller()->createView("no-such-view"), nullptr);
  IPlugView* view = b.plug->Controller()->createView("editor");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kInvalidArgument);
  // No frame, so no run loop: attaching is refused rather than half done.
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), "X11EmbedWindowID"), kResultFalse);
  // The view was never attached, so removing it is refused. Its release returning 0 shows the view
  // held only the reference it was created with.
  EXPECT_EQ(view->removed(), kResultFalse);
  EXPECT_EQ(view->release(), 0u);
}
} // namespace
} // namespace tqtest

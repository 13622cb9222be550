// What Ardour 7.3 does to a single-object plug-in, replayed: initialize and
// terminate twice, state written at stream position 48 and read back from a
// window onto the chunk, setState while the audio thread processes, and
// parameter conversion on the audio thread.
#include <atomic>
#include <cstring>
#include <thread>

#include "Vst3TestSupport.h"

namespace tqtest
{
namespace
{
// One object serves as component, controller and processor, and both sides are initialized with
// the same host. The release counts on the way down check that each queryInterface reference is
// returned and that no host object is still held.
TEST(Vst3Ardour, InitializeAndTerminateTwiceAndEveryReferenceBalanced)
{
  HostApplication app{"Ardour"};
  ComponentHandler handler;
  void* obj = nullptr;
  ASSERT_EQ(OurModule().Factory()->createInstance(kOurClassId.bytes, IComponent::kIid.bytes, &obj), kResultOk);
  auto* component = static_cast<IComponent*>(obj);
  ASSERT_EQ(component->initialize(&app), kResultOk);
  IEditController* controller = nullptr;
  // queryInterface adds a reference, so after this and the processor query the object holds three.
  // That is why the processor's release below returns 2, the controller's 1 and the component's 0.
  ASSERT_EQ(component->queryInterface(IEditController::kIid.bytes, reinterpret_cast<void**>(&controller)), kResultOk);
  EXPECT_EQ(controller->initialize(&app), kResultOk) << "the controller side of the same object";
  ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
  IAudioProcessor* processor = nullptr;
  ASSERT_EQ(component->queryInterface(IAudioProcessor::kIid.bytes, reinterpret_cast<void**>(&processor)), kResultOk);
  IConnectionPoint* point = nullptr;
  // The component reports no connection point and no separate controller class, so the host has no
  // second object to create or connect.
  EXPECT_EQ(component->queryInterface(IConnectionPoint::kIid.bytes, reinterpret_cast<void**>(&point)), kNoInterface);
  EXPECT_EQ(point, nullptr);
  char controllerCid[16];
  EXPECT_EQ(component->getControllerClassId(controllerCid), kNotImplemented);

  // It still works after the second initialize.
  SpeakerArrangement stereo = speaker::kStereo;
  EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  ProcessSetup setup{kRealtime, kSample32, 1024, 48000.0};
  ASSERT_EQ(processor->setupProcessing(&setup), kResultOk);
  component->activateBus(kAudio, kInput, 0, 1);
  component->activateBus(kAudio, kOutput, 0, 1);
  ASSERT_EQ(component->setActive(1), kResultOk);
  ASSERT_EQ(processor->setProcessing(1), kResultOk);
  EXPECT_EQ(processor->getLatencySamples(), 480u) << "the look-ahead, 10 ms at 48 kHz";
  AudioBlock block(2, 2, 1024, false);
  // The blocks are shorter than the 1024 set up and uneven. The lambda gives the expected gain at
  // each sample, unity at the default trim.
  EXPECT_TRUE(RunSine(processor, block, 2, 48000.0, {1024, 752, 272}, [](size_t) { return 1.0; }));

  // Teardown in Ardour's order; every count is checked on the way down.
  EXPECT_EQ(processor->setProcessing(0), kResultOk);
  EXPECT_EQ(component->setActive(0), kResultOk);
  EXPECT_EQ(processor->release(), 2u);
  EXPECT_EQ(controller->setComponentHandler(nullptr), kResultOk);
  // After the handler is cleared, the plug-in must hold none of its references. Below, the host
  // application must likewise hold none after terminate.
  EXPECT_EQ(handler.OutstandingRefs(), 0);
  EXPECT_EQ(controller->terminate(), kResultOk);
  EXPECT_EQ(controller->release(), 1u);
  EXPECT_EQ(component->terminate(), kResultOk);
  EXPECT_EQ(component->release(), 0u);
  EXPECT_EQ(app.OutstandingRefs(), 0);
}

TEST(Vst3Ardour, StateWrittenAtPosition48AndReadFromAWindow)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 1024, false));
  // Flush sets the trim to -1.5 dB through a process call, so the state saved afterwards holds a
  // value that differs from the default.
  ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(-1.5)), kResultOk);
  const std::vector<uint8> plain = s.plug->SaveState();
  ASSERT_FALSE(plain.empty());

  // Ardour writes its own 48-byte header first, then the component's and the
  // controller's state one after the other on the same stream.
  MemoryStream stream;
  // 48 filler bytes take the place of the host's header, so the component starts writing at stream
  // position 48 and must not seek back to 0.
  std::vector<uint8> header(48, 'V');
  int32 written = 0;
  ASSERT_EQ(stream.write(header.data(), 48, &written), kResultOk);
  ASSERT_EQ(s.plug->Component()->getState(&stream), kResultOk);
  const int64 componentEnd = stream.Position();
  ASSERT_EQ(s.Ctrl()->getState(&stream), kResultOk);
  const auto& bytes = stream.Bytes();
  // The component writes exactly the bytes that SaveState returns, no more, directly after the
  // header. Whatever follows componentEnd is the controller's chunk.
  ASSERT_EQ(static_cast<size_t>(componentEnd), 48 + plain.size());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << "the host's header is left alone";
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), bytes.begin() + 48));
  const std::vector<uint8> compChunk(bytes.begin() + 48, bytes.begin() + componentEnd);
  const std::vector<uint8> contChunk(bytes.begin() + componentEnd, bytes.end());

  // Load as Ardour does on an active instance: windows starting at 0.
  Session t;
  ASSERT_TRUE(t.Start(2, 48000.0, 1024, false));
  // The chunk stream starts at 0, so loading must work from the stream's current position whatever
  // offset the state had when it was written.
  MemoryStream comp(compChunk);
  EXPECT_EQ(t.plug->Component()->setState(&comp), kResultOk);
  // A second stream over the same bytes is needed because setState has already read the first one
  // to its end.
  MemoryStream compAgain(compChunk);
  EXPECT_EQ(t.Ctrl()->setComponentState(&compAgain), kResultOk);
  MemoryStream cont(contChunk);
  EXPECT_EQ(t.Ctrl()->setState(&cont), kResultOk);
  EXPECT_DOUBLE_EQ(t.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(-1.5));

  // An older session's empty controller chunk: refused, nothing changes.
  MemoryStream empty;
  EXPECT_NE(t.Ctrl()->setState(&empty), kResultOk);
  EXPECT_DOUBLE_EQ(t.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(-1.5));

  // A stream that is not a window: the state starts at 48 within it.
  Session u;
  ASSERT_TRUE(u.Start(2, 48000.0, 1024, false));
  // This stream holds the header and the component state and is positioned at 48. setState must
  // begin reading there rather than at the start of the stream.
  MemoryStream whole(std::vector<uint8>(bytes.begin(), bytes.begin() + componentEnd));
  int64 at = 0;
  ASSERT_EQ(whole.seek(48, kIBSeekSet, &at), kResultOk);
  EXPECT_EQ(u.plug->Component()->setState(&whole), kResultOk);
  // Loading the component state also moves the controller's view of the trim, because both are the
  // same object. The processed audio must carry the -1.5 dB gain as well.
  EXPECT_DOUBLE_EQ(u.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(-1.5));
  AudioBlock block(2, 2, 1024, false);
  EXPECT_TRUE(RunSine(u.Proc(), block, 2, 48000.0, {1024}, [](size_t) { return DbToGain(-1.5); }));
}

// 200 setState and getState calls run on this thread while another thread keeps processing
// 256-sample blocks. Every output must stay finite and within ±1, and the trim must end as the
// state says.
TEST(Vst3Ardour, SetStateWhileTheAudioThreadProcesses)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
  ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(4.0)), kResultOk);
  const std::vector<uint8> state = s.plug->SaveState();

  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    AudioBlock block(2, 2, 256, false);
    long t = 0;
    while (!stop.load())
    {
      for (int ch = 0; ch < 2; ++ch)
      {
        for (int i = 0; i < 256; ++i)
          block.SetInput(ch, i, Sine(t + i, 48000.0));
      }
      if (s.Proc()->process(&block.Data(256)) != kResultOk)
        finite = false;
      for (int i = 0; i < 256; ++i)
      {
        // Only channel 0 is checked. A non-ok result from process also clears the flag, so one
        // atomic reports both kinds of failure.
        if (!std::isfinite(block.Output(0, i)) || std::fabs(block.Output(0, i)) > 1.0)
          finite = false;
      }
      t += 256;
      blocks.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i)
  {
    MemoryStream stream(state);
    EXPECT_EQ(s.plug->Component()->setState(&stream), kResultOk);
    MemoryStream out;
    EXPECT_EQ(s.plug->Component()->getState(&out), kResultOk);
  }
  // The audio thread must have run at least 50 blocks before it is stopped, even if the state loop
  // finished first.
  while (blocks.load() < 50)
    std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_TRUE(finite.load());
  EXPECT_DOUBLE_EQ(s.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(4.0));
}

// The audio thread converts plain values to normalized ones for each block while the GUI thread
// reads and writes parameters. The conversion must stay exact, and the trim queued on the audio
// thread must end up in the controller's view.
TEST(Vst3Ardour, ParameterConversionOnTheAudioThread)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    AudioBlock block(2, 2, 256, false);
    ParameterChanges changes;
    while (!stop.load())
    {
      // Ardour converts the values it queued, then processes them.
      const ParamValue trim = s.Ctrl()->plainParamToNormalized(kTrimId, 3.0);
      const ParamValue target = s.Ctrl()->plainParamToNormalized(kTargetId, -23.0);
      // The expected values are linear maps: trim (3+6)/12 = 0.75 over ±6 dB, and target
      // (-23+30)/25 = 7/25 over -30..-5 LUFS.
      if (std::fabs(trim - 0.75) > 1e-12 || std::fabs(target - 7.0 / 25.0) > 1e-12)
        wrong.fetch_add(1);
      changes.Clear();
      changes.Add(kTrimId, trim, 0);
      s.Proc()->process(&block.Data(256, &changes));
      blocks.fetch_add(1);
    }
  });
  // Meanwhile the GUI thread reads and writes the controller's view.
  for (int i = 0; i < 500; ++i)
  {
    s.Ctrl()->getParamNormalized(kTrimId);
    s.plug->ParamValueText(kTrimId, 0.25);
    // The GUI thread sets the ceiling to values from 0.0 to 0.9 at the same time, so the
    // conversions on the audio thread run against concurrent writes.
    s.Ctrl()->setParamNormalized(kCeilingId, (i % 10) / 10.0);
  }
  while (blocks.load() < 50)
    std::this_thread::yield();
  stop = true;
  audio.join();
  EXPECT_EQ(wrong.load(), 0);
  // The trim was only ever sent through process on the audio thread, so a final 0.75 shows that
  // those changes reach the controller.
  EXPECT_DOUBLE_EQ(s.Ctrl()->getParamNormalized(kTrimId), 0.75);
}

TEST(Vst3Ardour, MonoInstancesWithNonInPlaceBuffers)
{
  // A mono plug-in on a stereo track: two instances, one channel each.
  Session left, right;
  // Each mono instance keeps its own state. The -2 dB trim on the right instance must not change
  // the unity gain on the left.
  ASSERT_TRUE(left.Start(1, 48000.0, 1024, false));
  ASSERT_TRUE(right.Start(1, 48000.0, 1024, false));
  ASSERT_EQ(Flush(right.Proc(), kTrimId, TrimNormalized(-2.0)), kResultOk);
  AudioBlock a(1, 1, 1024, false), b(1, 1, 1024, false);
  EXPECT_TRUE(RunSine(left.Proc(), a, 1, 48000.0, {1024, 752}, [](size_t) { return 1.0; }));
  EXPECT_TRUE(RunSine(right.Proc(), b, 1, 48000.0, {1024, 752}, [](size_t) { return DbToGain(-2.0); }));
}
} // namespace
} // namespace tqtest

// The plug-in's audio thread neither allocates, writes nor locks while in
// process: from the very first block after set-up, through target changes
// (whose log line is queued, with logging on), through recording, and while the
// editor's idle tick reads the meters from another thread. Blocks are paced at
// the real rate, so the meter feed and the log queue are emptied as in a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugin/IPlugLogger.h"
#include "platform/plugin/TempFolder.h"
#include "platform/webview/HeadlessWebView.h"
#include "support/AllocationCounter.h"
#include "support/PluginTestAccess.h"
#include "vst3host/Host.h"

namespace
{
using namespace vst3;

constexpr int kBlock = 64;

// What the audio thread did inside process, over a run and in its first block.
struct AudioThreadRecord
{
  size_t allocations = 0;
  alloc_count::Calls calls;
  size_t firstBlockAllocations = 0;
  alloc_count::Calls firstBlockCalls;
  int blocks = 0;
};

std::string Describe(const AudioThreadRecord& r)
{
  return std::to_string(r.allocations) + " allocations, " + std::to_string(r.calls.writes) + " writes, " +
         std::to_string(r.calls.locks) + " locks (" + std::to_string(r.calls.contendedLocks) +
         " held elsewhere) over " + std::to_string(r.blocks) + " blocks; first block: " +
         std::to_string(r.firstBlockAllocations) + " allocations, " + std::to_string(r.firstBlockCalls.writes) +
         " writes, " + std::to_string(r.firstBlockCalls.locks) + " locks";
}

// Runs `seconds` of a 0.5 sine through `proc` on a thread of its own, one block
// per block period, with a target-loudness change every 25 blocks and the two
// bypass switches moving.
// `midway` runs on the test's thread halfway through, between two blocks.
template <typename Midway>
AudioThreadRecord RunAudioThread(IAudioProcessor* proc, double rate, double seconds, Midway&& midway)
{
  AudioThreadRecord record;
  const int blocks = static_cast<int>(seconds * rate / kBlock);
  const int bypassPeriod = std::max(10, static_cast<int>(0.25 * rate / kBlock));
  std::atomic<int> done{0};
  std::thread audio([&] {
    tqhost::AudioBlock block(2, 2, kBlock, false);
    tqhost::ParameterChanges changes;
    const auto period = std::chrono::duration<double>(kBlock / rate);
    auto next = std::chrono::steady_clock::now();
    long frame = 0;
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < kBlock; ++i, ++frame)
      {
        const double x = 0.5 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(frame) / rate);
        block.SetInput(0, i, x);
        block.SetInput(1, i, x);
      }
      changes.Clear();
      if (b % 25 == 0)
        changes.Add(kParamTargetLoudness, (b / 25 % 10) / 10.0, 0);
      // Both bypass switches, overlapping, in each quarter second: the crossfades
      // and the hand-over at the end of a bypass run here too, and the output
      // is processed (and metered) for 60 % of the time.
      const int phase = b % bypassPeriod;
      if (phase == bypassPeriod / 10 || phase == 3 * bypassPeriod / 10)
        changes.Add(kParamBypass, phase == bypassPeriod / 10 ? 1.0 : 0.0, 0);
      if (phase == 2 * bypassPeriod / 10 || phase == 4 * bypassPeriod / 10)
        changes.Add(iplug::IPlugVST3::kBypassParamId, phase == 2 * bypassPeriod / 10 ? 1.0 : 0.0, 0);
      ProcessData& data = block.Data(kBlock, &changes);
      alloc_count::Begin();
      proc->process(&data);
      const size_t allocations = alloc_count::End();
      const alloc_count::Calls calls = alloc_count::LastWindowCalls();
      if (b == 0)
      {
        record.firstBlockAllocations = allocations;
        record.firstBlockCalls = calls;
      }
      record.allocations += allocations;
      record.calls.writes += calls.writes;
      record.calls.locks += calls.locks;
      record.calls.contendedLocks += calls.contendedLocks;
      ++record.blocks;
      done.store(b + 1);
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  });
  while (done.load() < blocks / 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  midway();
  audio.join();
  return record;
}

void ExpectClean(const AudioThreadRecord& r)
{
  EXPECT_EQ(r.allocations, 0u) << Describe(r);
  if (alloc_count::CountsCalls())
  {
    EXPECT_EQ(r.calls.writes, 0u) << Describe(r);
    EXPECT_EQ(r.calls.locks, 0u) << Describe(r);
  }
}

TEST(RealtimeAudioThread, ProcessNeitherAllocatesWritesNorLocksWithTheEditorReadingMeters)
{
  for (double rate : {48000.0, 192000.0})
  {
    SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz, " + std::to_string(kBlock) + "-frame blocks");
    TempFolder temp;
    ScopedXdgDataHome xdg(temp.Path());
    // Logging on, into a sink that counts the target's lines.
    std::atomic<int> targetLines{0};
    iplug::SetLogSink([&](std::string_view line) {
      if (line.find("OnParamChange kParamTargetLoudness") != std::string_view::npos)
        ++targetLines;
    });
    struct SinkReset
    {
      ~SinkReset() { iplug::SetLogSink({}); }
    } sinkReset;
    std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
    TavrinQuorvaneTestAccess access(*plug);
    IAudioProcessor* proc = plug.get();
    ProcessSetup setup{kRealtime, kSample32, kBlock, rate};
    ASSERT_EQ(proc->setupProcessing(&setup), kResultOk);
    static_cast<IComponent*>(plug.get())->setActive(1);
    ASSERT_EQ(proc->setProcessing(1), kResultOk);
    ASSERT_EQ(plug->GetAnalysisState(), kAnalysisRecording);

    iplug::HeadlessWebView view;
    plug->OpenWebView(view);
    view.PostMessageFromPage(R"({"msg":"JSREADY"})");
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread editor([&] {
      while (!stop.load())
      {
        plug->OnIdle();
        view.TakeScripts();
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });

    // Halfway, the analysis's gains are applied, so the second half runs the
    // whole chain as well as the pass-through.
    const AudioThreadRecord record = RunAudioThread(proc, rate, 1.0, [&] {
      access.ThrustGain() = 1.5;
      access.LimiterGain() = 2.0;
      access.IsProcessing() = true;
    });
    stop = true;
    editor.join();
    plug->CloseWebView();

    ExpectClean(record);
    EXPECT_GT(ticks.load(), 50) << "the editor read the meters while the audio ran";
    EXPECT_GT(plug->GetRecordPos(), 0) << "the tone was recorded";
    EXPECT_GT(access.FeedAndReadMeters().integrated, -20.0) << "the meters measured the tone";
    iplug::FlushQueuedLogLines();
    EXPECT_GT(targetLines.load(), 0) << "queued log lines reach the log";
    proc->setProcessing(0);
    static_cast<IComponent*>(plug.get())->setActive(0);
    plug.reset();
  }
}

// A host may change the bus layout between two runs without a new set-up
// (setBusArrangements only needs the component inactive): the layout is
// prepared on the host's thread, and the first block in it is like any other.
TEST(RealtimeAudioThread, BusChangeWithoutASetUpLeavesTheFirstBlockClean)
{
  constexpr double kRate = 48000.0;
  TempFolder temp;
  ScopedXdgDataHome xdg(temp.Path());
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  TavrinQuorvaneTestAccess access(*plug);
  IAudioProcessor* proc = plug.get();
  IComponent* component = plug.get();
  SpeakerArrangement stereo = speaker::kStereo;
  SpeakerArrangement mono = speaker::kMono;
  ASSERT_EQ(proc->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
  ASSERT_EQ(proc->setupProcessing(&setup), kResultOk);
  ASSERT_EQ(component->setActive(1), kResultOk);
  ASSERT_EQ(proc->setProcessing(1), kResultOk);
  {
    tqhost::AudioBlock block(2, 2, kBlock, false);
    for (int b = 0; b < 20; ++b)
      ASSERT_EQ(proc->process(&block.Data(kBlock)), kResultOk);
  }

  ASSERT_EQ(proc->setProcessing(0), kResultOk);
  ASSERT_EQ(component->setActive(0), kResultOk);
  ASSERT_EQ(proc->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
  ASSERT_EQ(component->setActive(1), kResultOk);
  ASSERT_EQ(proc->setProcessing(1), kResultOk);
  EXPECT_EQ(access.NumChans().load(), 1) << "the mono layout was prepared before processing";
  EXPECT_EQ(access.Feed().Channels(), 1);

  // The editor reads the meters meanwhile, so a lock the audio thread took
  // would be one another thread holds.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load())
      access.FeedAndReadMeters();
  });
  tqhost::AudioBlock block(1, 1, kBlock, false);
  const int latency = plug->GetLatency();
  std::vector<double> input, output;
  for (int b = 0; b < 20; ++b)
  {
    for (int i = 0; i < kBlock; ++i)
    {
      input.push_back(0.5 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(input.size()) / kRate));
      block.SetInput(0, i, input.back());
    }
    ProcessData& data = block.Data(kBlock);
    alloc_count::Begin();
    const tresult result = proc->process(&data);
    const size_t allocations = alloc_count::End();
    const alloc_count::Calls calls = alloc_count::LastWindowCalls();
    ASSERT_EQ(result, kResultOk);
    const std::string which = "block " + std::to_string(b) + " after the change";
    EXPECT_EQ(allocations, 0u) << which;
    if (alloc_count::CountsCalls())
    {
      EXPECT_EQ(calls.writes, 0u) << which;
      EXPECT_EQ(calls.locks, 0u) << which;
      EXPECT_EQ(calls.contendedLocks, 0u) << which;
    }
    for (int i = 0; i < kBlock; ++i)
      output.push_back(block.Output(0, i));
  }
  stop = true;
  reader.join();
  // Processing is off: the mono input comes out the look-ahead later, whole.
  ASSERT_GT(latency, 0);
  for (size_t i = 0; i < output.size(); ++i)
  {
    const double expected = i < static_cast<size_t>(latency) ? 0.0 : static_cast<float>(input[i - latency]);
    ASSERT_EQ(output[i], expected) << "frame " << i;
  }
  proc->setProcessing(0);
  component->setActive(0);
}

// The same promise kept by the bundle a host loads: its calls of write, malloc
// and pthread_mutex_lock reach this program's replacements (the program exports
// them). The test runs with TAVRINQUORVANE_LOG=1, so the bundle logs to
// standard output, never from the audio thread.
TEST(RealtimeAudioThread, TheBundleFromItsFirstBlock)
{
  ASSERT_STREQ(std::getenv("TAVRINQUORVANE_LOG"), "1") << "the test is run with logging asked for";
  std::string error;
  auto module = tqhost::Module::Load(TQ_VST3_BUNDLE, error);
  ASSERT_NE(module, nullptr) << error;
  const auto classes = module->Classes();
  ASSERT_EQ(classes.size(), 1u);
  tqhost::HostApplication app;
  for (double rate : {48000.0, 192000.0})
  {
    SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz");
    auto plug = tqhost::PluginInstance::Create(module->Factory(), classes[0].cid, error);
    ASSERT_NE(plug, nullptr) << error;
    ASSERT_EQ(plug->Initialize(&app), kResultOk);
    ASSERT_EQ(plug->Setup(rate, kBlock, kSample32), kResultOk);
    plug->Component()->setActive(1);
    plug->Processor()->setProcessing(1);
    const AudioThreadRecord record = RunAudioThread(plug->Processor(), rate, 0.5, [] {});
    ExpectClean(record);
    plug->Processor()->setProcessing(0);
    plug->Component()->setActive(0);
    plug->Terminate();
  }
}
} // namespace

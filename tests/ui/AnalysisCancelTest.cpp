// An analysis in progress and what the user or the host does meanwhile: a new
// recording (the page's RESET), a cancel, a host's restore, a user preset load
// and a new analysis each cancel the run, whose results are then dropped; what
// came last stays. The analysis is held at a known point by its clock.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "common/Programme.h"
#include "ui/AnalysisHold.h"
#include "support/LogCapture.h"
#include "ui/UiTestSupport.h"

namespace
{
constexpr double kRate = 24000.0;
constexpr int kBlock = 512;

// Plays the programme from its start through the plug-in, as the host's audio
// thread would, with an idle tick every other block; returns the frames played.
void Play(TavrinQuorvane& plug, const Programme& input, size_t frames)
{
  Block block(2, kBlock);
  for (size_t start = 0, b = 0; start < frames; start += kBlock, ++b)
  {
    for (size_t i = 0; i < kBlock; ++i)
    {
      const size_t k = (start + i) % input.left.size();
      block.in[0][i] = input.left[k];
      block.in[1][i] = input.right[k];
    }
    plug.ProcessBlock(block.In(), block.Out(), kBlock);
    if (b % 2 == 1)
      plug.OnIdle();
  }
}

void SetTarget(TavrinQuorvane& plug, double lufs)
{
  plug.GetParam(kParamTargetLoudness)->Set(lufs);
  plug.OnParamChange(kParamTargetLoudness, iplug::kHost, 0);
}

// The saved document, as a host would store it now.
nlohmann::json SavedDocument(const TavrinQuorvane& plug)
{
  iplug::IByteChunk chunk;
  EXPECT_TRUE(plug.SerializeState(chunk));
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + sizeof(int32_t);
  return nlohmann::json::parse(text, text + chunk.Size() - sizeof(int32_t));
}

struct Gains
{
  double thrust, limiter;
};

// What a run of its own finds for this recording and target, on a fresh instance.
Gains ReferenceGains(const std::array<std::vector<double>, 2>& recording, double targetLufs)
{
  auto plug = MakePreparedPlug(kRate, kBlock, 2);
  TavrinQuorvaneTestAccess access(*plug);
  SetTarget(*plug, targetLufs);
  access.RecordBuffers() = recording;
  access.RecordPos() = static_cast<int>(recording[0].size());
  access.AnalysisState() = kAnalysisRunning;
  access.AnalysisClock() = [] { return std::chrono::steady_clock::time_point{}; };
  access.RunAnalysis();
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
  return {access.CalcThrustGain().load(), access.CalcLimiterGain().load()};
}
} // namespace

TEST_F(EditorTest, AnActionDuringTheAnalysisDropsItsResultAndStands)
{
  enum class Action
  {
    Restart,     // the page's RESET: command 1 while analysing
    Cancel,      // command 0
    HostRestore, // the host's setState
    UserPreset,  // a user preset load, through the .fxp program file
    Reanalyse,   // cancel, a new target, then a new analysis of the kept recording
  };
  const struct
  {
    const char* name;
    Action action;
  } cases[] = {{"restart", Action::Restart},
               {"cancel", Action::Cancel},
               {"host restore", Action::HostRestore},
               {"user preset load", Action::UserPreset},
               {"reanalyse", Action::Reanalyse}};

  // What the host or the preset brings back: idle, with learned gains 2 and 1.5.
  nlohmann::json learned;
  iplug::IByteChunk learnedChunk;
  {
    auto donor = MakePreparedPlug(kRate, kBlock, 2);
    TavrinQuorvaneTestAccess donorAccess(*donor);
    donorAccess.ThrustGain() = 2.0;
    donorAccess.LimiterGain() = 1.5;
    donorAccess.CalcThrustGain() = 2.0;
    donorAccess.CalcLimiterGain() = 1.5;
    donorAccess.CalcReleaseTime() = 250.0;
    donorAccess.IsProcessing() = true;
    donorAccess.AnalysisState() = kAnalysisIdle;
    ASSERT_TRUE(donor->SerializeState(learnedChunk));
    ASSERT_TRUE(donor->SaveUserPreset("Learned"));
    learned = SavedDocument(*donor);
  }

  const Programme first = MakeProgramme(kRate, 11.0, -30.0, true, 7);
  const Programme second = MakeProgramme(kRate, 11.0, -16.0, true, 11);
  // One case; a failed assertion ends that case only.
  const auto runCase = [&](Action action) {
    MakePlugin(kRate, kBlock, 2);
    OpenEditor();
    const auto hold = AnalysisHold::Install(*access);
    ReleaseOnExit releaseOnExit{hold};
    const int length = plug->GetRecordLength();
    ASSERT_EQ(length, static_cast<int>(kRate) * 10);

    // A full recording, then the analysis on its thread, held after its release
    // time is out (the live limiters already use it).
    Play(*plug, first, static_cast<size_t>(length) + 4 * kBlock);
    ASSERT_EQ(plug->GetAnalysisState(), kAnalysisTargetSelection);
    const std::array<std::vector<double>, 2> firstRecording = access->RecordBuffers();
    nlohmann::json before = SavedDocument(*plug);
    Command(kMsgTagAnalysis, "1");
    plug->OnIdle();
    hold->WaitUntilHeld();
    ASSERT_EQ(plug->GetAnalysisState(), kAnalysisRunning);
    ASSERT_NE(access->CalcReleaseTime().load(), before["calc_release_time"].get<double>())
      << "the run has published its release time";

    nlohmann::json expected = before;
    switch (action)
    {
      case Action::Restart:
        Command(kMsgTagAnalysis, "1");
        expected["custom_state"] = static_cast<int>(kAnalysisRecording);
        break;
      case Action::Cancel:
        Command(kMsgTagAnalysis, "0");
        expected["custom_state"] = static_cast<int>(kAnalysisIdle);
        break;
      case Action::HostRestore:
        ASSERT_GT(plug->UnserializeState(learnedChunk, 0), 0);
        expected = learned;
        break;
      case Action::UserPreset:
        Command(kMsgTagLoadUserPreset, "Learned");
        expected = learned;
        break;
      case Action::Reanalyse:
        Command(kMsgTagAnalysis, "0");
        SetTarget(*plug, -10.0);
        Command(kMsgTagReanalyze, "");
        expected = SavedDocument(*plug);
        EXPECT_EQ(expected["custom_state"], static_cast<int>(kAnalysisRunning));
        EXPECT_EQ(expected["calc_release_time"], before["calc_release_time"]);
        break;
    }

    // The run stops after the search step under way and publishes nothing.
    {
      LogCapture log;
      hold->Release();
      access->AnalysisThread().join();
      EXPECT_EQ(log.Starting("[Thrust PID] Iter: ").size(), 1u);
      EXPECT_TRUE(log.Starting("[Limiter PID] ").empty());
      EXPECT_EQ(log.Starting("[Analysis] Cancelled; its results are dropped.").size(), 1u);
    }
    if (!std::getenv("TQ_TEST_LOG"))
      iplug::SetLogSink([](std::string_view) {});
    EXPECT_EQ(SavedDocument(*plug), expected);
    EXPECT_FALSE(access->AnalysisStarted().load());

    switch (action)
    {
      case Action::Restart:
      {
        // The new recording runs to its full length with the new audio alone,
        // and the next analysis finds that audio's gains.
        EXPECT_EQ(plug->GetRecordPos(), 0);
        Play(*plug, second, static_cast<size_t>(length) + 4 * kBlock);
        ASSERT_EQ(plug->GetAnalysisState(), kAnalysisTargetSelection);
        EXPECT_EQ(plug->GetRecordPos(), length);
        const auto& recorded = access->RecordBuffers();
        EXPECT_TRUE(std::equal(recorded[0].begin(), recorded[0].end(), second.left.begin()));
        EXPECT_TRUE(std::equal(recorded[1].begin(), recorded[1].end(), second.right.begin()));
        Command(kMsgTagAnalysis, "1");
        plug->OnIdle();
        access->AnalysisThread().join();
        ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
        const double target = plug->GetParam(kParamTargetLoudness)->Value();
        const Gains own = ReferenceGains(recorded, target);
        EXPECT_EQ(access->CalcThrustGain().load(), own.thrust);
        EXPECT_EQ(access->CalcLimiterGain().load(), own.limiter);
        EXPECT_NE(own.limiter, ReferenceGains(firstRecording, target).limiter) << "the two recordings need other gains";
        break;
      }
      case Action::Reanalyse:
      {
        // The new run, for the new target, is the one that publishes.
        plug->OnIdle();
        access->AnalysisThread().join();
        ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
        const Gains own = ReferenceGains(firstRecording, -10.0);
        EXPECT_EQ(access->CalcThrustGain().load(), own.thrust);
        EXPECT_EQ(access->CalcLimiterGain().load(), own.limiter);
        break;
      }
      default:
        // Nothing starts a run again until asked.
        plug->OnIdle();
        EXPECT_FALSE(access->AnalysisThread().joinable());
        EXPECT_EQ(SavedDocument(*plug), expected);
        break;
    }
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    runCase(c.action);
    if (access->AnalysisThread().joinable())
      access->AnalysisThread().join();
  }
}

// The host's audio thread records at full speed while the page starts analyses
// and cuts them short: by a new recording (which may arrive while the analysis
// copies the recording), and by a cancel during the recording followed at once
// by a new analysis of it (while the audio thread may still be in a block that
// records). ThreadSanitizer checks that no copy meets a write.
TEST_F(EditorTest, RecordingAndAnalysisNeverShareTheBuffers)
{
  constexpr double kFastRate = 16000.0;
  constexpr int kFastBlock = 64;
  MakePlugin(kFastRate, kFastBlock, 2);
  OpenEditor();
  access->AnalysisClock() = [] { return std::chrono::steady_clock::time_point{}; };
  const Programme programme = MakeProgramme(kFastRate, 3.0, -20.0, true, 5);

  // The host's audio thread, stopped and joined however the test ends.
  struct AudioThread
  {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~AudioThread()
    {
      stop = true;
      if (thread.joinable())
        thread.join();
    }
  } audio;
  audio.thread = std::thread([&] {
    Block block(2, kFastBlock);
    size_t k = 0;
    while (!audio.stop.load())
    {
      for (int i = 0; i < kFastBlock; ++i, k = (k + 1) % programme.left.size())
      {
        block.in[0][static_cast<size_t>(i)] = programme.left[k];
        block.in[1][static_cast<size_t>(i)] = programme.right[k];
      }
      plug->ProcessBlock(block.In(), block.Out(), kFastBlock);
    }
  });
  // True once the recording is full; false when a cancelled run published its
  // confirm state instead, which would stop the recording for good.
  auto recordingFull = [&] {
    for (;;)
    {
      const EAnalysisState state = plug->GetAnalysisState();
      if (state == kAnalysisTargetSelection)
        return true;
      if (state == kAnalysisConfirm)
        return false;
      std::this_thread::yield();
    }
  };

  for (int round = 0; round < 6; ++round)
  {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ASSERT_TRUE(recordingFull()) << "a cancelled run published";
    if (round % 2 == 0)
    {
      Command(kMsgTagAnalysis, "1");
      plug->OnIdle();
      Command(kMsgTagAnalysis, "1");
    }
    else
    {
      // Cancelled, the whole recording analysed again at once, and that run
      // cancelled by a new recording while it copies. (A recording restarted
      // and cancelled is no longer whole: nothing would analyse it.)
      Command(kMsgTagAnalysis, "1");
      plug->OnIdle();
      Command(kMsgTagAnalysis, "0");
      Command(kMsgTagReanalyze, "");
      plug->OnIdle();
      Command(kMsgTagAnalysis, "1");
    }
    ASSERT_TRUE(access->AnalysisThread().joinable());
    access->AnalysisThread().join();
    const EAnalysisState state = plug->GetAnalysisState();
    EXPECT_TRUE(state == kAnalysisRecording || state == kAnalysisTargetSelection)
      << "state " << state << ": a cancelled run published";
  }
}

// A restart that lands while the audio thread is inside a recording block: the
// block stores its own position when it ends, so the restart waits for it and
// only then starts again from 0; the new recording never carries the old one on.
TEST_F(EditorTest, ARestartWaitsForTheRecordingBlockInProgress)
{
  MakePlugin(kRate, kBlock, 2);
  OpenEditor();
  ASSERT_EQ(plug->GetAnalysisState(), kAnalysisRecording);

  // The audio thread is inside RecordBlock, part way through the recording.
  access->RecorderBusy().store(true);
  access->RecordPos().store(1000);
  std::thread page([&] { Command(kMsgTagAnalysis, "1"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle) << "the restart went on while a block was recording";

  // The block ends, storing where it got to.
  access->RecordPos().store(1512);
  access->RecorderBusy().store(false);
  page.join();
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
  EXPECT_EQ(access->RecordPos().load(), 0) << "the new recording carries on from the old one";
}

// A host's new format at each step of the workflow, through the calls a host
// makes (setProcessing, setActive, setupProcessing, setBusArrangements, process)
// with the editor open: a new maximum block size alone or the same format again
// keeps the recording, the workflow and a running analysis, and the result is
// the one a run without it finds; a new rate or channel count drops what was
// recorded in the old one: a recording starts again, anything later goes back
// to idle and the page is told why. No case may confirm a result from the
// zeroed recording a new format leaves, and the gains in force never move.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Programme.h"
#include "ui/AnalysisHold.h"
#include "ui/UiTestSupport.h"
#include "vst3host/Host.h"

namespace
{
using namespace vst3;

constexpr double kRate = 24000.0;
constexpr double kOtherRate = 32000.0;
constexpr int kBlock = 512;

enum class Change
{
  BlockSize,
  SameFormat,
  Rate,
  Channels
};

enum class Step
{
  Recording,       // halfway through the recording
  TargetSelection, // the recording full, the target not yet chosen
  Running,         // the analysis under way on its thread
  Confirm          // the result waiting for APPLY
};

const char* Name(Change c)
{
  switch (c)
  {
    case Change::BlockSize: return "a new maximum block size";
    case Change::SameFormat: return "the same format again";
    case Change::Rate: return "a new sample rate";
    case Change::Channels: return "a new channel count";
  }
  return "";
}

const char* Name(Step s)
{
  switch (s)
  {
    case Step::Recording: return "during the recording";
    case Step::TargetSelection: return "at target selection";
    case Step::Running: return "during the analysis";
    case Step::Confirm: return "at confirm";
  }
  return "";
}

struct Result
{
  double thrust = 0, limiter = 0, releaseMs = 0;
};

// The instance as a host drives it: our own wrapper's calls on the one object.
class FormatChangeTest : public EditorTest
{
protected:
  void Start()
  {
    plug.reset(MakePlug(iplug::InstanceInfo{}));
    access = std::make_unique<TavrinQuorvaneTestAccess>(*plug);
    hold = AnalysisHold::Install(*access, false);
    Proc()->setBusArrangements(&mArrangement, 1, &mArrangement, 1);
    plug->setActive(0);
    ASSERT_EQ(SetUp(mRate, mMaxBlock), kResultOk);
    ASSERT_EQ(plug->setActive(1), kResultOk);
    ASSERT_EQ(Proc()->setProcessing(1), kResultOk);
    OpenEditor();
  }
  IAudioProcessor* Proc() { return plug.get(); }
  tresult SetUp(double rate, int maxBlock)
  {
    ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
    return Proc()->setupProcessing(&setup);
  }

  // The host's restart with a new (or the same) format. What the page was sent
  // before it is forgotten.
  void Apply(Change change)
  {
    Sent();
    ASSERT_EQ(Proc()->setProcessing(0), kResultOk);
    ASSERT_EQ(plug->setActive(0), kResultOk);
    switch (change)
    {
      case Change::BlockSize: mMaxBlock *= 2; break;
      case Change::SameFormat: break;
      case Change::Rate: mRate = kOtherRate; break;
      case Change::Channels:
        mArrangement = speaker::kMono;
        mChannels = 1;
        ASSERT_EQ(Proc()->setBusArrangements(&mArrangement, 1, &mArrangement, 1), kResultTrue);
        break;
    }
    ASSERT_EQ(SetUp(mRate, mMaxBlock), kResultOk);
    ASSERT_EQ(plug->setActive(1), kResultOk);
    ASSERT_EQ(Proc()->setProcessing(1), kResultOk);
  }

  // Plays the programme on from where it stopped, in host blocks of the current
  // maximum, with an idle tick every other block; stops early once `until` holds.
  void Play(size_t frames, const std::function<bool()>& until = {})
  {
    tqhost::AudioBlock block(mChannels, mChannels, mMaxBlock, false);
    for (size_t played = 0, b = 0; played < frames; played += static_cast<size_t>(mMaxBlock), ++b)
    {
      for (int i = 0; i < mMaxBlock; ++i, ++mFrame)
      {
        const size_t k = mFrame % mInput.left.size();
        block.SetInput(0, i, mInput.left[k]);
        if (mChannels > 1)
          block.SetInput(1, i, mInput.right[k]);
      }
      ASSERT_EQ(Proc()->process(&block.Data(mMaxBlock)), kResultOk);
      if (b % 2 == 1)
        plug->OnIdle();
      if (until && until())
        return;
    }
  }
  void PlayUntilRecorded()
  {
    Play(static_cast<size_t>(mRate * 12.0), [this] { return plug->GetAnalysisState() != kAnalysisRecording; });
    ASSERT_EQ(plug->GetAnalysisState(), kAnalysisTargetSelection);
  }
  // Idle ticks until the analysis thread has ended its run.
  void FinishAnalysis()
  {
    plug->OnIdle();
    if (access->AnalysisThread().joinable())
      access->AnalysisThread().join();
    plug->OnIdle();
  }
  Result Computed() const
  {
    return {access->CalcThrustGain().load(), access->CalcLimiterGain().load(), access->CalcReleaseTime().load()};
  }
  // The analysis status records the page was sent since the last call.
  std::vector<nlohmann::json> StatusesSent()
  {
    std::vector<nlohmann::json> out;
    const std::string prefix = "SAMFD " + std::to_string(kMsgTagAnalysisStatus) + " ";
    for (const std::string& line : Sent())
    {
      if (line.rfind(prefix, 0) == 0)
        out.push_back(nlohmann::json::parse(line.substr(prefix.size())));
    }
    return out;
  }

  std::shared_ptr<AnalysisHold> hold;
  Programme mInput = MakeProgramme(kRate, 13.0, -20.0, true, 5);
  size_t mFrame = 0;
  double mRate = kRate;
  int mMaxBlock = kBlock;
  int mChannels = 2;
  SpeakerArrangement mArrangement = speaker::kStereo;
};

// The whole workflow without any change: the result every kept case must find.
class Reference : public FormatChangeTest
{
public:
  void TestBody() override {}
  Result Run()
  {
    Start();
    PlayUntilRecorded();
    Command(kMsgTagAnalysis, "1");
    FinishAnalysis();
    EXPECT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
    return Computed();
  }
};
} // namespace

TEST_F(FormatChangeTest, EachStepKeepsWhatIsStillValidAndDropsWhatIsNot)
{
  const Result reference = Reference().Run();
  ASSERT_LT(reference.thrust, 100.0) << "the reference run solved on sound, not silence";

  const Change changes[] = {Change::BlockSize, Change::SameFormat, Change::Rate, Change::Channels};
  const Step steps[] = {Step::Recording, Step::TargetSelection, Step::Running, Step::Confirm};
  for (const Change change : changes)
  {
    for (const Step step : steps)
    {
      SCOPED_TRACE(std::string(Name(change)) + " " + Name(step));
      const bool keeps = change == Change::BlockSize || change == Change::SameFormat;
      [&] {
        mFrame = 0;
        mRate = kRate;
        mMaxBlock = kBlock;
        mChannels = 2;
        mArrangement = speaker::kStereo;
        Start();
        ReleaseOnExit releaseOnExit{hold};
        // Gains in force from an earlier analysis: no new format may move them.
        access->ThrustGain() = 1.25;
        access->LimiterGain() = 0.8;

        if (step == Step::Recording)
        {
          Play(static_cast<size_t>(kRate * 5.0));
          ASSERT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
          const int position = plug->GetRecordPos();
          Apply(change);
          if (keeps)
          {
            EXPECT_EQ(plug->GetRecordPos(), position) << "the recording goes on where it was";
          }
          else
          {
            EXPECT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
            EXPECT_EQ(plug->GetRecordPos(), 0) << "the recording starts again";
            EXPECT_EQ(plug->GetRecordLength(), static_cast<int>(mRate) * 10) << "in the new format";
          }
          PlayUntilRecorded();
          if (!keeps)
            return; // recorded anew in the new format: nothing of the old stands
        }
        else
        {
          PlayUntilRecorded();
        }

        if (step == Step::TargetSelection)
          Apply(change);
        if (step == Step::Running)
          hold->Arm();
        // CONTINUE (from idle it would be a new recording: the page shows no CONTINUE there).
        if (plug->GetAnalysisState() == kAnalysisTargetSelection)
          Command(kMsgTagAnalysis, "1");
        if (step == Step::Running)
        {
          plug->OnIdle();
          hold->WaitUntilHeld();
          Apply(change);
          hold->Release();
        }
        FinishAnalysis();
        if (step == Step::Confirm)
        {
          ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
          Apply(change);
          plug->OnIdle();
        }

        const std::vector<nlohmann::json> statuses = StatusesSent();
        if (keeps)
        {
          ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
          const Result found = Computed();
          EXPECT_EQ(found.thrust, reference.thrust);
          EXPECT_EQ(found.limiter, reference.limiter);
          EXPECT_EQ(found.releaseMs, reference.releaseMs);
          // APPLY puts exactly those in force.
          Command(kMsgTagAnalysis, "1");
          plug->OnIdle();
          EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
          EXPECT_EQ(access->ThrustGain().load(), reference.thrust);
          EXPECT_EQ(access->LimiterGain().load(), reference.limiter);
          EXPECT_TRUE(plug->IsProcessing());
          return;
        }

        EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
        EXPECT_EQ(access->ThrustGain().load(), 1.25) << "the gains in force stay";
        EXPECT_EQ(access->LimiterGain().load(), 0.8);
        EXPECT_FALSE(plug->IsProcessing()) << "the processing switch stays as the recording left it";
        const std::string why = change == Change::Rate ? "The host changed its sample rate: record again"
                                                       : "The host changed its channel count: record again";
        ASSERT_FALSE(statuses.empty()) << "the page is told";
        for (const nlohmann::json& status : statuses)
          EXPECT_NE(status.value("msg", ""), "confirm") << "a result after the change: " << status.dump();
        EXPECT_EQ(statuses.back().value("msg", ""), why);
        EXPECT_EQ(statuses.back().value("notice", false), true);
        // A new analysis of the dropped recording is refused, not solved on silence.
        Command(kMsgTagReanalyze, "");
        FinishAnalysis();
        EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
        // An editor opened now is told the same; RECORD AGAIN starts afresh.
        plug->CloseWebView();
        plug->OpenWebView(view);
        view.PostMessageFromPage(R"({"msg":"JSREADY"})");
        const std::vector<std::string> opened = Sent();
        EXPECT_NE(std::find(opened.begin(), opened.end(),
                            "SAMFD " + std::to_string(kMsgTagAnalysisStatus) + " " +
                              nlohmann::json{{"msg", why}, {"notice", true}}.dump()),
                  opened.end());
        Command(kMsgTagAnalysis, "1");
        EXPECT_EQ(plug->GetAnalysisState(), kAnalysisRecording);
        plug->OnIdle();
        for (const nlohmann::json& status : StatusesSent())
          EXPECT_FALSE(status.contains("notice")) << status.dump();
      }();
      if (plug)
      {
        plug->CloseWebView();
        if (access->AnalysisThread().joinable())
          access->AnalysisThread().join();
      }
    }
  }
}

// Cancelling at confirm gives back the release time found before the run:
// the applied gains were found with it, and a save then stores that pair.
TEST_F(FormatChangeTest, ACancelAtConfirmKeepsTheReleaseTimeOfTheGainsInForce)
{
  Start();
  access->CalcReleaseTime() = 321.0;
  PlayUntilRecorded();
  Command(kMsgTagAnalysis, "1");
  FinishAnalysis();
  ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
  ASSERT_NE(access->CalcReleaseTime().load(), 321.0) << "the run published a release time of its own";

  Command(kMsgTagAnalysis, "0");
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
  EXPECT_EQ(access->CalcReleaseTime().load(), 321.0);
  iplug::IByteChunk chunk;
  ASSERT_TRUE(plug->SerializeState(chunk));
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + sizeof(int32_t);
  EXPECT_EQ(nlohmann::json::parse(text, text + chunk.Size() - sizeof(int32_t))["calc_release_time"].get<double>(), 321.0);

  // Applied, the run's release time goes with its gains and stays.
  Command(kMsgTagReanalyze, "");
  FinishAnalysis();
  ASSERT_EQ(plug->GetAnalysisState(), kAnalysisConfirm);
  const double found = access->CalcReleaseTime().load();
  Command(kMsgTagAnalysis, "1");
  plug->OnIdle();
  Command(kMsgTagAnalysis, "0");
  EXPECT_EQ(access->CalcReleaseTime().load(), found);
}

// CLOSE on the notice (the page's cancel) ends it for good: no idle tick brings
// the overlay back, and an editor opened later is told the workflow is done.
TEST_F(FormatChangeTest, CloseOnTheNoticeEndsIt)
{
  Start();
  PlayUntilRecorded();
  Apply(Change::Rate);
  plug->OnIdle();
  const std::vector<nlohmann::json> before = StatusesSent();
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(before.back().value("notice", false), true);

  Command(kMsgTagAnalysis, "0");
  plug->OnIdle();
  plug->OnIdle();
  EXPECT_TRUE(StatusesSent().empty()) << "the notice came back after CLOSE";
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);

  plug->CloseWebView();
  plug->OpenWebView(view);
  view.PostMessageFromPage(R"({"msg":"JSREADY"})");
  const std::vector<std::string> opened = Sent();
  EXPECT_NE(std::find(opened.begin(), opened.end(), "SAMFD " + std::to_string(kMsgTagAnalysis) + R"( {"msg":"done"})"),
            opened.end());
  for (const std::string& line : opened)
    EXPECT_EQ(line.find("notice"), std::string::npos) << line;
  plug->CloseWebView();
}

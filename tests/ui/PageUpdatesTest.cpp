// Which of the plug-in's scripts a view that asks for it may leave unsent, and
// the analysis overlay that must hide after APPLY however soon APPLY follows
// the opening, on a clock the test sets.
#include <chrono>

#include "ui/UiTestSupport.h"

using iplug::PageUpdate;
using iplug::PageUpdateFilter;
using iplug::ScriptCall;
using iplug::Thinning;
using namespace std::chrono_literals;

namespace
{
PageUpdateFilter::Clock::time_point gNow = PageUpdateFilter::Clock::now();
PageUpdateFilter::Clock::time_point TestNow() { return gNow; }

// The page's analysis overlay as the application script keeps it: shown by
// every status record, hidden by "done".
struct Overlay
{
  bool shown = true; // a new page opens on the recording overlay
  void Take(const std::vector<std::string>& scripts)
  {
    for (const std::string& s : scripts)
    {
      if (s.rfind("SAMFD -901 ", 0) == 0)
        shown = true;
      else if (s == R"(SAMFD -900 {"msg":"done"})")
        shown = false;
    }
  }
};
} // namespace

TEST_F(EditorTest, OnlyMetersAndTheStatusMayBeThinned)
{
  MakePlugin();
  struct Case
  {
    PageUpdate update;
    Thinning thinning;
  };
  const Case cases[] = {
    {{ScriptCall::kControlValue, kCtrlTagGainReduction}, Thinning::kMeter},
    {{ScriptCall::kControlValue, kCtrlTagMomentaryLoudness}, Thinning::kMeter},
    {{ScriptCall::kControlValue, kCtrlTagShortTermLoudness}, Thinning::kMeter},
    {{ScriptCall::kControlValue, kCtrlTagIntegratedLoudness}, Thinning::kMeter},
    {{ScriptCall::kArbitraryMessage, kMsgTagAnalysisStatus}, Thinning::kRepeatedState},
    // Events: the analysis's "done", and what the handshake and the commands send once.
    {{ScriptCall::kArbitraryMessage, kMsgTagAnalysis}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, iplug::kNoTag}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagPluginInfo}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagPresetList}, Thinning::kNever},
    // Tags the page sends are never thinned, should they ever go the other way.
    {{ScriptCall::kArbitraryMessage, kMsgTagReanalyze}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagResize}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagLoadFactoryPreset}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagLoadUserPreset}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagSaveUserPreset}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagSavePreferences}, Thinning::kNever},
    {{ScriptCall::kArbitraryMessage, kMsgTagResetMeters}, Thinning::kNever},
    // A meter's tag on another call is another thing.
    {{ScriptCall::kArbitraryMessage, kCtrlTagMomentaryLoudness}, Thinning::kNever},
    {{ScriptCall::kControlMessage, kMsgTagAnalysisStatus}, Thinning::kNever},
    // Parameter values, MIDI and other scripts.
    {{ScriptCall::kParameterValue, kParamTargetLoudness}, Thinning::kNever},
    {{ScriptCall::kParameterValue, kParamLoudnessTrim}, Thinning::kNever},
    {{ScriptCall::kParameterValue, kParamCeiling}, Thinning::kNever},
    {{ScriptCall::kParameterValue, kParamBypass}, Thinning::kNever},
    // The bypassed state is sent only when it changes: each one must arrive.
    {{ScriptCall::kControlValue, kCtrlTagBypassed}, Thinning::kNever},
    {{ScriptCall::kMidiMessage, 0}, Thinning::kNever},
    {{ScriptCall::kOther, 0}, Thinning::kNever},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plug->PageUpdates().ThinningOf(c.update), c.thinning)
      << "call " << static_cast<int>(c.update.call) << " tag " << c.update.tag;
}

TEST_F(EditorTest, TheOverlayHidesAfterApplyHoweverSoonItFollowsTheOpening)
{
  constexpr auto kTick = 20ms;
  MakePlugin();
  view.SetThinsRepeatedStates(true);
  plug->PageUpdates().SetTimeSource(&TestNow);
  for (const auto applyAfter : {0ms, 20ms, 100ms, 1000ms, 2980ms, 3000ms, 3020ms, 6000ms})
  {
    SCOPED_TRACE(applyAfter.count());
    // Each case opens a new page on an analysis that waits for confirmation.
    plug->CloseWebView();
    view.TakeScripts();
    access->AnalysisState() = kAnalysisConfirm;
    access->AnalysisStarted() = true;
    access->CalcThrustGain() = 1.5;
    access->CalcLimiterGain() = 2.0;
    Overlay overlay;

    // The page reports ready: "done" comes with the handshake, then the status.
    plug->OpenWebView(view);
    view.PostMessageFromPage(R"({"msg":"JSREADY"})");
    auto elapsed = 0ms;
    for (; elapsed < applyAfter; elapsed += kTick, gNow += kTick)
      plug->OnIdle();
    overlay.Take(Sent());
    if (applyAfter > 0ms)
    {
      EXPECT_TRUE(overlay.shown) << "waiting for confirmation";
    }

    Command(kMsgTagAnalysis, "1");
    for (int tick = 0; tick < 5; ++tick, gNow += kTick)
      plug->OnIdle();
    overlay.Take(Sent());
    EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
    EXPECT_TRUE(plug->IsProcessing());
    EXPECT_FALSE(overlay.shown);
    gNow += 10s;
  }
}

TEST_F(EditorTest, AThinningViewStillGetsEveryChange)
{
  MakePlugin();
  view.SetThinsRepeatedStates(true);
  plug->PageUpdates().SetTimeSource(&TestNow);
  OpenEditor();
  access->AnalysisState() = kAnalysisTargetSelection;
  plug->OnIdle();
  const std::vector<std::string> first = Sent();
  ASSERT_EQ(first.size(), 5u) << ::testing::PrintToString(first);
  EXPECT_EQ(first[4], R"(SAMFD -901 {"msg":"target_selection"})");
  // Nothing changed: nothing goes, until the repeat interval has passed.
  gNow += 20ms;
  plug->OnIdle();
  EXPECT_TRUE(Sent().empty());
  gNow += PageUpdateFilter::kRepeatInterval;
  plug->OnIdle();
  EXPECT_EQ(Sent(), first);
  // A changed state goes at once.
  access->AnalysisState() = kAnalysisConfirm;
  gNow += 20ms;
  plug->OnIdle();
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(SAMFD -901 {"msg":"confirm"})"});
  plug->PageUpdates().SetTimeSource(nullptr);
}

// The idle tick: meter values, status records per state, the analysis start and the apply step.
#include <functional>
#include <limits>

#include "ui/PageText.h"
#include "ui/UiTestSupport.h"

namespace
{
// Calls ProcessBlock directly, with no idle tick in between, for the given number of 512-frame
// blocks of the default Block contents, two channels unless told otherwise.
void ProcessSilence(TavrinQuorvane& plug, int blocks, int channels = 2)
{
  Block block(channels, 512);
  for (int b = 0; b < blocks; ++b)
    plug.ProcessBlock(block.In(), block.Out(), block.Frames());
}
} // namespace

// Until the page reports JSREADY, the tick must not act on the workflow: no state change, no
// analysis thread, no gains put in force.
TEST_F(EditorTest, BeforeTheFirstOpeningIdleDoesNothingAtAll)
{
  MakePlugin();
  plug->OpenWebView(view); // the web view exists, the page has not reported ready
  // Each of these states would make a ready page's tick act: running starts the thread, apply
  // copies the computed gains, recording reports progress.
  for (EAnalysisState state : {kAnalysisRunning, kAnalysisApply, kAnalysisRecording})
  {
    SCOPED_TRACE(state);
    access->AnalysisState() = state;
    // A computed thrust of 2.0 would show in ThrustGain if apply ran, so the expected 1.0 proves
    // it did not.
    access->CalcThrustGain() = 2.0;
    plug->OnIdle();
    EXPECT_EQ(plug->GetAnalysisState(), state);
    EXPECT_FALSE(access->AnalysisStarted().load());
    EXPECT_FALSE(access->AnalysisThread().joinable());
    EXPECT_EQ(access->ThrustGain().load(), 1.0);
  }
  view.PostMessageFromPage(R"({"msg":"JSREADY"})");
  // Drops what JSREADY itself sent, so the check below sees only this tick's output.
  view.TakeScripts();
  access->AnalysisState() = kAnalysisIdle;
  // With the cached sample rate at zero, the test expects the tick to send nothing at all, not
  // even the meter values.
  access->CachedSampleRateRef() = 0;
  plug->OnIdle();
  EXPECT_TRUE(view.Scripts().empty());
}

TEST_F(EditorTest, SilenceSendsTheFloors)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisIdle;
  ProcessSilence(*plug, 100);
  plug->OnIdle();
  // The meter scripts in the order the tick sends them; Sent returns what was sent since its last
  // call, so only this tick's output is compared.
  const std::vector<std::string> expected = {"SCVFD(108, 0.000000)", "SCVFD(1001, -120.000000)",
                                             "SCVFD(1002, -120.000000)", "SCVFD(1003, -70.000000)"};
  EXPECT_EQ(Sent(), expected);
}

// The page's bypassed look follows both switches: the state goes when it
// changes, whichever switch changed it, and not again while it holds.
TEST_F(EditorTest, TheBypassedStateOfBothSwitchesIsSentWhenItChanges)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisIdle;
  // Keeps only the scripts for parameter 1005, the bypassed look.
  const auto bypassedSent = [this] {
    std::vector<std::string> found;
    for (const std::string& script : Sent())
    {
      if (script.rfind("SCVFD(1005,", 0) == 0)
        found.push_back(script);
    }
    return found;
  };
  struct Step
  {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> sent;
  };
  const std::vector<std::string> on = {"SCVFD(1005, 1.000000)"}, off = {"SCVFD(1005, 0.000000)"}, none;
  // Bypassed is on when either switch is on, and a script goes only when that combined state
  // changes. Traced: host on turns it on and sends 1; page on keeps it on, so nothing; host off
  // leaves the page switch on, so nothing; page off turns both off and sends 0; page on again
  // sends 1; a tick with no change sends nothing.
  const Step steps[] = {
    {"nothing changed", [] {}, none},
    {"host bypass on", [this] { plug->SetHostBypassed(true); }, on},
    {"Bypass on from the page", [this] { plug->SendParameterValueFromUI(kParamBypass, 1.0); }, none},
    {"host bypass off", [this] { plug->SetHostBypassed(false); }, none},
    {"Bypass off from the page", [this] { plug->SendParameterValueFromUI(kParamBypass, 0.0); }, off},
    {"Bypass on from the page again", [this] { plug->SendParameterValueFromUI(kParamBypass, 1.0); }, on},
    {"a second tick", [] {}, none},
  };
  for (const Step& s : steps)
  {
    SCOPED_TRACE(s.what);
    s.act();
    plug->OnIdle();
    EXPECT_EQ(bypassedSent(), s.sent);
  }
}

// Values at or above -120 pass unchanged; anything lower, minus infinity and NaN all come back as
// -120.
TEST(LoudnessFloor, CatchesEverythingBelowAndNotANumber)
{
  EXPECT_EQ(FlooredLoudnessLufs(-23.0), -23.0);
  EXPECT_EQ(FlooredLoudnessLufs(-120.0), -120.0);
  EXPECT_EQ(FlooredLoudnessLufs(-300.0), -120.0);
  EXPECT_EQ(FlooredLoudnessLufs(-std::numeric_limits<double>::infinity()), -120.0);
  EXPECT_EQ(FlooredLoudnessLufs(std::numeric_limits<double>::quiet_NaN()), -120.0);
}

TEST_F(EditorTest, GainReductionIsTheDeeperOfTheChannelsItHas)
{
  struct Case
  {
    int numChans;
    double ch0Db, ch1Db;
    const char* script;
  };
  // The sent value is the deepest reduction as a positive number, over the channels NumChans
  // names: 0 channels gives 0, 1 uses channel 0 only (-3 gives 3), 2 takes the larger magnitude
  // (-3 and -5 give 5).
  const Case cases[] = {
    {0, -3.0, -5.0, "SCVFD(108, 0.000000)"},
    {1, -3.0, -5.0, "SCVFD(108, 3.000000)"},
    {2, -3.0, -5.0, "SCVFD(108, 5.000000)"},
    {2, -6.0, -1.5, "SCVFD(108, 6.000000)"},
    {2, 0.0, 0.0, "SCVFD(108, 0.000000)"},
  };
  OpenEditor();
  access->AnalysisState() = kAnalysisIdle;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.script);
    access->NumChans() = c.numChans;
    access->GainReductionDb()[0] = c.ch0Db;
    access->GainReductionDb()[1] = c.ch1Db;
    plug->OnIdle();
    EXPECT_EQ(Sent().at(0), c.script);
  }
}

TEST_F(EditorTest, ProcessingPublishesTheLimitersGainReduction)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisIdle;
  access->IsProcessing() = true;
  access->LimiterGain() = 8.0; // +18 dB into a -0.1 dB ceiling
  Block block(2, 512);
  for (int b = 0; b < 20; ++b)
  {
    for (int i = 0; i < 512; ++i)
      block.in[0][i] = block.in[1][i] = 0.5 * std::sin(0.05 * (b * 512 + i));
    plug->ProcessBlock(block.In(), block.Out(), 512);
  }
  // Gain reduction is negative dB, so the minimum is the deeper channel and its negation is what
  // the page should get.
  const double expected = -std::min(access->Limiters()[0].GetGainReductionDb(), access->Limiters()[1].GetGainReductionDb());
  // Proves the limiter really engaged, so the script check below is not a trivial zero.
  EXPECT_GT(expected, 6.0);
  plug->OnIdle();
  char script[64];
  // The %f format gives the six decimals the tick writes, as in "SCVFD(108, 5.000000)".
  std::snprintf(script, sizeof(script), "SCVFD(108, %f)", expected);
  EXPECT_EQ(Sent().at(0), script);
}

TEST_F(EditorTest, StatusRecordPerState)
{
  struct Case
  {
    EAnalysisState state;
    int recordPos, recordLength;
    const char* record; // the fifth script, or "" for none
  };
  // The percentage is recordPos over recordLength times 100: 220500 of 441000 gives 50.0, and a
  // zero length gives 0.0 rather than a division by zero. Idle sends no status record.
  const Case cases[] = {
    {kAnalysisIdle, 0, 0, ""},
    {kAnalysisRecording, 220500, 441000, R"(SAMFD -901 {"msg":"Recording...","pct":50.0})"},
    {kAnalysisRecording, 100, 0, R"(SAMFD -901 {"msg":"Recording...","pct":0.0})"},
    {kAnalysisTargetSelection, 0, 0, R"(SAMFD -901 {"msg":"target_selection"})"},
    {kAnalysisConfirm, 0, 0, R"(SAMFD -901 {"msg":"confirm"})"},
  };
  OpenEditor();
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.record);
    access->AnalysisState() = c.state;
    access->RecordPos() = c.recordPos;
    access->RecordLength() = c.recordLength;
    plug->OnIdle();
    const std::vector<std::string> sent = Sent();
    // Four meter scripts on every tick, plus the status record where the state has one.
    ASSERT_EQ(sent.size(), std::string(c.record).empty() ? 4u : 5u) << ::testing::PrintToString(sent);
    if (sent.size() == 5)
    {
      EXPECT_EQ(sent[4], c.record);
    }
    EXPECT_EQ(plug->GetAnalysisState(), c.state);
  }
}

TEST_F(EditorTest, AnalysingStartsTheThreadOnTheFirstTickOnly)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisRunning;
  access->AnalysisStep() = 2;
  access->ThrustConvergence() = 0.25;
  access->LimiterConvergence() = 0.5;
  std::thread::id first;
  {
    // The analysis waits for the recording lock, so it is still running at the second tick.
    std::lock_guard<std::mutex> hold(access->RecordMutex());
    // The first tick starts the thread; the held lock keeps it from finishing, so the second tick
    // must find it running and not start another.
    plug->OnIdle();
    ASSERT_TRUE(access->AnalysisThread().joinable());
    first = access->AnalysisThread().get_id();
    EXPECT_TRUE(access->AnalysisStarted().load());
    plug->OnIdle();
    EXPECT_EQ(access->AnalysisThread().get_id(), first);
    const std::vector<std::string> sent = Sent();
    const std::string status = R"(SAMFD -901 {"limiter_conv":0.5,"msg":"Analyzing...","step":2,"thrust_conv":0.25})";
    // Two ticks, each sending four meter scripts and then a status record.
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[4], status);
    EXPECT_EQ(sent[9], status);
    // Cleared while the lock is still held, so the thread ends at once when it gets the lock;
    // after the join the state is idle and the started flag is reset.
    access->RecordBuffers()[0].clear(); // an empty recording ends the run at once
  }
  access->AnalysisThread().join();
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
  EXPECT_FALSE(access->AnalysisStarted().load());
}

// Apply copies the computed gains into force, turns processing on, returns to idle and reports
// done under tag -900, not the -901 status tag.
TEST_F(EditorTest, ApplyRunsOnceAndReportsDone)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisApply;
  access->CalcThrustGain() = 1.5;
  access->CalcLimiterGain() = 2.5;
  plug->OnIdle();
  EXPECT_EQ(access->ThrustGain().load(), 1.5);
  EXPECT_EQ(access->LimiterGain().load(), 2.5);
  EXPECT_TRUE(plug->IsProcessing());
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4], R"(SAMFD -900 {"msg":"done"})");

  // A second tick in idle must not apply again: the new computed thrust of 9.0 is ignored and only
  // the four meter scripts go.
  access->CalcThrustGain() = 9.0;
  plug->OnIdle();
  EXPECT_EQ(Sent().size(), 4u);
  EXPECT_EQ(access->ThrustGain().load(), 1.5);
}

// With the web view closed the tick still applies gains and starts the analysis, but sends no
// scripts.
TEST_F(EditorTest, AfterTheEditorClosesTheWorkflowGoesOn)
{
  OpenEditor();
  plug->CloseWebView();
  access->AnalysisState() = kAnalysisApply;
  access->CalcLimiterGain() = 3.0;
  plug->OnIdle();
  EXPECT_TRUE(plug->IsProcessing());
  EXPECT_EQ(access->LimiterGain().load(), 3.0);
  EXPECT_TRUE(view.Scripts().empty());

  access->AnalysisState() = kAnalysisRunning;
  access->AnalysisStarted() = false;
  // An empty recording lets the started thread end at once so the join returns.
  access->RecordBuffers()[0].clear();
  plug->OnIdle();
  ASSERT_TRUE(access->AnalysisThread().joinable());
  access->AnalysisThread().join();
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
}

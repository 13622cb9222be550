// The page's commands, each with its edge cases.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <sstream>

#include "ui/UiTestSupport.h"
#include "vst3host/HostObjects.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace
{
// Reads the file's bytes without newline translation, so the preferences file can be compared with
// an exact string; a file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Finds the first message sent to the page that starts with "SAMFD 200 " and parses the JSON after
// that 10-character prefix, so "SAMFD 200 [\"My Preset\"]" gives ["My Preset"]. When no such
// message was sent it returns null, and any comparison with an array then fails.
json PresetList(const std::vector<std::string>& sent)
{
  for (const std::string& s : sent)
  {
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (s.rfind("SAMFD 200 ", 0) == 0)
      return json::parse(s.substr(10));
  }
  return nullptr;
}
} // namespace

// The analysis payload is read as an integer: leading blanks are skipped, trailing text is
// ignored, and letters or an empty payload read as 0. Only 1 (advance) and 0 (cancel) act.
// 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits, so it checks that the number is
// not truncated.
TEST_F(EditorTest, AnalysisCommandsMoveTheWorkflow)
{
  struct Case
  {
    const char* name;
    EAnalysisState before;
    std::string payload;
    EAnalysisState after;
    // Whether the command starts a new recording: the position goes back to 0 and processing is
    // switched off.
    bool restartsRecording;
  };
  const Case cases[] = {
    {"advance from target selection", kAnalysisTargetSelection, "1", kAnalysisRunning, false},
    {"advance while recording restarts it", kAnalysisRecording, "1", kAnalysisRecording, true},
    {"advance from idle records", kAnalysisIdle, "1", kAnalysisRecording, true},
    {"advance while analysing records again", kAnalysisRunning, "1", kAnalysisRecording, true},
    {"advance in apply records again", kAnalysisApply, "1", kAnalysisRecording, true},
    {"cancel", kAnalysisTargetSelection, "0", kAnalysisIdle, false},
    {"letters read as 0 and cancel", kAnalysisRecording, "abc", kAnalysisIdle, false},
    {"empty reads as 0 and cancels", kAnalysisConfirm, "", kAnalysisIdle, false},
    {"a blank before 1 is skipped", kAnalysisTargetSelection, " 1", kAnalysisRunning, false},
    {"digits then text", kAnalysisTargetSelection, "1x", kAnalysisRunning, false},
    {"2 changes nothing", kAnalysisTargetSelection, "2", kAnalysisTargetSelection, false},
    {"-1 changes nothing", kAnalysisConfirm, "-1", kAnalysisConfirm, false},
    {"an overflowing number changes nothing", kAnalysisConfirm, "99999999999999999999", kAnalysisConfirm, false},
    {"4294967297 is not 1", kAnalysisTargetSelection, "4294967297", kAnalysisTargetSelection, false},
  };
  OpenEditor();
  // Each case sets the state, position, processing flag and gain again, so nothing carries over
  // from the case before.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    access->AnalysisState() = c.before;
    // 1234 is a position no restart leaves, so the position shows whether the recording began
    // again.
    access->RecordPos() = 1234;
    access->IsProcessing() = true;
    // The live gain must stay 1.0 in every case: here no analysis command copies gains, because
    // none of these cases advances from confirm.
    access->ThrustGain() = 1.0;
    Command(kMsgTagAnalysis, c.payload);
    EXPECT_EQ(plug->GetAnalysisState(), c.after);
    EXPECT_EQ(plug->GetRecordPos(), c.restartsRecording ? 0 : 1234);
    EXPECT_EQ(plug->IsProcessing(), !c.restartsRecording);
    EXPECT_EQ(access->ThrustGain().load(), 1.0);
    // Analysis commands only move the state; they send nothing back to the page.
    EXPECT_TRUE(Sent().empty());
  }
}

// 200 blocks of a 0.3 sine lift the integrated reading above −30 LUFS. Confirming then copies the
// calculated gains into the live ones, moves to apply and restarts the meters, which read their
// floors afterwards.
TEST_F(EditorTest, ConfirmCopiesTheGainsAndRestartsTheMeters)
{
  OpenEditor();
  Block block(2, 512);
  for (int b = 0; b < 200; ++b)
  {
    for (int i = 0; i < 512; ++i)
      block.in[0][i] = block.in[1][i] = 0.3 * std::sin(0.07 * (b * 512 + i));
    plug->ProcessBlock(block.In(), block.Out(), 512);
    access->FeedMeters();
  }
  ASSERT_GT(access->FeedAndReadMeters().integrated, -30.0);
  // This block is still waiting in the meter feed when the confirmation comes; the floor readings
  // below show that the restart drops it as well.
  plug->ProcessBlock(block.In(), block.Out(), 512); // played before the confirmation: never measured
  access->AnalysisState() = kAnalysisConfirm;
  access->CalcThrustGain() = 1.25;
  access->CalcLimiterGain() = 1.75;
  Command(kMsgTagAnalysis, "1");
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisApply);
  EXPECT_EQ(access->ThrustGain().load(), 1.25);
  EXPECT_EQ(access->LimiterGain().load(), 1.75);
  EXPECT_FALSE(plug->IsProcessing()); // the next idle tick turns it on
  const auto readings = access->FeedAndReadMeters();
  EXPECT_EQ(readings.integrated, -70.0);
  EXPECT_LE(readings.momentary, -100.0);
  EXPECT_LE(readings.shortTerm, -100.0);
}

// A cancel from confirm leaves the live gain at 1.1 rather than taking the calculated 3.0, and
// processing stays on.
TEST_F(EditorTest, CancelInConfirmKeepsTheAppliedGainsAndProcessing)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisConfirm;
  access->IsProcessing() = true;
  access->ThrustGain() = 1.1;
  access->CalcThrustGain() = 3.0;
  Command(kMsgTagAnalysis, "0");
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
  EXPECT_EQ(access->ThrustGain().load(), 1.1);
  EXPECT_TRUE(plug->IsProcessing());
}

// A reanalyse starts a run from any state except recording or running, and leaves those two alone.
// The started flag is set beforehand, so it is found cleared only where a new run was queued.
TEST_F(EditorTest, ReanalyseUnlessRecordingOrAnalysing)
{
  const std::pair<EAnalysisState, EAnalysisState> cases[] = {
    {kAnalysisIdle, kAnalysisRunning},      {kAnalysisTargetSelection, kAnalysisRunning},
    {kAnalysisConfirm, kAnalysisRunning},   {kAnalysisApply, kAnalysisRunning},
    {kAnalysisRecording, kAnalysisRecording}, {kAnalysisRunning, kAnalysisRunning}};
  OpenEditor();
  // A whole recording to analyse again.
  access->RecordPos() = plug->GetRecordLength();
  for (const auto& [before, after] : cases)
  {
    SCOPED_TRACE(before);
    access->AnalysisState() = before;
    access->AnalysisStarted() = true;
    Command(kMsgTagReanalyze, "whatever");
    EXPECT_EQ(plug->GetAnalysisState(), after);
    // The started flag is still set only in the two states the command leaves alone.
    EXPECT_EQ(access->AnalysisStarted().load(), before == kAnalysisRecording || before == kAnalysisRunning);
  }

  // A recording begun and left, or none at all, is never analysed: it would
  // solve on silence for the largest gains there are.
  for (const int position : {0, plug->GetRecordLength() / 2, plug->GetRecordLength() - 1})
  {
    SCOPED_TRACE(position);
    access->RecordPos() = position;
    access->AnalysisState() = kAnalysisIdle;
    access->AnalysisStarted() = false;
    Command(kMsgTagReanalyze, "");
    EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
    plug->OnIdle();
    EXPECT_FALSE(access->AnalysisThread().joinable());
  }
}

TEST_F(EditorTest, ResizeReadsTwoNumbers)
{
  struct Case
  {
    const char* payload;
    int width, height; // 0: no resize
  };
  const Case cases[] = {
    {R"({"x":1000,"y":750})", 1000, 750},
    {R"({"x":1000,"y":666.67})", 1000, 666},
    {R"({"x":100,"y":75})", 100, 75},       // the page keeps its own limits
    {R"({"x":9000,"y":6750})", 9000, 6750},
    {R"({"x":"1000","y":750})", 0, 0},
    {R"({"y":750})", 0, 0},
    {R"([1000,750])", 0, 0},
    {R"(1000)", 0, 0},
    {"not json", 0, 0},
    {R"({"x":1e300,"y":750})", 0, 0},
    {R"({"x":1000,"y":null})", 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.payload);
    // Each case needs a fresh plug-in so that the size from a previous resize is not carried over.
    MakePlugin();
    OpenEditor();
    Command(kMsgTagResize, c.payload);
    // The plug-in's stored size and the view's pixel size must both follow the resize.
    EXPECT_EQ(plug->GetEditorWidth(), c.width ? c.width : 800);
    EXPECT_EQ(plug->GetEditorHeight(), c.height ? c.height : 600);
    EXPECT_EQ(view.WidthPx(), c.width ? c.width : 800);
    EXPECT_EQ(view.HeightPx(), c.height ? c.height : 600);
  }
}

TEST_F(EditorTest, TheEmptyFactoryPresetRestoresTheDefaults)
{
  OpenEditor();
  plug->SendParameterValueFromUI(kParamTargetLoudness, 0.2);
  plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.9);
  plug->SendParameterValueFromUI(kParamCeiling, 0.1);
  plug->SendParameterValueFromUI(kParamBypass, 1.0);
  // Drains the messages sent by the setup, so that only the preset load's own messages are
  // compared below.
  Sent();
  Command(kMsgTagLoadFactoryPreset, "Empty");
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamTargetLoudness)->Value(), -14.0);
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamLoudnessTrim)->Value(), 0.0);
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamCeiling)->Value(), -0.1);
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamBypass)->Value(), 0.0);
  // The plug-in's own copies follow (our choice), and the page is shown each value.
  EXPECT_DOUBLE_EQ(access->TargetLoudness().load(), -14.0);
  EXPECT_DOUBLE_EQ(access->Ceiling().load(), -0.1);
  EXPECT_FALSE(plug->GetBypassed());
  const std::vector<std::string> expected = {"SPVFD(0, 0.640000)", "SPVFD(1, 0.500000)", "SPVFD(2, 0.983333)",
                                             "SPVFD(3, 0.000000)"};
  EXPECT_EQ(Sent(), expected);

  plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.9);
  // The name must match "Empty" exactly and with the same case. A normalized trim of 0.9 reads 4.8
  // dB and must stay at that value for each of these names, with nothing sent.
  for (const char* other : {"empty", "", "Empty ", "Factory"})
  {
    SCOPED_TRACE(other);
    Command(kMsgTagLoadFactoryPreset, other);
    EXPECT_NEAR(plug->GetParam(kParamLoudnessTrim)->Value(), 4.8, 1e-9);
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(EditorTest, UserPresetsAreSavedListedAndLoaded)
{
  OpenEditor();
  plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.75); // +3 dB
  // Saving writes the preset as "<name>.fxp" into the settings folder and sends the page the
  // rescanned list.
  Command(kMsgTagSaveUserPreset, "My Preset");
  EXPECT_TRUE(fs::is_regular_file(SettingsPath() + "/My Preset.fxp"));
  EXPECT_EQ(PresetList(Sent()), json::array({"My Preset"}));

  // Saving under an existing name replaces the file, so the list still has one entry.
  Command(kMsgTagSaveUserPreset, "My Preset");
  EXPECT_EQ(PresetList(Sent()), json::array({"My Preset"}));

  plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.5);
  // A name with no file behind it changes nothing: the trim stays at the 0 dB that normalized 0.5
  // gives.
  Command(kMsgTagLoadUserPreset, "No Such Preset");
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamLoudnessTrim)->Value(), 0.0);
  Command(kMsgTagLoadUserPreset, "My Preset");
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamLoudnessTrim)->Value(), 3.0);
  EXPECT_DOUBLE_EQ(access->LoudnessTrim().load(), 3.0);
}

// A preset chosen on the page tells the host (once, from the thread the page's
// messages arrive on, outside any host call); a host's own preset load does
// not: Ardour 7.3 holds the lock its restartComponent takes around it, and
// reads every value back after it. The page is shown the values either way.
TEST_F(EditorTest, APresetChosenOnThePageTellsTheHostAndAHostsPresetLoadDoesNotCallItBack)
{
  tqhost::ComponentHandler handler;
  // Makes the handler model a host that holds a lock around its own state calls, which a restart
  // request taken from inside them would deadlock on.
  handler.SetArdour73Locking(true);
  MakePlugin();
  ASSERT_EQ(plug->setComponentHandler(&handler), vst3::kResultOk);
  OpenEditor();
  plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.75); // +3 dB
  Command(kMsgTagSaveUserPreset, "Loud");
  tqhost::MemoryStream hostPreset;
  ASSERT_EQ(plug->getState(&hostPreset), vst3::kResultOk);

  struct Case
  {
    const char* what;
    std::function<void()> restore;
    size_t hostTold;
  };
  const Case cases[] = {
    {"a user preset chosen on the page", [&] { Command(kMsgTagLoadUserPreset, "Loud"); }, 1},
    {"the host's preset load, under its lock",
     [&] {
       // Runs the host-side restore while holding the handler's lock. It calls setState and then
       // setComponentState on the same bytes, as a host's own preset load does.
       handler.UnderProcessLock([&] {
         tqhost::MemoryStream stream(hostPreset.Bytes());
         EXPECT_EQ(plug->setState(&stream), vst3::kResultOk);
         // The first call has read the stream to its end; rewinding lets the second call read the
         // same bytes from the start.
         stream.Rewind();
         return plug->setComponentState(&stream);
       });
     },
     0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    plug->SendParameterValueFromUI(kParamLoudnessTrim, 0.5);
    Sent();
    const size_t before = handler.RestartCalls().size();
    c.restore();
    const std::vector<tqhost::ComponentHandler::Restart> calls = handler.RestartCalls();
    size_t told = 0;
    for (size_t i = before; i < calls.size(); ++i)
    {
      // Only restarts that carry the parameter-values-changed flag count as telling the host.
      if ((calls[i].flags & vst3::kParamValuesChanged) == 0)
        continue;
      ++told;
      // A restart must come from the thread that delivered the page's command, and never from
      // inside a state call.
      EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
      EXPECT_FALSE(calls[i].inStateCall);
    }
    EXPECT_EQ(told, c.hostTold);
    EXPECT_EQ(handler.WouldBeDeadlocks(), 0) << "Ardour 7.3 would hang here";
    EXPECT_EQ(handler.CallsInStateCall(), 0);
    EXPECT_DOUBLE_EQ(plug->GetParam(kParamLoudnessTrim)->Value(), 3.0);
    EXPECT_DOUBLE_EQ(plug->getParamNormalized(kParamLoudnessTrim), 0.75);
    const std::vector<std::string> sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "SPVFD(1, 0.750000)"), sent.end()) << "the page shows the trim";
  }
  // The handler is a local that dies at the end of the test, so it is detached first and the
  // plug-in keeps no pointer to it.
  plug->setComponentHandler(nullptr);
}

TEST_F(EditorTest, PresetNamesThatCouldLeaveTheSettingsFolderAreRefused)
{
  OpenEditor();
  const std::string outside = mTemp.Path() + "/outside";
  // The names are a parent path, a path with a slash, an absolute path, a leading dot, an empty
  // name and one with a control byte.
  const std::string names[] = {"../outside", "a/b", "/tmp/x", ".hidden", "", std::string("bad\x01name")};
  for (const std::string& name : names)
  {
    SCOPED_TRACE(name);
    Command(kMsgTagSaveUserPreset, name);
    // The list is rescanned and sent after every attempt.
    EXPECT_EQ(PresetList(Sent()), json::array());
    // Loading the same names must also do nothing.
    Command(kMsgTagLoadUserPreset, name);
  }
  // The last check walks the whole temporary folder, so no .fxp file was written anywhere, inside
  // the settings folder or outside it.
  EXPECT_FALSE(fs::exists(outside + ".fxp"));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(mTemp.Path()))
    files += entry.is_regular_file() && entry.path().extension() == ".fxp";
  EXPECT_EQ(files, 0u);
}

TEST_F(EditorTest, SavingPreferencesStoresDark)
{
  struct Case
  {
    const char* payload;
    int dark;   // what is stored
    bool saved; // whether the file was written
  };
  // The dark value is read as an integer from a number (2.9 gives 2), from true (1) or from a
  // string with leading blanks and trailing text (" 1x" gives 1). A missing key or a JSON value
  // that is not an object still saves, with dark 0. A null, text that is not JSON, a string with
  // no digits, an overflowing string or an array saves nothing.
  const Case cases[] = {
    {R"({"dark":"2"})", 2, true},   {R"({"dark":2})", 2, true},     {R"({"dark":2.9})", 2, true},
    {R"({"dark":true})", 1, true},  {R"({"dark":" 1x"})", 1, true}, {R"({"tilt":1})", 0, true},
    {R"(5)", 0, true},              {R"({"dark":null})", 0, false}, {"not json", 0, false},
    {R"({"dark":"x"})", 0, false},  {R"({"dark":"99999999999"})", 0, false}, {R"({"dark":[2]})", 0, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.payload);
    // Clears the settings folder so that no earlier case's file or preset is read by the new
    // instance.
    fs::remove_all(SettingsPath());
    MakePlugin();
    OpenEditor();
    // Opening the editor may have written the file already; removing it means the existence check
    // reflects only the command.
    fs::remove(SettingsPath() + "/preferences.json");
    Command(kMsgTagSavePreferences, c.payload);
    EXPECT_EQ(plug->GetPreferences().dark, c.dark);
    const std::string file = SettingsPath() + "/preferences.json";
    EXPECT_EQ(fs::exists(file), c.saved);
    if (c.saved)
    {
      // The file holds compact JSON with the other preferences at their defaults.
      EXPECT_EQ(ReadFile(file), R"({"dark":)" + std::to_string(c.dark) + R"(,"dbRange":-120,"tilt":0.0})");
    }
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(EditorTest, ResettingTheMetersRestartsThemAndTheTruePeakHistory)
{
  OpenEditor();
  Block block(2, 512);
  auto play = [&](int blocks) {
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < 512; ++i)
        block.in[0][i] = block.in[1][i] = 0.3 * std::sin(0.07 * (b * 512 + i));
      plug->ProcessBlock(block.In(), block.Out(), 512);
      access->FeedMeters();
    }
  };
  play(200);
  ASSERT_GT(access->FeedAndReadMeters().integrated, -30.0);
  // This block sits unread in the meter feed when the reset comes; the floor readings show that
  // the reset drops it too.
  plug->ProcessBlock(block.In(), block.Out(), 512); // played before the reset: never measured
  Command(kMsgTagResetMeters, "");
  const auto readings = access->FeedAndReadMeters();
  EXPECT_EQ(readings.integrated, -70.0);
  EXPECT_LE(readings.momentary, -100.0);
  // The live limiters' history is cleared by the audio thread at its next block.
  EXPECT_TRUE(access->TruePeakResetRequested().load());
  // One block on the audio side clears the true-peak history and lowers the request flag.
  play(1);
  EXPECT_FALSE(access->TruePeakResetRequested().load());
}

// Tags without a handler leave the analysis state alone and send nothing to the page.
TEST_F(EditorTest, OtherTagsDoNothing)
{
  OpenEditor();
  access->AnalysisState() = kAnalysisTargetSelection;
  for (int tag : {0, -1, -2, -901, 200, 103, 1000, 108, 1001})
  {
    SCOPED_TRACE(tag);
    Command(tag, "1");
    EXPECT_EQ(plug->GetAnalysisState(), kAnalysisTargetSelection);
    EXPECT_TRUE(Sent().empty());
  }
}

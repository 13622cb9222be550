/*
 * Drives whole plug-in instances through the StateTest fixture, so each test reads and writes its
 * settings folder inside its own temporary folder. It checks the folder's mode, the preferences
 * file, and user preset files: how they are named, listed, written, overwritten and refused. Round
 * trips save from one instance and load into a fresh one, comparing parameters, workflow state and
 * the count of target-loudness notifications. Sorted snapshots of the folder tree show that
 * refused or concurrent saves leave only the expected files.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "state/StateTestSupport.h"
#include "support/FileBytes.h"

using namespace iplug;
namespace fs = std::filesystem;

namespace
{
// Every path below `root`, relative, sorted: what a refused save must leave as it was.
std::vector<std::string> Tree(const std::string& root)
{
  std::vector<std::string> paths;
  // The throwing iterator constructor fails on a missing root, so snapshots are only taken of
  // folders that exist. Relative paths keep entries independent of the temporary root's name.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(fs::relative(entry.path(), root).string());
  // Directory iteration order is unspecified; sorting lets the result be compared with a literal
  // list.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The order of GetUserPresetNames is not relied on, so listings are compared as sorted copies.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

TEST_F(StateTest, FirstRunCreatesThePrivateSettingsFolderAndUsesDefaults)
{
  // Nothing exists under the temporary folder yet, so the folder checked below must be made by the
  // plug-in's constructor.
  ASSERT_FALSE(fs::exists(SettingsPath()));
  auto plug = NewPlug();
  struct stat status{};
  ASSERT_EQ(stat(SettingsPath().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The 07777 mask drops the file-type bits and keeps the permission, setuid, setgid and sticky
  // bits, so only owner read, write and search may be set.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(plug->GetPreferences(), Preferences{});
  EXPECT_FALSE(fs::exists(SettingsPath() + "/preferences.json")); // not written until a change
}

TEST_F(StateTest, TheConstructorReadsThePreferencesFile)
{
  fs::create_directory(SettingsPath());
  // The quoted "2" and the fractional -60.9 check that the constructor uses the lenient reader: a
  // string gives its leading number, and -60.9 truncates toward zero to -60.
  std::ofstream(SettingsPath() + "/preferences.json") << R"({"dark":"2","tilt":1.5,"dbRange":-60.9})";
  auto plug = NewPlug();
  EXPECT_EQ(plug->GetPreferences(), (Preferences{2, 1.5, -60}));
}

TEST_F(StateTest, SavePreferencesWritesTheWholeRecord)
{
  auto plug = NewPlug();
  Preferences prefs = plug->GetPreferences();
  prefs.dark = 2;
  plug->SavePreferences(prefs);
  // Keys come out sorted and compact, and tilt keeps its decimal point even at zero. The tree
  // check shows no temporary or backup file is left beside it.
  EXPECT_EQ(ReadWholeFile(SettingsPath() + "/preferences.json"), R"({"dark":2,"dbRange":-120,"tilt":0.0})");
  EXPECT_EQ(Tree(SettingsPath()), std::vector<std::string>{"preferences.json"});

  // Saving does not create the folder; the failure is silent.
  fs::remove_all(SettingsPath());
  // With the folder gone, the save neither recreates it nor throws; the only sign of failure is
  // the missing folder.
  plug->SavePreferences(prefs);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

TEST_F(StateTest, UserPresetRoundTripRestoresParametersAndWorkflow)
{
  auto source = NewPlug();
  TavrinQuorvaneTestAccess a(*source);
  source->GetParam(kParamTargetLoudness)->Set(-18.0);
  source->GetParam(kParamCeiling)->Set(-1.0);
  // Workflow state the preset must carry: an analysis in its confirm stage and two calculated
  // gains.
  a.AnalysisState() = kAnalysisConfirm;
  a.CalcThrustGain() = 2.0;
  a.CalcLimiterGain() = 0.7;
  ASSERT_TRUE(source->SaveUserPreset("Mix one"));
  ASSERT_TRUE(fs::exists(SettingsPath() + "/Mix one.fxp"));
  source->ScanUserPresets();
  EXPECT_EQ(source->GetUserPresetNames(), std::vector<std::string>{"Mix one"});

  // The file is the program-file header around this instance's state chunk.
  const std::string file = ReadWholeFile(SettingsPath() + "/Mix one.fxp");
  IByteChunk state;
  source->SerializeState(state);
  // The file must be exactly 68 header bytes plus one serialized state.
  ASSERT_EQ(file.size(), 68u + static_cast<size_t>(state.Size()));
  EXPECT_EQ(file.substr(0, 4), "CcnK");
  EXPECT_EQ(file.substr(16, 4), "sKyA");
  EXPECT_EQ(file.substr(28, 6), std::string("Empty\0", 6));
  // Bytes from offset 68 on must equal a fresh SerializeState of the same instance.
  EXPECT_EQ(file.substr(68), BytesOf(state));

  auto target = NewPlug();
  // Cleared after NewPlug, so only notifications sent by the load are counted.
  ClearNotifications();
  ASSERT_TRUE(target->LoadUserPreset("Mix one"));
  EXPECT_EQ(Value(*target, kParamTargetLoudness), -18.0);
  EXPECT_EQ(Value(*target, kParamCeiling), -1.0);
  // A saved confirm stage comes back as the apply stage with processing on.
  EXPECT_EQ(target->GetAnalysisState(), kAnalysisApply);
  EXPECT_TRUE(target->IsProcessing());
  EXPECT_EQ(TavrinQuorvaneTestAccess(*target).CalcThrustGain().load(), 2.0);
  // One target-loudness notification means the restore notified that parameter once; the counter
  // sees only the target's log line.
  EXPECT_EQ(TargetNotifications(), 1);
}

TEST_F(StateTest, SavingUnderAnExistingNameOverwritesIt)
{
  auto plug = NewPlug();
  plug->GetParam(kParamLoudnessTrim)->Set(1.0);
  ASSERT_TRUE(plug->SaveUserPreset("A"));
  plug->GetParam(kParamLoudnessTrim)->Set(-2.0);
  ASSERT_TRUE(plug->SaveUserPreset("A"));
  plug->ScanUserPresets();
  EXPECT_EQ(plug->GetUserPresetNames(), std::vector<std::string>{"A"});
  // Overwriting leaves a single file and no temporary sibling.
  EXPECT_EQ(Tree(SettingsPath()), std::vector<std::string>{"A.fxp"});

  auto other = NewPlug();
  ASSERT_TRUE(other->LoadUserPreset("A"));
  EXPECT_EQ(Value(*other, kParamLoudnessTrim), -2.0);
}

TEST_F(StateTest, ScanListsThePresetFolder)
{
  auto plug = NewPlug();
  // Only the exact lower-case ".fxp" suffix counts. The bare ".fxp" gives the empty name, and a
  // directory named sub.fxp is listed too, while a.fxp.bak, B.FXP and notes.txt are skipped.
  for (const char* name : {"a.fxp", "a.fxp.bak", ".fxp", "B.FXP", "notes.txt"})
    std::ofstream(SettingsPath() + "/" + name) << "x";
  fs::create_directory(SettingsPath() + "/sub.fxp");
  plug->ScanUserPresets();
  EXPECT_EQ(Sorted(plug->GetUserPresetNames()), (std::vector<std::string>{"", "a", "sub"}));

  // A missing folder is created again and lists nothing.
  fs::remove_all(SettingsPath());
  // Unlike SavePreferences, scanning recreates a removed folder and then lists nothing.
  plug->ScanUserPresets();
  EXPECT_TRUE(plug->GetUserPresetNames().empty());
  EXPECT_TRUE(fs::is_directory(SettingsPath()));
}

TEST_F(StateTest, HostilePresetNamesTouchNoPath)
{
  auto plug = NewPlug();
  ASSERT_TRUE(plug->SaveUserPreset("kept"));
  // A file one level up that "../x" would reach.
  std::ofstream(mTemp.Path() + "/x.fxp") << "not a preset";
  // Snapshot of the whole temporary folder, the settings folder's parent included, so a write that
  // reached outside the settings folder would show.
  const std::vector<std::string> before = Tree(mTemp.Path());
  // These cover parent references, separators, an absolute path, empty and dot names, a control
  // character, a length over the limit, an embedded zero byte and bytes that are not UTF-8.
  const std::string hostile[] = {"../x", "a/b", "", "..", ".", "tab\there", std::string(300, 'n'),
                                 std::string("a\0b", 3), "bad\xFF", "/tmp/abs"};
  for (const std::string& name : hostile)
  {
    SCOPED_TRACE(name);
    // Reset silently each round, so any partial load shows either as a changed value or as a
    // notification.
    SetQuietly(*plug, {-20.0, 0.0, -0.1, 0.0});
    ClearNotifications();
    EXPECT_FALSE(plug->SaveUserPreset(name));
    EXPECT_FALSE(plug->LoadUserPreset(name));
    EXPECT_EQ(Tree(mTemp.Path()), before);
    EXPECT_EQ(ReadWholeFile(mTemp.Path() + "/x.fxp"), "not a preset");
    EXPECT_EQ(Value(*plug, kParamTargetLoudness), -20.0);
    EXPECT_EQ(TargetNotifications(), 0);
  }
}

TEST_F(StateTest, MissingOrForeignPresetChangesNothing)
{
  auto plug = NewPlug();
  SetQuietly(*plug, {-20.0, 0.0, -0.1, 0.0});
  ClearNotifications();
  EXPECT_FALSE(plug->LoadUserPreset("missing"));
  // A whole program file of another plug-in ID.
  std::string foreign("CcnK\0\0\0\x44" "FPCh\0\0\0\x01" "sKyB", 20);
  foreign.resize(68, '\0');
  std::ofstream(SettingsPath() + "/foreign.fxp", std::ios::binary) << foreign;
  EXPECT_FALSE(plug->LoadUserPreset("foreign"));
  // The refused loads neither changed a value nor sent a notification.
  EXPECT_EQ(Value(*plug, kParamTargetLoudness), -20.0);
  EXPECT_EQ(TargetNotifications(), 0);
}

TEST_F(StateTest, TwoInstancesSavingAtOnceLeaveOneWholeFile)
{
  auto first = NewPlug();
  auto second = NewPlug();
  first->GetParam(kParamLoudnessTrim)->Set(3.0);
  second->GetParam(kParamLoudnessTrim)->Set(-3.0);
  // Two instances make 80 overlapping saves of one name. Each save must replace the file whole, so
  // no partial file or temporary sibling may survive.
  std::thread a([&] {
    for (int i = 0; i < 40; ++i)
      first->SaveUserPreset("shared");
  });
  std::thread b([&] {
    for (int i = 0; i < 40; ++i)
      second->SaveUserPreset("shared");
  });
  a.join();
  b.join();
  EXPECT_EQ(Tree(SettingsPath()), std::vector<std::string>{"shared.fxp"});
  auto reader = NewPlug();
  ASSERT_TRUE(reader->LoadUserPreset("shared"));
  const double trim = Value(*reader, kParamLoudnessTrim);
  // Either writer may win; any other value would mean bytes from two saves were mixed.
  EXPECT_TRUE(trim == 3.0 || trim == -3.0) << trim;
}

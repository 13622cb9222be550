/*
 * Checks the settings-folder helpers on their own. It covers where the folder lies under the data
 * home and its mode once ensured, which directory entries count as user presets, which preset
 * names are accepted, and how a name becomes a file path. Each test works in its own temporary
 * folder, and listings are compared sorted because their order is not relied on.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/plugin/TempFolder.h"
#include "state/settings/SettingsFolder.h"

namespace fs = std::filesystem;

namespace
{
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::vector<std::string> Sorted(std::vector<std::string> names)
{
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

TEST(SettingsFolder, IsThePluginFolderInsideXdgDataHome)
{
  TempFolder temp;
  ScopedXdgDataHome xdg(temp.Path());
  EXPECT_EQ(SettingsFolder(), temp.Path() + "/TavrinQuorvane");
  ASSERT_TRUE(EnsureSettingsFolder(SettingsFolder()));
  struct stat status{};
  ASSERT_EQ(stat(SettingsFolder().c_str(), &status), 0);
  // Ensuring the folder leaves it readable, writable and searchable by its owner alone.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(UserPresetListing, ListsByNameAlone)
{
  TempFolder temp;
  // Listed are a.fxp, the bare .fxp as an empty name, the valid UTF-8 name and the directory
  // folder.fxp. Skipped are the .bak suffix, the upper-case extension, other extensions and "fxp"
  // with no dot.
  for (const char* name : {"a.fxp", "a.fxp.bak", ".fxp", "B.FXP", "notes.txt", "fxp", "x.fx", "caf\xC3\xA9.fxp"})
    Touch(temp / name);
  fs::create_directory(temp / "folder.fxp");
  fs::create_directory(temp / "plain");
  // Names the page could not be sent as JSON text are left out.
  Touch(temp / "bad\xFF.fxp");
  // A lone lead byte with no continuation byte is not valid UTF-8 either, so it is left out like
  // the \xFF name.
  Touch(temp / "\xC3.fxp");

  EXPECT_EQ(Sorted(ListUserPresetNames(temp.Path())),
            (std::vector<std::string>{"", "a", "caf\xC3\xA9", "folder"}));
}

TEST(UserPresetListing, UnlistableFolderGivesAnEmptyList)
{
  TempFolder temp;
  EXPECT_TRUE(ListUserPresetNames(temp / "missing").empty());
  // An empty path, like a missing folder or a plain file, gives an empty list rather than an
  // error.
  EXPECT_TRUE(ListUserPresetNames("").empty());
  Touch(temp / "file");
  EXPECT_TRUE(ListUserPresetNames(temp / "file").empty());
}

TEST(PresetNames, HostileNamesAreRefused)
{
  struct Case
  {
    std::string name;
    bool valid;
    const char* what;
  };
  // The limits shown: 128 bytes is accepted and 129 refused, and a leading dot is refused in any
  // form while inner and trailing dots pass. The two-byte \xC2\x85 is refused but \xC2\xA0 passes,
  // so printability is judged per character, not per byte.
  const Case cases[] = {
    {"My preset", true, "plain"},
    {"Loud -14 LUFS (v2)", true, "punctuation"},
    {"caf\xC3\xA9 \xE2\x99\xAA", true, "UTF-8 letters and symbols"},
    {"a.b", true, "inner dot"},
    {"trailing.", true, "trailing dot"},
    {"..a", false, "leading dots"},
    {std::string(128, 'n'), true, "128 bytes"},
    {"", false, "empty"},
    {".", false, "current folder"},
    {"..", false, "parent folder"},
    {"../x", false, "parent reference"},
    {"a/b", false, "separator"},
    {"/etc/passwd", false, "absolute path"},
    {"a\\b", false, "backslash"},
    {".hidden", false, "leading dot"},
    {"tab\there", false, "control character"},
    {"line\nbreak", false, "line break"},
    {std::string("nul\0x", 5), false, "zero byte"},
    {"del\x7F", false, "delete"},
    {"c1\xC2\x85", false, "next-line control character"},
    {"nbsp\xC2\xA0", true, "no-break space is printable"},
    {std::string(129, 'n'), false, "129 bytes"},
    {std::string(300, 'n'), false, "300 bytes"},
    {"bad\xFF", false, "not UTF-8"},
    {"\xC0\xAF", false, "overlong slash"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsValidPresetName(c.name), c.valid);
  }
}

TEST(PresetNames, PathIsFolderSlashNameDotFxp)
{
  // The name is joined unchanged with a slash and the .fxp suffix; validity is a separate check.
  EXPECT_EQ(UserPresetPath("/data/TavrinQuorvane", "Mix 1"), "/data/TavrinQuorvane/Mix 1.fxp");
}

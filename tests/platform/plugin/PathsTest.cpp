/*
 * Checks the path and file helpers: where INIPath places the data folder for given XDG_DATA_HOME
 * and HOME values, EnsureFolder's modes and refusals, UTF-8 validation, WriteFileAtomically under
 * failure and concurrency, and ReadWholeFile's bounds. ScopedEnv sets or unsets one variable and
 * puts back its earlier value when it leaves scope, so each case starts from its own environment
 * and later tests see the original one. After writes, folder listings show that no temporary file
 * is left beside the target.
 */
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/plugin/IPlugPaths.h"
#include "platform/plugin/TempFolder.h"
#include "support/FileBytes.h"

using namespace iplug;
namespace fs = std::filesystem;

namespace
{
// File names only, in directory order; the tests compare against one-entry lists, so the order
// does not matter.
std::vector<std::string> EntriesOf(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// A null value unsets the variable. The name pointer is kept, so it must outlive the object, as
// the string literals used here do.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const char* value) : mName(name)
  {
    if (const char* old = std::getenv(name))
      mOld = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv()
  {
    if (mOld)
      setenv(mName, mOld->c_str(), 1);
    else
      unsetenv(mName);
  }

private:
  const char* mName;
  // Empty when the variable was unset, so the destructor unsets it again rather than setting an
  // empty value.
  std::optional<std::string> mOld;
};
} // namespace

TEST(INIPath, FollowsTheXdgDataFolder)
{
  struct Case
  {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // A trailing slash is dropped from either variable; an empty, unset or relative XDG_DATA_HOME
  // falls back to HOME/.local/share, and "/" gives "/Plug" with no doubled slash.
  const Case cases[] = {
    {"/data/share", "/home/u", "/data/share/Plug"},
    {"/data/share/", "/home/u", "/data/share/Plug"},
    {"relative/share", "/home/u", "/home/u/.local/share/Plug"}, // relative values are invalid
    {"", "/home/u", "/home/u/.local/share/Plug"},
    {nullptr, "/home/u/", "/home/u/.local/share/Plug"},
    {"/", "/home/u", "/Plug"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string("XDG_DATA_HOME=") + (c.xdg ? c.xdg : "(unset)") + " HOME=" + c.home);
    // Both are recreated on each iteration, so each case's variables are restored before the next
    // case sets its own.
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(INIPath("Plug"), c.expected);
  }
}

TEST(INIPath, WithoutHomeFallsBackToThePasswordDatabase)
{
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  const std::string path = INIPath("Plug");
  // Either the account's home or nothing at all; never a path at the root.
  if (!path.empty())
  {
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(path.ends_with("/.local/share/Plug")) << path;
  }
}

TEST(EnsureFolder, CreatesTheFolderAndMissingParentsWithMode0700)
{
  TempFolder temp;
  const std::string folder = temp / "a/b/Plug";
  const mode_t oldMask = umask(0); // the mode must not depend on the process's mask
  const bool created = EnsureFolder(folder);
  umask(oldMask);
  // The mask is restored before the assertion, which returns early on failure.
  ASSERT_TRUE(created);
  // Parents created along the way get 0700 too, not only the last folder.
  for (const std::string& path : {temp / "a", temp / "a/b", folder})
  {
    SCOPED_TRACE(path);
    struct stat status{};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
  // An existing folder is left as it is.
  chmod(folder.c_str(), 0750);
  EXPECT_TRUE(EnsureFolder(folder));
  struct stat status{};
  stat(folder.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST(EnsureFolder, RefusesAFileInTheWayAndRelativePaths)
{
  TempFolder temp;
  WriteWholeFile(temp / "Plug", "x");
  EXPECT_FALSE(EnsureFolder(temp / "Plug"));
  EXPECT_FALSE(EnsureFolder(""));
  EXPECT_FALSE(EnsureFolder("relative/Plug"));
}

TEST(IsValidUTF8, AcceptsWellFormedTextOnly)
{
  struct Case
  {
    std::string text;
    bool valid;
    const char* what;
  };
  // Overlong encodings, surrogates and values above U+10FFFF are rejected even though their bytes
  // follow the lead and continuation pattern.
  const Case cases[] = {
    {"", true, "empty"},
    {"plain ascii", true, "ascii"},
    {"caf\xC3\xA9", true, "two-byte e acute"},
    {"\xE2\x82\xAC", true, "three-byte euro"},
    {"\xF0\x9F\x8E\xB5", true, "four-byte musical note"},
    {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
    {std::string("a\0b", 3), true, "embedded zero is a character"},
    {"\xFF", false, "invalid lead byte"},
    {"\x80", false, "lone continuation"},
    {"\xC3", false, "truncated two-byte"},
    {"\xE2\x82", false, "truncated three-byte"},
    {"\xC0\xAF", false, "overlong slash"},
    {"\xE0\x80\xAF", false, "overlong three-byte"},
    {"\xED\xA0\x80", false, "surrogate U+D800"},
    {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
    {"\xF8\x88\x80\x80\x80", false, "five-byte form"},
    {"ok\xC3\x28", false, "bad continuation"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsValidUTF8(c.text), c.valid);
  }
}

TEST(WriteFileAtomically, ReplacesTheFileAndLeavesNoTemporaryFile)
{
  TempFolder temp;
  const std::string path = temp / "file.bin";
  const std::string first = "first contents";
  const std::string second(100000, 'x');
  // The second write is longer than the first and the third is empty, so replacing the file must
  // also shorten it.
  ASSERT_TRUE(WriteFileAtomically(path, first.data(), first.size()));
  EXPECT_EQ(ReadWholeFile(path), first);
  ASSERT_TRUE(WriteFileAtomically(path, second.data(), second.size()));
  EXPECT_EQ(ReadWholeFile(path), second);
  ASSERT_TRUE(WriteFileAtomically(path, "", 0));
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_EQ(EntriesOf(temp.Path()), std::vector<std::string>{"file.bin"});
}

TEST(WriteFileAtomically, AMissingFolderIsNotCreated)
{
  TempFolder temp;
  EXPECT_FALSE(WriteFileAtomically(temp / "missing/file.bin", "x", 1));
  EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST(WriteFileAtomically, AFailedWriteKeepsThePreviousFile)
{
  TempFolder temp;
  const std::string path = temp / "prefs.json";
  WriteWholeFile(path, "previous");

  // A file-size limit makes the write itself fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process unless ignored; with it ignored,
  // the write fails with an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 16 bytes lets the start of the 4096-byte write through but not the rest.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(4096, 'n');
  const bool written = WriteFileAtomically(path, big.data(), big.size());
  // The limit and the handler are restored before any check, so a failing expectation leaves the
  // process as it was.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(ReadWholeFile(path), "previous");
  EXPECT_EQ(EntriesOf(temp.Path()), std::vector<std::string>{"prefs.json"});
}

TEST(WriteFileAtomically, ConcurrentWritersLeaveOneWholeFile)
{
  TempFolder temp;
  const std::string path = temp / "preset.fxp";
  const std::string a(50000, 'a');
  const std::string b(70000, 'b');
  // Each thread replaces the file 50 times with its own contents; since the two sizes differ, a
  // mix of the two or a torn write would show in the result.
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 50; ++i)
      WriteFileAtomically(path, bytes.data(), bytes.size());
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  first.join();
  second.join();
  const std::string result = ReadWholeFile(path);
  EXPECT_TRUE(result == a || result == b) << "size " << result.size();
  EXPECT_EQ(EntriesOf(temp.Path()), std::vector<std::string>{"preset.fxp"});
}

TEST(ReadWholeFile, ReadsRegularFilesWithinTheBound)
{
  TempFolder temp;
  const std::string path = temp / "f";
  WriteWholeFile(path, "0123456789");
  std::string out = "stale";
  // The bound is inclusive: 10 bytes fit a bound of 10 but not 9, and a refused read leaves the
  // output empty rather than stale.
  EXPECT_TRUE(ReadWholeFile(path, out, 10));
  EXPECT_EQ(out, "0123456789");
  EXPECT_FALSE(ReadWholeFile(path, out, 9));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(ReadWholeFile(temp / "missing", out, 100));
  EXPECT_FALSE(ReadWholeFile(temp.Path(), out, 100)); // a folder
  const std::string fifo = temp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadWholeFile(fifo, out, 100)); // returns at once instead of waiting for a writer
}

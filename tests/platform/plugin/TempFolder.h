#pragma once
// A fresh folder under the system's temporary folder, removed with everything in
// it at the end of the test; and XDG_DATA_HOME pointed at one while a test runs,
// so no test ever reads or writes the real user's settings.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

class TempFolder
{
public:
  TempFolder()
  {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tq-test-XXXXXX";
    if (mkdtemp(pattern.data()))
      mPath = pattern;
  }
  ~TempFolder()
  {
    std::error_code ignored;
    if (!mPath.empty())
      std::filesystem::remove_all(mPath, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
  std::string mPath;
};

class ScopedXdgDataHome
{
public:
  explicit ScopedXdgDataHome(const std::string& value)
  {
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      mOld = old;
    setenv("XDG_DATA_HOME", value.c_str(), 1);
  }
  ~ScopedXdgDataHome()
  {
    if (mOld)
      setenv("XDG_DATA_HOME", mOld->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  ScopedXdgDataHome(const ScopedXdgDataHome&) = delete;
  ScopedXdgDataHome& operator=(const ScopedXdgDataHome&) = delete;

private:
  std::optional<std::string> mOld;
};

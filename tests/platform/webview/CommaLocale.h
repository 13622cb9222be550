#pragma once
// A comma-decimal locale for the duration of a test: German, built with
// localedef into a temporary folder (LOCPATH), so no system locale is needed or
// touched. Restores the "C" locale when it ends.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class CommaLocale
{
public:
  CommaLocale()
  {
    namespace fs = std::filesystem;
    mFolder = fs::temp_directory_path() / ("tq-locale-" + std::to_string(::getpid()));
    fs::create_directories(mFolder);
    const std::string target = (mFolder / "de_DE.UTF-8").string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    if (!fs::exists(target))
      (void)std::system(command.c_str());
    ::setenv("LOCPATH", mFolder.c_str(), 1);
    mActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale()
  {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // Whether the locale is in force and really writes a decimal comma.
  bool Active() const
  {
    char text[32];
    std::snprintf(text, sizeof(text), "%f", -23.5);
    return mActive && std::string(text) == "-23,500000";
  }

private:
  std::filesystem::path mFolder;
  bool mActive = false;
};

#pragma once
// A comma-decimal locale for the duration of a test: German, built with
// localedef into a temporary folder of its own (LOCPATH), so no system locale
// is needed or touched. Restores the "C" locale when it ends; the folder goes with it.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/plugin/TempFolder.h"

class CommaLocale
{
public:
  CommaLocale()
  {
    if (mFolder.Path().empty())
      return;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (mFolder / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ::setenv("LOCPATH", mFolder.Path().c_str(), 1);
    mActive = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale()
  {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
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
  TempFolder mFolder;
  bool mActive = false;
};

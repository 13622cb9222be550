#pragma once
// Switches the whole process to a comma-decimal locale for a scope, as a host
// running in a German or French session does. When the system has none
// installed, one is built from the system's locale sources into a temporary
// folder (localedef, about two seconds, once per test program).
#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/plugin/TempFolder.h"

class ScopedCommaLocale
{
public:
  ScopedCommaLocale()
  {
    const char* previous = setlocale(LC_ALL, nullptr);
    mSaved = previous ? previous : "C";
    mActive = TrySystemLocales() || TryBuiltLocale();
  }
  ~ScopedCommaLocale() { setlocale(LC_ALL, mSaved.c_str()); }
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

  bool Active() const { return mActive; }

private:
  static bool IsCommaDecimal()
  {
    const lconv* conv = localeconv();
    return conv && conv->decimal_point && std::string(conv->decimal_point) == ",";
  }

  static bool TrySystemLocales()
  {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
      if (setlocale(LC_ALL, name) && IsCommaDecimal())
        return true;
    return false;
  }

  static bool TryBuiltLocale()
  {
    static TempFolder folder;
    static const bool built = [] {
      if (folder.Path().empty())
        return false;
      const std::string target = folder / "de_DE.utf8";
      const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
      [[maybe_unused]] const int status = std::system(command.c_str()); // warnings give a non-zero status
      struct stat info{};
      return stat((target + "/LC_NUMERIC").c_str(), &info) == 0;
    }();
    if (!built)
      return false;
    setenv("LOCPATH", folder.Path().c_str(), 1);
    return setlocale(LC_ALL, "de_DE.UTF-8") && IsCommaDecimal();
  }

  std::string mSaved;
  bool mActive = false;
};

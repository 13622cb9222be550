// The preferences reader takes any bytes; what it returns is written as a text
// that reads back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/settings/Preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Preferences prefs = ParsePreferences(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ParsePreferences(PreferencesText(prefs)) != prefs)
    std::abort();
  return 0;
}

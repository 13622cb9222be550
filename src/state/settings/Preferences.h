#pragma once
// The user's preferences, kept in "preferences.json" in the settings folder, and
// the rules by which that document is read and written.
#include <cstdint>
#include <string>
#include <string_view>

struct Preferences
{
  int32_t dark = 0;      // page colour theme: 0 automatic, 1 light, 2 dark
  double tilt = 0.0;     // kept for the page only
  int32_t dbRange = -120; // kept for the page only

  bool operator==(const Preferences&) const = default;
};

inline constexpr const char* kPreferencesFileName = "preferences.json";
// A larger file is treated as unreadable: the real one is some 40 bytes.
inline constexpr size_t kMaxPreferencesBytes = size_t{1} << 20;

// Reads a preferences document. Tolerant per key, in the order "dark", "tilt",
// "dbRange":
// - text that is not exactly one JSON document (comments, trailing text, empty)
//   gives the defaults; a document that is not an object gives the defaults;
// - a missing key keeps its default;
// - a string is read as the leading number of the text (base-10 integer for
//   "dark" and "dbRange", floating point for "tilt", leading white space and a
//   sign allowed, trailing text ignored); no number, a number out of range or a
//   non-finite "tilt" keep that key's default and reading goes on;
// - a number is taken (integer keys cut toward zero; outside the 32-bit range, or
//   non-finite, the key keeps its default), true and false as 1 and 0;
// - null, an array or an object stops the reading: "dark" becomes 0, keys read
//   before keep their values, later keys their defaults.
// Locale-independent. [any thread]
Preferences ParsePreferences(std::string_view text);

// The compact document, keys in ascending order: {"dark":0,"dbRange":-120,"tilt":0.0}.
// A non-finite tilt is written as its default 0.0: the file must stay valid JSON
// that reads back. [any thread]
std::string PreferencesText(const Preferences& prefs);

// folder + "/preferences.json" read and parsed; defaults when the folder is
// empty or the file is missing, unreadable or too large. Nothing is created. [any thread]
Preferences ReadPreferencesFile(const std::string& folder);

// Replaces folder + "/preferences.json" with PreferencesText(prefs), whole or not
// at all; the folder is not created. Callers serialise writers. [any thread]
bool WritePreferencesFile(const std::string& folder, const Preferences& prefs);

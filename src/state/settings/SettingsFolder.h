#pragma once
// The per-user settings folder and the user presets in it: where it is, its
// creation, the preset names it lists and the names a page may use.
#include <string>
#include <string_view>
#include <vector>

// Longest preset name accepted from the page, in bytes.
inline constexpr size_t kMaxPresetNameBytes = 128;

// INIPath with the plug-in's name; empty when the user has no home folder. [any thread]
std::string SettingsFolder();

// Creates the settings folder (mode 0700) when its status cannot be read; whether
// it exists afterwards. [any thread]
bool EnsureSettingsFolder(const std::string& folder);

// The user preset names in `folder`, in the order the system lists its entries:
// every entry whose name ends with ".fxp" (case-sensitive), without those four
// characters, folders included; ".fxp" itself gives an empty name. Entries whose
// names are not valid UTF-8 are skipped, so the list can always be sent to the
// page as JSON. An unlistable folder gives an empty list. [any thread]
std::vector<std::string> ListUserPresetNames(const std::string& folder);

// Whether a name the page sent may become a file name in the settings folder:
// 1 to kMaxPresetNameBytes bytes of valid UTF-8, no '/' or '\\', no control
// character (U+0000-U+001F, U+007F-U+009F) and no leading '.', which also
// refuses "." and "..". [any thread]
bool IsValidPresetName(std::string_view name);

// folder + "/" + name + ".fxp"; the caller has checked the name. [any thread]
std::string UserPresetPath(const std::string& folder, std::string_view name);

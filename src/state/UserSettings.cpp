// Preferences and user presets in the per-user settings folder. Every write goes
// through a temporary file renamed over the old one, so an interrupted or failed
// save keeps the previous file, and two instances saving at once leave one whole
// file. Preset names from the page are checked before they touch a path.
#include <mutex>

#include "core/TavrinQuorvane.h"
#include "state/settings/SettingsFolder.h"

Preferences TavrinQuorvane::LoadPreferences()
{
  const std::string folder = SettingsFolder();
  EnsureSettingsFolder(folder);
  return ReadPreferencesFile(folder);
}

void TavrinQuorvane::SavePreferences(Preferences prefs)
{
  std::lock_guard<std::mutex> lock(mFileMutex);
  WritePreferencesFile(SettingsFolder(), prefs);
}

void TavrinQuorvane::ScanUserPresets()
{
  const std::string folder = SettingsFolder();
  EnsureSettingsFolder(folder);
  mUserPresetNames = ListUserPresetNames(folder);
}

bool TavrinQuorvane::SaveUserPreset(std::string_view name)
{
  const std::string folder = SettingsFolder();
  if (folder.empty() || !IsValidPresetName(name))
    return false;
  const std::string path = UserPresetPath(folder, name);
  std::lock_guard<std::mutex> lock(mFileMutex);
  return SaveProgramAsFXP(path.c_str());
}

bool TavrinQuorvane::LoadUserPreset(std::string_view name)
{
  const std::string folder = SettingsFolder();
  if (folder.empty() || !IsValidPresetName(name))
    return false;
  return LoadProgramFromFXP(UserPresetPath(folder, name).c_str());
}

/*
 * Finds the per-user settings folder through INIPath, creates it, lists user preset names from its
 * directory entries, checks names sent by the page and builds preset paths from them.
 */
#include "state/settings/SettingsFolder.h"

#include <cstdint>

#include <dirent.h>

#include "core/Config.h"
#include "platform/plugin/IPlugPaths.h"

std::string SettingsFolder() { return iplug::INIPath(tq::kPluginName); }

bool EnsureSettingsFolder(const std::string& folder) { return iplug::EnsureFolder(folder); }

std::vector<std::string> ListUserPresetNames(const std::string& folder)
{
  std::vector<std::string> names;
  if (folder.empty())
    return names;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return names;
  constexpr std::string_view kExtension = ".fxp";
  // readdir gives null at the end of the listing, which ends the loop.
  while (const dirent* entry = readdir(dir))
  {
    const std::string_view name(entry->d_name);
    if (name.size() < kExtension.size() || !name.ends_with(kExtension))
      continue;
    // For example, "Warm.fxp" is 8 bytes, so the stem is its first 4 bytes, "Warm".
    const std::string_view stem = name.substr(0, name.size() - kExtension.size());
    if (iplug::IsValidUTF8(stem))
      names.emplace_back(stem);
  }
  closedir(dir);
  return names;
}

bool IsValidPresetName(std::string_view name)
{
  if (name.empty() || name.size() > kMaxPresetNameBytes || name.front() == '.' || !iplug::IsValidUTF8(name))
    return false;
  for (size_t i = 0; i < name.size(); ++i)
  {
    // The byte is read unsigned, so the UTF-8 lead and continuation bytes compare as 0x80 to 0xFF
    // rather than as negative values.
    const auto c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
      return false;
    // U+0080..U+009F, the second set of control characters, is C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

std::string UserPresetPath(const std::string& folder, std::string_view name)
{
  std::string path = folder;
  // For example, folder "f" and name "Warm" give "f/Warm.fxp".
  path += '/';
  path += name;
  path += ".fxp";
  return path;
}

#pragma once
// Per-user paths and the small file helpers the settings and preset code share.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/plugin/IPlugUTF8.h"

namespace iplug
{
// The per-user settings folder of a plug-in: on Linux the XDG data folder
// ($XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, else the
// password database's home for the user) + "/" + pluginName. Empty when no home
// folder can be found, so callers never build a path at the file-system root.
// Nothing is created here. [any thread]
std::string INIPath(const char* pluginName);

// Creates `path` as a folder with exactly mode 0700 when its status cannot be
// read. Missing parent folders are created with 0700 too: unlike the other
// systems' per-user folders, ~/.local/share does not exist on every fresh Linux
// account. Returns whether the folder exists afterwards. [any thread]
bool EnsureFolder(const std::string& path);


// Replaces the file at `path` with `size` bytes without ever leaving a partial
// file: the bytes go to a uniquely named temporary file in the same folder
// (".<name>.XXXXXX", which no listing of ours mistakes for a preset), are flushed
// to disk, and the temporary file is renamed over `path`. On any failure the old
// file stays as it was and the temporary file is removed. The folder is not
// created. [any thread]
bool WriteFileAtomically(const std::string& path, const void* data, size_t size);

// Reads the whole regular file at `path` into `out`. False (and `out` empty) when
// the file cannot be opened or read, or holds more than maxBytes. [any thread]
bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes);
} // namespace iplug

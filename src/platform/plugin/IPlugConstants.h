#pragma once
// Framework-wide enumerations and limits of our own plug-in layer.

namespace iplug
{
// Where a parameter change came from; the plug-in reads it only to route notifications.
enum EParamSource
{
  kReset,
  kHost,
  kPresetRecall,
  kUI,
  kDelegate,
  kRecompile,
  kUnknown,
  kNumParamSources
};

// Hosts the framework can tell apart by name; only Logic changes behaviour here.
enum EHost
{
  kHostUninit = -1,
  kHostUnknown = 0,
  kHostLogic,
  kHostArdour,
  kHostReaper,
  kHostOther
};

constexpr int kNoParameter = -1;
constexpr int kNoTag = -1;
constexpr int MAX_PARAM_NAME_LEN = 32;
constexpr int MAX_PRESET_NAME_LEN = 256;
constexpr int MAX_PARAM_DISPLAY_LEN = 32;

// The framework's default tail: "no tail" in the hosts' sense.
constexpr int kDefaultTailSize = 0;
constexpr int kTailInfinite = 0xFFFFFF;
} // namespace iplug

#pragma once
// The format-independent plug-in base: configuration, parameters (through the
// editor delegate), the preset list and the default binary state.
#include <string>
#include <vector>

#include "platform/plugin/IPlugStructs.h"
#include "platform/plugin/WebViewEditorDelegate.h"

namespace iplug
{
class IPluginBase : public WebViewEditorDelegate
{
public:
  IPluginBase(int nParams, int nPresets, const Config& config);
  ~IPluginBase() override = default;

  const char* GetPluginName() const { return mPluginName.c_str(); }
  const char* GetProductName() const { return mProductName.c_str(); }
  const char* GetMfrName() const { return mMfrName.c_str(); }
  int GetPluginVersion(bool decimal) const;
  // "major.minor.revision" from the packed version word.
  std::string GetPluginVersionStr() const;
  int GetUniqueID() const { return mConfig.uniqueID; }
  int GetMfrID() const { return mConfig.mfrID; }
  const char* GetChannelIOStr() const { return mChannelIOStr.c_str(); }
  const Config& GetConfig() const { return mConfig; }
  const char* GetBundleID() const { return mBundleID.c_str(); }
  const char* GetAppGroupID() const { return mAppGroupID.c_str(); }
  bool DoesStateChunks() const { return mConfig.plugDoesChunks; }

  // State. The defaults write and read one little-endian double per parameter.
  // [main thread or the host's state thread]
  virtual bool SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
  virtual int UnserializeState(const IByteChunk& chunk, int startPos);
  // Where UnserializeState would say the chunk's state ends, or -1 when it
  // would refuse the chunk; changes nothing, so a format wrapper can check
  // what it reads around the chunk before anything is restored.
  virtual int CheckState(const IByteChunk& chunk, int startPos) const;
  bool SerializeParams(IByteChunk& chunk) const;
  // Reads one double per parameter from startPos, constrained to each parameter,
  // stopping at the first one that has no 8 bytes left. Returns the position
  // after the last double read (startPos when none was).
  int UnserializeParams(const IByteChunk& chunk, int startPos);

  // Presets. [main thread]
  // Fills the unused preset slots with the current state; a null name gives "Empty".
  void MakeDefaultPreset(const char* name = nullptr, int nPresets = 1);
  bool RestorePreset(int idx);
  bool RestorePreset(const char* name);
  int NPresets() const { return static_cast<int>(mPresets.size()); }
  const char* GetPresetName(int idx) const;
  int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }
  // Every parameter to its default value; nobody is notified.
  void DefaultParamValues();

  // Program files (".fxp", layout in IPluginBaseFXP.h). [main thread]
  // Replaces the file at `path` with the current state, named after the current
  // preset; the folder must exist. False when nothing was written.
  bool SaveProgramAsFXP(const char* path) const;
  // Restores a program file of this plug-in through UnserializeState (or, for a
  // parameter list, the normalised values), keeps that state as the current
  // preset under the file's name and notifies the editor. A missing, foreign,
  // truncated or oversized file, or a state the plug-in refuses, changes
  // nothing and gives false.
  bool LoadProgramFromFXP(const char* path);

protected:
  Config mConfig;
  std::string mPluginName;
  std::string mProductName;
  std::string mMfrName;
  std::string mChannelIOStr;
  std::string mBundleID;
  std::string mAppGroupID;
  std::vector<IPreset> mPresets;
  int mCurrentPresetIdx = 0;
};
} // namespace iplug

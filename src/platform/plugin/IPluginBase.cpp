/*
 * Implements the plug-in base's version numbers, its default state format of one double per
 * parameter, and its preset list. MakeDefaultPreset fills presets from SerializeState.
 * RestorePreset brings a preset back through UnserializeState, which reads the parameters and then
 * calls OnParamReset. After that RestorePreset records the index and calls OnRestoreState.
 */
#include "platform/plugin/IPluginBase.h"

#include <algorithm>
#include <cstdint>

namespace iplug
{
IPluginBase::IPluginBase(int nParams, int nPresets, const Config& config)
  : WebViewEditorDelegate(nParams)
  , mConfig(config)
  , mPluginName(config.pluginName)
  , mProductName(config.productName)
  , mMfrName(config.mfrName)
  , mChannelIOStr(config.channelIOStr)
  , mBundleID(config.bundleID)
  , mAppGroupID(config.appGroupID)
{
  // A negative preset count gives no slots.
  mPresets.resize(static_cast<size_t>(std::max(nPresets, 0)));
  SetEditorSize(config.plugWidth, config.plugHeight);
}

int IPluginBase::GetPluginVersion(bool decimal) const
{
  const int v = mConfig.vendorVersion;
  if (!decimal)
    return v;
  // The packed word holds major in bits 16 to 31, minor in bits 8 to 15 and revision in bits 0 to
  // 7, so 0x00010203 gives 10203 here and "1.2.3" below.
  return ((v >> 16) & 0xFFFF) * 10000 + ((v >> 8) & 0xFF) * 100 + (v & 0xFF);
}

std::string IPluginBase::GetPluginVersionStr() const
{
  const int v = mConfig.vendorVersion;
  return std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

bool IPluginBase::SerializeParams(IByteChunk& chunk) const
{
  for (int i = 0; i < NParams(); ++i)
  {
    const double v = GetParam(i)->Value();
    chunk.Put(&v);
  }
  // True only when the chunk holds bytes, counting any it held before; with no parameters and an
  // empty chunk it is false.
  return chunk.Size() > 0;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos)
{
  int pos = startPos;
  for (int i = 0; i < NParams(); ++i)
  {
    double v = 0.0;
    const int next = chunk.Get(&v, pos);
    if (next < 0)
      break;
    GetParam(i)->Set(GetParam(i)->Constrain(v));
    pos = next;
  }
  return pos;
}

int IPluginBase::UnserializeState(const IByteChunk& chunk, int startPos)
{
  const int pos = UnserializeParams(chunk, startPos);
  OnParamReset(kPresetRecall);
  return pos;
}

int IPluginBase::CheckState(const IByteChunk& chunk, int startPos) const
{
  // Computed in 64 bits so a large startPos cannot overflow: startPos 8 with 3 parameters ends at
  // 32, which is accepted when the chunk has at least 32 bytes.
  const int64_t end = int64_t{startPos} + int64_t{8} * NParams();
  return startPos >= 0 && end <= chunk.Size() ? static_cast<int>(end) : -1;
}

void IPluginBase::MakeDefaultPreset(const char* name, int nPresets)
{
  // Initialized slots are skipped, so each call fills at most nPresets further empty slots, in
  // order, all with the same current state.
  for (auto& preset : mPresets)
  {
    if (nPresets <= 0)
      break;
    if (preset.mInitialized)
      continue;
    preset.mInitialized = true;
    preset.mName = name ? name : "Empty";
    preset.mChunk.Clear();
    SerializeState(preset.mChunk);
    --nPresets;
  }
}

bool IPluginBase::RestorePreset(int idx)
{
  if (idx < 0 || idx >= NPresets() || !mPresets[static_cast<size_t>(idx)].mInitialized)
    return false;
  // With the default reading, a chunk from which no double is read returns position 0 and counts
  // as a failure, so the current index is left unchanged.
  if (UnserializeState(mPresets[static_cast<size_t>(idx)].mChunk, 0) < 1)
    return false;
  mCurrentPresetIdx = idx;
  OnRestoreState();
  return true;
}

bool IPluginBase::RestorePreset(const char* name)
{
  if (!name || !*name)
    return false;
  for (int i = 0; i < NPresets(); ++i)
  {
    // The first initialized slot whose name matches exactly is restored.
    if (mPresets[static_cast<size_t>(i)].mInitialized && mPresets[static_cast<size_t>(i)].mName == name)
      return RestorePreset(i);
  }
  return false;
}

const char* IPluginBase::GetPresetName(int idx) const
{
  if (idx < 0 || idx >= NPresets())
    return "";
  return mPresets[static_cast<size_t>(idx)].mName.c_str();
}

void IPluginBase::DefaultParamValues()
{
  for (int i = 0; i < NParams(); ++i)
    GetParam(i)->SetToDefault();
}
} // namespace iplug

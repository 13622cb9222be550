#pragma once
// Chunks built by hand, instances in a private settings folder, and a count of
// the parameter notifications a restore sends (seen through the log line that
// the target-loudness notification writes).
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/plugin/IPlugLogger.h"
#include "platform/plugin/TempFolder.h"
#include "support/PluginTestAccess.h"

// The length word as the state layout stores it: signed 32-bit little-endian.
inline iplug::IByteChunk ChunkWithLength(int32_t length, std::string_view bytes)
{
  iplug::IByteChunk chunk;
  uint8_t word[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                     static_cast<uint8_t>(static_cast<uint32_t>(length) >> 24)};
  chunk.PutBytes(word, 4);
  chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  return chunk;
}

inline iplug::IByteChunk ChunkOf(std::string_view text)
{
  return ChunkWithLength(static_cast<int32_t>(text.size()), text);
}

inline std::string BytesOf(const iplug::IByteChunk& chunk, int from = 0)
{
  return std::string(reinterpret_cast<const char*>(chunk.GetData()) + from, static_cast<size_t>(chunk.Size() - from));
}

// Every test instance reads and writes its settings in a fresh temporary folder.
class StateTest : public ::testing::Test
{
protected:
  StateTest() : mXdg(mTemp.Path())
  {
    iplug::SetLogSink([this](std::string_view line) {
      if (line.find("OnParamChange kParamTargetLoudness") != std::string_view::npos)
        ++mTargetNotifications;
    });
  }
  ~StateTest() override { iplug::SetLogSink({}); }

  static std::unique_ptr<TavrinQuorvane> NewPlug() { return std::unique_ptr<TavrinQuorvane>(MakePlug(iplug::InstanceInfo{})); }
  // The target's log line is queued (it may come from the audio thread); written out here.
  int TargetNotifications() const
  {
    iplug::FlushQueuedLogLines();
    return mTargetNotifications.load();
  }
  void ClearNotifications()
  {
    iplug::FlushQueuedLogLines();
    mTargetNotifications = 0;
  }
  std::string SettingsPath() const { return mTemp.Path() + "/TavrinQuorvane"; }

  TempFolder mTemp;
  ScopedXdgDataHome mXdg;
  std::atomic<int> mTargetNotifications{0};
};

inline double Value(TavrinQuorvane& plug, int idx) { return plug.GetParam(idx)->Value(); }

struct Params
{
  double target, trim, ceiling, bypass;
};

// Parameters set straight in the plug-in, without any notification, so a test
// can see that a restore notifies every one of them.
inline void SetQuietly(TavrinQuorvane& plug, const Params& p)
{
  plug.GetParam(kParamTargetLoudness)->Set(p.target);
  plug.GetParam(kParamLoudnessTrim)->Set(p.trim);
  plug.GetParam(kParamCeiling)->Set(p.ceiling);
  plug.GetParam(kParamBypass)->Set(p.bypass);
}

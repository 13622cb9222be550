#pragma once
// Plain records the framework passes around: the byte chunk used for state and
// presets, the build-time configuration, and the per-instance creation info.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace iplug
{
// A growable byte buffer with typed reads and writes. Values are stored in the
// machine's byte order, which on every platform we build for is little-endian;
// the state formats rely on that.
class IByteChunk
{
public:
  static_assert(std::endian::native == std::endian::little, "state formats are little-endian");

  int Size() const { return static_cast<int>(mBytes.size()); }
  void Resize(int newSize) { mBytes.resize(newSize > 0 ? static_cast<size_t>(newSize) : 0u); }
  void Clear() { mBytes.clear(); }
  uint8_t* GetData() { return mBytes.data(); }
  const uint8_t* GetData() const { return mBytes.data(); }

  // Appends; returns the new size.
  int PutBytes(const void* data, int size)
  {
    if (size > 0)
    {
      const auto* p = static_cast<const uint8_t*>(data);
      mBytes.insert(mBytes.end(), p, p + size);
    }
    return Size();
  }

  template <typename T>
  int Put(const T* value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    return PutBytes(value, static_cast<int>(sizeof(T)));
  }

  // Reads size bytes at startPos; returns the position after them, or -1 when
  // the chunk does not hold them (nothing is written then).
  int GetBytes(void* data, int size, int startPos) const
  {
    if (startPos < 0 || size < 0 || static_cast<int64_t>(startPos) + size > Size())
      return -1;
    if (size > 0)
      std::memcpy(data, mBytes.data() + startPos, static_cast<size_t>(size));
    return startPos + size;
  }

  template <typename T>
  int Get(T* value, int startPos) const
  {
    static_assert(std::is_trivially_copyable_v<T>);
    return GetBytes(value, static_cast<int>(sizeof(T)), startPos);
  }

  int PutChunk(const IByteChunk& other) { return PutBytes(other.GetData(), other.Size()); }

  bool IsEqual(const IByteChunk& other) const { return mBytes == other.mBytes; }

private:
  std::vector<uint8_t> mBytes;
};

// What the plug-in hands the framework at construction; fixed at build time.
struct Config
{
  int nParams = 0;
  int nPresets = 0;
  const char* channelIOStr = "";
  const char* pluginName = "";
  const char* productName = "";
  const char* mfrName = "";
  int vendorVersion = 0;
  int uniqueID = 0;
  int mfrID = 0;
  int latency = 0;
  bool plugDoesMidiIn = false;
  bool plugDoesMidiOut = false;
  bool plugDoesMPE = false;
  bool plugDoesChunks = false;
  int plugType = 0; // 0 effect, 1 instrument, 2 MIDI effect
  bool plugHasUI = false;
  int plugWidth = 0;
  int plugHeight = 0;
  int plugMinWidth = 0;
  int plugMaxWidth = 0;
  int plugMinHeight = 0;
  int plugMaxHeight = 0;
  bool plugHostResize = false;
  const char* bundleID = "";
  const char* appGroupID = "";
};

// Per-instance information a format wrapper may pass; VST3 passes nothing.
struct InstanceInfo
{
};

// One entry of the framework's preset list.
struct IPreset
{
  bool mInitialized = false;
  std::string mName = "Empty";
  IByteChunk mChunk;
};

// Four characters read as a big-endian 32-bit word, as plug-in IDs are written.
constexpr int FourCharCode(const char (&code)[5])
{
  return static_cast<int>((static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
                          (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
                          static_cast<uint32_t>(static_cast<uint8_t>(code[3])));
}
} // namespace iplug

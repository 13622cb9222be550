// The state reader takes any bytes from any start position. Afterwards the
// instance writes a text that is valid JSON without a single null, and reading
// that text back is stable after one round (a finished analysis becomes apply).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"

using namespace iplug;

namespace
{
TavrinQuorvane* gPlug = nullptr;
IByteChunk gDefaults;

std::string Text(const IByteChunk& chunk) { return std::string(reinterpret_cast<const char*>(chunk.GetData()) + 4, chunk.Size() - 4); }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Never the real user's settings folder.
  static char folder[] = "/tmp/tq-fuzz-XXXXXX";
  if (!mkdtemp(folder))
    std::abort();
  setenv("XDG_DATA_HOME", folder, 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  SetLogSink([](std::string_view) {});
  gPlug = MakePlug(InstanceInfo{});
  gPlug->SerializeState(gDefaults);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  gPlug->UnserializeState(gDefaults, 0); // every input starts from the same instance

  IByteChunk chunk;
  chunk.PutBytes(data, static_cast<int>(size));
  const int startPos = size > 0 ? data[0] % 6 : 0;
  const int end = gPlug->UnserializeState(chunk, startPos);
  const bool room = static_cast<int>(size) - startPos >= 4;
  if (room != (end >= 0) || (room && end < startPos + 4))
    std::abort();

  IByteChunk first;
  gPlug->SerializeState(first);
  const std::string text = Text(first);
  if (text.find("null") != std::string::npos || !nlohmann::json::accept(text))
    std::abort();

  gPlug->UnserializeState(first, 0);
  IByteChunk second;
  gPlug->SerializeState(second);
  gPlug->UnserializeState(second, 0);
  IByteChunk third;
  gPlug->SerializeState(third);
  if (!second.IsEqual(third))
    std::abort();
  return 0;
}

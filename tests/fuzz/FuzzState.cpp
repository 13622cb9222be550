// The state reader takes any bytes from any start position. A chunk it refuses
// leaves the instance exactly as it was; one it takes leaves every parameter
// and analysis value within its range. Afterwards the instance writes a text
// that is valid JSON without a single null, and reading that text back is
// stable after one round (a finished analysis becomes apply).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"
#include "platform/plugin/TempFolder.h"
#include "support/PluginTestAccess.h"

using namespace iplug;

namespace
{
TavrinQuorvane* gPlug = nullptr;
IByteChunk gDefaults;

std::string Text(const IByteChunk& chunk) { return std::string(reinterpret_cast<const char*>(chunk.GetData()) + 4, chunk.Size() - 4); }

bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// Every value the chunk may set, in the range its producer gives.
bool AllInRange(TavrinQuorvane& plug)
{
  for (int i = 0; i < plug.NParams(); ++i)
  {
    const IParam* param = plug.GetParam(i);
    if (!Within(param->Value(), param->GetMin(), param->GetMax()))
      return false;
  }
  // 60 dB either side of unity, with room for the last digits of the conversion.
  TavrinQuorvaneTestAccess access(plug);
  for (double gain : {access.ThrustGain().load(), access.LimiterGain().load(), access.CalcThrustGain().load(),
                      access.CalcLimiterGain().load()})
  {
    if (!Within(gain, 0.999e-3, 1.001e3))
      return false;
  }
  return Within(access.CalcReleaseTime().load(), 1.0, 999.0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Never the real user's settings folder: one of the run's own, removed when it exits.
  static const TempFolder folder;
  if (folder.Path().empty())
    std::abort();
  setenv("XDG_DATA_HOME", folder.Path().c_str(), 1);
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
  IByteChunk before;
  gPlug->SerializeState(before);
  const int checked = gPlug->CheckState(chunk, startPos);
  const int end = gPlug->UnserializeState(chunk, startPos);
  if (checked != end)
    std::abort();
  if (end < 0)
  {
    IByteChunk after;
    gPlug->SerializeState(after);
    if (!after.IsEqual(before))
      std::abort();
  }
  else if (end < startPos + 4 || !AllInRange(*gPlug))
  {
    std::abort();
  }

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

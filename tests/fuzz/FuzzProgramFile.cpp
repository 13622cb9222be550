// The program-file parser takes any bytes; a file it accepts is written again
// around the same state, and that file parses to the same state.
#include <cstdint>
#include <cstdlib>

#include "platform/plugin/IPluginBaseFXP.h"

using namespace iplug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  constexpr int kID = FourCharCode("sKyA");
  fxp::ProgramFile file;
  if (!fxp::ParseProgramFile(data, size, kID, file))
    return 0;
  if (file.kind != fxp::ProgramFile::kOpaqueChunk)
  {
    if (file.normalizedValues.size() != static_cast<size_t>(file.numParams))
      std::abort();
    return 0;
  }
  IByteChunk state;
  state.PutBytes(file.chunk.GetData() + file.stateStart, file.chunk.Size() - file.stateStart);
  const auto bytes = fxp::MakeProgramFile(kID, 10001, file.numParams, file.presetName, state);
  fxp::ProgramFile again;
  if (!fxp::ParseProgramFile(bytes.data(), bytes.size(), kID, again) || again.stateStart != 8 ||
      again.chunk.Size() != state.Size() + 8 || !file.presetName.starts_with(again.presetName))
    std::abort();
  for (int i = 0; i < state.Size(); ++i)
    if (again.chunk.GetData()[8 + i] != state.GetData()[i])
      std::abort();
  return 0;
}

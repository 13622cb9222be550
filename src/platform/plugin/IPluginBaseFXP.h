#pragma once
// The program file (".fxp") layout that IPluginBase::SaveProgramAsFXP and
// LoadProgramFromFXP write and read, as pure functions over bytes so the layout
// can be tested and fuzzed without files or a plug-in.
//
// Layout (header words big-endian):
//   0  "CcnK"   4  chunk size + 60   8  "FPCh" (opaque chunk) or "FxCk" (parameter list)
//   12 1        16 unique ID         20 version (major*10000 + minor*100 + patch)
//   24 number of parameters          28 preset name, 28 bytes, zero-padded
//   "FPCh": 56 chunk size, 60 the chunk: "tffp", little-endian 65536, then the state.
//   "FxCk": 56 one big-endian float per parameter, normalised.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin/IPlugStructs.h"

namespace iplug::fxp
{
// Larger files are refused unread: a real program file is a few hundred bytes.
constexpr size_t kMaxFileBytes = size_t{1} << 20;
constexpr int kHeaderBytes = 60;
constexpr int kNameBytes = 28;
constexpr int kFrameworkChunkVersion = 65536;

struct ProgramFile
{
  enum Kind
  {
    kOpaqueChunk,
    kParameterList
  };
  Kind kind = kOpaqueChunk;
  int numParams = 0;
  // The name field up to its first zero byte.
  std::string presetName;
  // kOpaqueChunk: the chunk's bytes and where the state starts in them
  // (8 after the framework's "tffp" header, else 0).
  IByteChunk chunk;
  int stateStart = 0;
  // kParameterList: the normalised values present in the file.
  std::vector<float> normalizedValues;
};

// Parses a whole file. False, with `out` unspecified, when the bytes are not a
// program file of the plug-in `uniqueID`, or any field it needs lies beyond `size`.
// [any thread]
bool ParseProgramFile(const uint8_t* data, size_t size, int uniqueID, ProgramFile& out);

// The bytes of an opaque-chunk program file around `state`. The name is cut to at
// most 27 bytes at a UTF-8 character boundary, so a terminator always follows it.
// Empty when the state is too large for a program file. [any thread]
std::vector<uint8_t> MakeProgramFile(int uniqueID, int versionDecimal, int numParams, std::string_view presetName,
                                     const IByteChunk& state);
} // namespace iplug::fxp

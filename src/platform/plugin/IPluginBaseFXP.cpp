// Program files: the layout as pure functions, and the plug-in base's save and load.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/plugin/IPlugPaths.h"
#include "platform/plugin/IPluginBase.h"
#include "platform/plugin/IPluginBaseFXP.h"

namespace iplug::fxp
{
namespace
{
constexpr uint32_t kMagicCcnK = 0x43636E4B; // "CcnK"
constexpr uint32_t kMagicFPCh = 0x46504368; // "FPCh"
constexpr uint32_t kMagicFxCk = 0x4678436B; // "FxCk"
constexpr uint32_t kMagicTffp = 0x74666670; // "tffp", read big-endian
constexpr int kOffsetNumParams = 24;
constexpr int kOffsetName = 28;
constexpr int kOffsetChunkSize = 56;

// Reads four bytes as a big-endian word; each caller has already checked that the four bytes lie
// inside the file.
uint32_t ReadBE(const uint8_t* p)
{
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void PutBE(std::vector<uint8_t>& out, uint32_t v)
{
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Little-endian; it writes the framework's chunk version after the chunk tag.
void PutLE(std::vector<uint8_t>& out, uint32_t v)
{
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 24));
}

// The longest prefix of at most maxBytes that does not end inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, size_t maxBytes)
{
  if (text.size() <= maxBytes)
    return text;
  size_t cut = maxBytes;
  // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx), the
  // character straddles the cut, so the cut steps back to that character's lead byte. With
  // maxBytes 27 and a two-byte character in bytes 26 and 27, the name keeps 26 bytes.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut);
}
} // namespace

bool ParseProgramFile(const uint8_t* data, size_t size, int uniqueID, ProgramFile& out)
{
  // 56 bytes is the smallest parameter-list file, because its values start at offset 56;
  // opaque-chunk files need 60 bytes, which is checked further down.
  if (!data || size < kHeaderBytes - 4 || size > kMaxFileBytes)
    return false;
  // The unique ID is compared as an unsigned word, so a negative ID matches its own bit pattern.
  if (ReadBE(data) != kMagicCcnK || ReadBE(data + 12) != 1 || ReadBE(data + 16) != static_cast<uint32_t>(uniqueID))
    return false;
  const uint32_t kind = ReadBE(data + 8);
  if (kind != kMagicFPCh && kind != kMagicFxCk)
    return false;

  const auto numParams = static_cast<int32_t>(ReadBE(data + kOffsetNumParams));
  const char* name = reinterpret_cast<const char*>(data + kOffsetName);
  out.numParams = numParams;
  // strnlen stops after 28 bytes, so a name field with no zero byte is still read within the
  // field.
  out.presetName.assign(name, strnlen(name, kNameBytes));

  // size is at least 56 here, so size minus 56 cannot wrap; 3 parameters need a file of at least
  // 68 bytes.
  if (kind == kMagicFxCk)
  {
    // Every value the header announces must be in the file.
    if (numParams < 0 || static_cast<uint64_t>(numParams) * 4 > size - kOffsetChunkSize)
      return false;
    out.kind = ProgramFile::kParameterList;
    out.normalizedValues.resize(static_cast<size_t>(numParams));
    // Each big-endian word is taken as the bits of a float, not converted from an integer.
    for (int i = 0; i < numParams; ++i)
      out.normalizedValues[static_cast<size_t>(i)] = std::bit_cast<float>(ReadBE(data + kOffsetChunkSize + 4 * i));
    return true;
  }

  if (size < kHeaderBytes)
    return false;
  const auto chunkSize = static_cast<int32_t>(ReadBE(data + kOffsetChunkSize));
  // The chunk may be shorter than the rest of the file, and bytes after it are ignored; a 100-byte
  // file allows a chunk of up to 40 bytes.
  if (chunkSize < 0 || static_cast<uint64_t>(chunkSize) > size - kHeaderBytes)
    return false;
  const uint8_t* chunk = data + kHeaderBytes;
  out.kind = ProgramFile::kOpaqueChunk;
  out.stateStart = 0;
  // A chunk that opens with the framework tag carries an eight-byte header; the version word after
  // the tag is skipped without being read.
  if (chunkSize >= 4 && ReadBE(chunk) == kMagicTffp)
  {
    if (chunkSize < 8)
      return false; // the framework's header is cut short
    out.stateStart = 8;
  }
  out.chunk.Clear();
  out.chunk.PutBytes(chunk, chunkSize);
  return true;
}

std::vector<uint8_t> MakeProgramFile(int uniqueID, int versionDecimal, int numParams, std::string_view presetName,
                                     const IByteChunk& state)
{
  // Caps the state so the whole file (60 header bytes, 8 framework bytes and the state) stays
  // within kMaxFileBytes, which ParseProgramFile accepts.
  if (static_cast<size_t>(state.Size()) > kMaxFileBytes - kHeaderBytes - 8)
    return {};
  const auto chunkSize = static_cast<uint32_t>(8 + state.Size());
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + chunkSize);
  PutBE(out, kMagicCcnK);
  // The word at offset 4 counts chunk plus header: a 24-byte state gives a 32-byte chunk, so this
  // word is 92 and the file is 92 bytes long.
  PutBE(out, chunkSize + kHeaderBytes);
  PutBE(out, kMagicFPCh);
  PutBE(out, 1);
  PutBE(out, static_cast<uint32_t>(uniqueID));
  PutBE(out, static_cast<uint32_t>(versionDecimal));
  PutBE(out, static_cast<uint32_t>(numParams));
  const std::string_view name = CutAtCharacter(presetName, kNameBytes - 1);
  out.insert(out.end(), name.begin(), name.end());
  // Zero-pads the field to 28 bytes; the name is at most 27 bytes, so at least one zero byte
  // follows it.
  out.resize(out.size() + (kNameBytes - name.size()), 0);
  PutBE(out, chunkSize);
  PutBE(out, kMagicTffp);
  PutLE(out, static_cast<uint32_t>(kFrameworkChunkVersion));
  out.insert(out.end(), state.GetData(), state.GetData() + state.Size());
  return out;
}
} // namespace iplug::fxp

namespace iplug
{
bool IPluginBase::SaveProgramAsFXP(const char* path) const
{
  if (!path || !*path)
    return false;
  IByteChunk state;
  SerializeState(state);
  // A current index outside the preset list saves an empty name.
  const std::string_view name = (mCurrentPresetIdx >= 0 && mCurrentPresetIdx < NPresets())
                                  ? std::string_view(mPresets[static_cast<size_t>(mCurrentPresetIdx)].mName)
                                  : std::string_view();
  const std::vector<uint8_t> bytes = fxp::MakeProgramFile(GetUniqueID(), GetPluginVersion(true), NParams(), name, state);
  if (bytes.empty())
    return false;
  return WriteFileAtomically(path, bytes.data(), bytes.size());
}

bool IPluginBase::LoadProgramFromFXP(const char* path)
{
  if (!path || !*path)
    return false;
  std::string bytes;
  // The read is capped at the same size limit that ParseProgramFile enforces.
  if (!ReadWholeFile(path, bytes, fxp::kMaxFileBytes))
    return false;
  fxp::ProgramFile file;
  if (!fxp::ParseProgramFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), GetUniqueID(), file))
    return false;

  if (file.kind == fxp::ProgramFile::kOpaqueChunk)
  {
    // The state starts after the framework header when one is present; a negative position means
    // the plug-in refused the state, and nothing after this runs.
    if (UnserializeState(file.chunk, file.stateStart) < 0)
      return false;
  }
  else
  {
    // Only values present in both the file and the plug-in are set: extra file values are ignored,
    // and parameters beyond the file's count keep their values.
    const int count = std::min(static_cast<int>(file.normalizedValues.size()), NParams());
    for (int i = 0; i < count; ++i)
      GetParam(i)->SetNormalized(file.normalizedValues[static_cast<size_t>(i)]);
    OnParamReset(kPresetRecall);
  }

  // The restored state becomes the current preset; a name that is not UTF-8
  // could not be shown, so the preset keeps the name it had.
  if (mCurrentPresetIdx >= 0 && mCurrentPresetIdx < NPresets())
  {
    IPreset& preset = mPresets[static_cast<size_t>(mCurrentPresetIdx)];
    if (IsValidUTF8(file.presetName))
      preset.mName = file.presetName;
    preset.mInitialized = true;
    preset.mChunk.Clear();
    // The slot is refilled from SerializeState, so it holds the plug-in's own state format rather
    // than the file's bytes or float list.
    SerializeState(preset.mChunk);
  }
  OnRestoreState();
  return true;
}
} // namespace iplug

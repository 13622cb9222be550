/*
 * Checks the plug-in's program files. A two-parameter plug-in saves and loads them, and
 * ExpectedFile rebuilds the same layout from PutBE, PutText and StateOf, so a saved file can be
 * compared byte for byte. Loads are tried from saved files, from hand-built files without the
 * framework header or with a parameter list in place of a chunk, and from malformed files. A
 * rejected load must change nothing the test can see: both values stay at 0, no recall is counted,
 * nothing is sent to the editor and the preset is still named "Empty".
 */
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plugin/IPlugAPIBase.h"
#include "platform/plugin/IPluginBaseFXP.h"
#include "platform/plugin/TempFolder.h"
#include "support/FileBytes.h"

using namespace iplug;

namespace
{
// Written at offset 16 of each expected file; the "another plug-in's ID" case changes only its
// last letter there.
constexpr int kID = FourCharCode("sKyA");

// Two parameters, the base's binary state (one double each), and a record of
// what the editor was sent.
class TwoParamPlugin : public IPlugAPIBase
{
public:
  // Both parameters default to 0, which the rejected-file test relies on when it checks that
  // nothing changed.
  TwoParamPlugin() : IPlugAPIBase(MakeConfig())
  {
    GetParam(0)->InitDouble("Gain", 0.0, -10.0, 10.0, 0.5, "dB");
    GetParam(1)->InitBool("On", false);
    MakeDefaultPreset(nullptr, 1);
  }
  // Only recalls are counted, per parameter, so a load that applies state shows as one count per
  // index and a rejected load as none.
  void OnParamChange(int idx, EParamSource source, int) override
  {
    if (source == kPresetRecall)
      ++recalls[idx];
  }
  // Keeps every value forwarded to the editor, in order; the round-trip test expects one
  // normalised value per parameter here.
  void SendParameterValueFromDelegate(int idx, double value, bool) override { sent.emplace_back(idx, value); }
  IPreset& CurrentPreset() { return mPresets[static_cast<size_t>(mCurrentPresetIdx)]; }

  int recalls[2] = {0, 0};
  std::vector<std::pair<int, double>> sent;

private:
  // One preset, so the current preset is index 0 and GetPresetName(0) reads the name a load sets;
  // for this config the word at offset 20 is expected to be 10001.
  static Config MakeConfig()
  {
    Config c;
    c.nParams = 2;
    c.nPresets = 1;
    c.pluginName = "Two";
    c.vendorVersion = 0x00010001;
    c.uniqueID = kID;
    return c;
  }
};

// Most significant byte first: 10001 (0x2711) becomes 00 00 27 11.
void PutBE(std::vector<uint8_t>& out, uint32_t v)
{
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends the characters without their terminator, so a four-letter tag adds exactly four bytes.
void PutText(std::vector<uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// Each double goes in as its eight bytes in memory order, so StateOf({2.5, 1.0}) is 16 bytes.
std::vector<uint8_t> StateOf(std::initializer_list<double> values)
{
  std::vector<uint8_t> state;
  for (double v : values)
  {
    uint8_t bytes[8];
    std::memcpy(bytes, &v, 8);
    state.insert(state.end(), bytes, bytes + 8);
  }
  return state;
}

// The program-file layout spelled out field by field.
std::vector<uint8_t> ExpectedFile(const std::string& name, const std::vector<uint8_t>& state, uint32_t id = kID,
                                  const char* kind = "FPCh", uint32_t fxVersion = 1, bool frameworkHeader = true)
{
  // The chunk is the state plus 8 bytes for the "tffp" tag and its word; for two doubles that is
  // 24, so the word at offset 4 is 84 and the file is 84 bytes long.
  const uint32_t chunkSize = static_cast<uint32_t>(state.size()) + (frameworkHeader ? 8 : 0);
  std::vector<uint8_t> out;
  PutText(out, "CcnK");
  PutBE(out, chunkSize + 60);
  PutText(out, kind);
  PutBE(out, fxVersion);
  PutBE(out, id);
  PutBE(out, 10001);
  PutBE(out, 2);
  // The name field is 28 bytes at offset 28, zero-filled after at most 28 copied bytes; the chunk
  // size follows at offset 56.
  std::vector<uint8_t> field(28, 0);
  std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 28));
  out.insert(out.end(), field.begin(), field.end());
  PutBE(out, chunkSize);
  if (frameworkHeader)
  {
    PutText(out, "tffp");
    out.insert(out.end(), {0x00, 0x00, 0x01, 0x00}); // 65536, little-endian
  }
  out.insert(out.end(), state.begin(), state.end());
  return out;
}

} // namespace

// Nothing renamed the preset, so the file carries the default name "Empty".
TEST(ProgramFile, SaveWritesTheLayoutByteForByte)
{
  TempFolder temp;
  TwoParamPlugin plug;
  plug.GetParam(0)->Set(2.5);
  plug.GetParam(1)->Set(1.0);
  const std::string path = temp / "p.fxp";
  ASSERT_TRUE(plug.SaveProgramAsFXP(path.c_str()));
  EXPECT_EQ(ReadWholeFile<std::vector<uint8_t>>(path), ExpectedFile("Empty", StateOf({2.5, 1.0})));
}

// Byte 27 of the name field must stay zero, so at most 27 name bytes are kept, and a character
// that would reach byte 27 is dropped whole. A two-byte e acute after 26 letters would fill bytes
// 26 and 27; after 25 letters it fits in bytes 25 and 26.
TEST(ProgramFile, NamesAreCutAtACharacterBoundaryLeavingATerminator)
{
  struct Case
  {
    std::string name;
    std::string field;
  };
  const std::string twentySeven(27, 'n');
  const Case cases[] = {
    {"", ""},
    {"short", "short"},
    {twentySeven, twentySeven},
    {twentySeven + "x", twentySeven},
    {std::string(26, 'n') + "\xC3\xA9", std::string(26, 'n')}, // e acute would straddle byte 27
    {std::string(25, 'n') + "\xC3\xA9", std::string(25, 'n') + "\xC3\xA9"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    IByteChunk state;
    const auto bytes = fxp::MakeProgramFile(kID, 10001, 2, c.name, state);
    // 60 header bytes plus 8 for the framework header around an empty state.
    ASSERT_EQ(bytes.size(), 68u);
    const std::string field(reinterpret_cast<const char*>(bytes.data() + 28), 28);
    EXPECT_EQ(field.substr(0, field.find('\0')), c.field);
    EXPECT_EQ(field[27], '\0');
  }
}

TEST(ProgramFile, RoundTripRestoresStateAndNamesTheCurrentPreset)
{
  TempFolder temp;
  TwoParamPlugin plug;
  plug.CurrentPreset().mName = "Loud mix";
  plug.GetParam(0)->Set(-3.5);
  plug.GetParam(1)->Set(1.0);
  const std::string path = temp / "p.fxp";
  ASSERT_TRUE(plug.SaveProgramAsFXP(path.c_str()));

  TwoParamPlugin other;
  ASSERT_TRUE(other.LoadProgramFromFXP(path.c_str()));
  EXPECT_EQ(other.GetParam(0)->Value(), -3.5);
  EXPECT_EQ(other.GetParam(1)->Value(), 1.0);
  EXPECT_STREQ(other.GetPresetName(0), "Loud mix");
  EXPECT_EQ(other.recalls[0], 1);
  EXPECT_EQ(other.recalls[1], 1);
  // The editor is sent every value once.
  ASSERT_EQ(other.sent.size(), 2u);
  // 0.325 is -3.5 dB normalised over -10 to 10: (-3.5 + 10) / 20.
  EXPECT_DOUBLE_EQ(other.sent[0].second, 0.325);
  EXPECT_EQ(other.sent[1].second, 1.0);
  // The current preset now holds the restored state.
  IByteChunk expected;
  other.SerializeState(expected);
  EXPECT_TRUE(other.CurrentPreset().mChunk.IsEqual(expected));
}

TEST(ProgramFile, ReadsAChunkWithoutTheFrameworkHeaderAndAParameterList)
{
  TempFolder temp;
  const std::string path = temp / "p.fxp";
  {
    TwoParamPlugin plug;
    // Without the framework header the chunk size equals the 16 state bytes, and the state starts
    // right after the chunk size word.
    WriteWholeFile(path, ExpectedFile("Bare", StateOf({4.0, 1.0}), kID, "FPCh", 1, false));
    ASSERT_TRUE(plug.LoadProgramFromFXP(path.c_str()));
    EXPECT_EQ(plug.GetParam(0)->Value(), 4.0);
    EXPECT_EQ(plug.GetParam(1)->Value(), 1.0);
    EXPECT_STREQ(plug.GetPresetName(0), "Bare");
  }
  {
    // Parameter list: one big-endian normalised float per parameter after the name.
    TwoParamPlugin plug;
    std::vector<uint8_t> file;
    PutText(file, "CcnK");
    PutBE(file, 52 + 8);
    PutText(file, "FxCk");
    PutBE(file, 1);
    PutBE(file, kID);
    PutBE(file, 10001);
    PutBE(file, 2);
    // Zero-fills the name field up to offset 56, where the parameter values begin.
    file.resize(56, 0);
    PutBE(file, 0x3F400000); // 0.75 → 5.0 dB
    PutBE(file, 0x3F800000); // 1.0 → on
    WriteWholeFile(path, file);
    ASSERT_TRUE(plug.LoadProgramFromFXP(path.c_str()));
    EXPECT_EQ(plug.GetParam(0)->Value(), 5.0);
    EXPECT_EQ(plug.GetParam(1)->Value(), 1.0);
    EXPECT_EQ(plug.recalls[0], 1);
  }
}

TEST(ProgramFile, RejectedFilesChangeNothing)
{
  const std::vector<uint8_t> good = ExpectedFile("Name", StateOf({4.0, 1.0}));
  auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> file = good;
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(offset));
    return file;
  };
  // A prefix of the good file; cut(59) stops inside the chunk size word, which spans offsets 56 to
  // 59.
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)); };
  std::vector<uint8_t> oversized = good;
  oversized.resize(fxp::kMaxFileBytes + 1, 0);
  std::vector<uint8_t> fxckTooFew = with(8, {'F', 'x', 'C', 'k'});
  const uint8_t manyParams[] = {0x00, 0x01, 0x00, 0x00}; // 65536 values announced
  // Offset 24 holds the parameter count: 65536 values would need 262144 bytes, far more than this
  // 84-byte file has.
  std::copy(std::begin(manyParams), std::end(manyParams), fxckTooFew.begin() + 24);

  struct Case
  {
    const char* what;
    std::vector<uint8_t> file;
  };
  // Read as a signed number, the chunk size 0xFFFFFFF0 is -16; a chunk size of 6 is less than the
  // 8 bytes the framework tag and its word need.
  const Case cases[] = {
    {"empty file", {}},
    {"15 bytes", cut(15)},
    {"header cut before the chunk size", cut(59)},
    {"chunk cut short", cut(good.size() - 1)},
    {"wrong magic", with(0, {'C', 'c', 'n', 'Q'})},
    {"wrong kind", with(8, {'F', 'B', 'C', 'h'})},
    {"version word 2", with(12, {0, 0, 0, 2})},
    {"another plug-in's ID", with(16, {'s', 'K', 'y', 'B'})},
    {"negative chunk size", with(56, {0xFF, 0xFF, 0xFF, 0xF0})},
    {"chunk size beyond the file", with(56, {0x7F, 0xFF, 0xFF, 0xFF})},
    {"framework header cut short", with(56, {0, 0, 0, 6})},
    {"oversized file", oversized},
    {"parameter list longer than the file", fxckTooFew},
  };
  TempFolder temp;
  // A fresh plug-in for each case, so any value, recall, sent value or name that a rejected load
  // changed would show.
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::string path = temp / "bad.fxp";
    WriteWholeFile(path, c.file);
    TwoParamPlugin plug;
    EXPECT_FALSE(plug.LoadProgramFromFXP(path.c_str()));
    EXPECT_EQ(plug.GetParam(0)->Value(), 0.0);
    EXPECT_EQ(plug.GetParam(1)->Value(), 0.0);
    EXPECT_EQ(plug.recalls[0], 0);
    EXPECT_TRUE(plug.sent.empty());
    EXPECT_STREQ(plug.GetPresetName(0), "Empty");
  }
  TwoParamPlugin plug;
  EXPECT_FALSE(plug.LoadProgramFromFXP((temp / "missing.fxp").c_str()));
  EXPECT_FALSE(plug.LoadProgramFromFXP(""));
  EXPECT_EQ(plug.recalls[0], 0);
}

TEST(ProgramFile, ANameThatIsNotUTF8KeepsThePresetName)
{
  TempFolder temp;
  const std::string path = temp / "p.fxp";
  WriteWholeFile(path, ExpectedFile("bad\xFFname", StateOf({1.0, 0.0})));
  TwoParamPlugin plug;
  // The state still loads; only the name, which is not valid UTF-8, is left out.
  ASSERT_TRUE(plug.LoadProgramFromFXP(path.c_str()));
  EXPECT_EQ(plug.GetParam(0)->Value(), 1.0);
  EXPECT_STREQ(plug.GetPresetName(0), "Empty");
}

TEST(ProgramFile, SaveIntoAMissingFolderWritesNothing)
{
  TempFolder temp;
  TwoParamPlugin plug;
  EXPECT_FALSE(plug.SaveProgramAsFXP((temp / "none/p.fxp").c_str()));
  EXPECT_FALSE(plug.SaveProgramAsFXP(""));
}

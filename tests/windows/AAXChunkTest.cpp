// The AAX chunk calls: the one chunk sKyA, its size then its bytes, a restore
// through it, and the comparison with the current state.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "WindowsTestSupport.h"
#include "core/TavrinQuorvane.h"
#include "support/PluginTestAccess.h"

namespace
{
// The chunk ID the plug-in answers to in every chunk call below.
constexpr AAX_CTypeID kChunkID = 0x734B7941; // sKyA
// One more than kChunkID, an ID the plug-in refuses in each chunk call.
constexpr AAX_CTypeID kOtherID = 0x734B7942;

// Each test gets a plug-in of its own, made through MakePlug with default instance info, so a
// parameter or gain set in one test never reaches another.
class AAXChunkTest : public WindowsLayerTest
{
protected:
  void SetUp() override
  {
    // The Windows test layer is set up first, so the plug-in is constructed against it.
    WindowsLayerTest::SetUp();
    plug.reset(MakePlug(iplug::InstanceInfo{}));
  }

  // The host's two calls: the size, then the bytes into a buffer of that size.
  std::vector<uint8_t> HostSavesChunk(TavrinQuorvane& p)
  {
    // Starts at zero, so a GetChunkSize that wrote nothing would give an empty buffer and fail the
    // comparisons that follow.
    uint32_t size = 0;
    EXPECT_EQ(p.GetChunkSize(kChunkID, &size), AAX_SUCCESS);
    std::vector<uint8_t> buffer(size);
    AAX_SPlugInChunk chunk;
    chunk.fSize = static_cast<int32_t>(size);
    chunk.fData = buffer.data();
    EXPECT_EQ(p.GetChunk(kChunkID, &chunk), AAX_SUCCESS);
    // GetChunk reports in fSize how many bytes it wrote, which can be fewer than asked for when
    // the state shrank between the calls; trimming keeps only those.
    buffer.resize(static_cast<size_t>(chunk.fSize));
    return buffer;
  }

  // The JSON text inside a chunk, after its little-endian length.
  static nlohmann::json ChunkDocument(const std::vector<uint8_t>& bytes)
  {
    EXPECT_GE(bytes.size(), 4u);
    // Assembled least significant byte first: 05 00 00 00 followed by five bytes of text gives n =
    // 5 and a chunk of 9 bytes.
    const uint32_t n = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                       (uint32_t(bytes[3]) << 24);
    EXPECT_EQ(bytes.size(), 4u + n);
    // The parse starts past the four-byte length and reads to the end of the chunk.
    return nlohmann::json::parse(bytes.begin() + 4, bytes.end());
  }

  std::unique_ptr<TavrinQuorvane> plug;
};
} // namespace

TEST_F(AAXChunkTest, OneChunkAtIndexZero)
{
  // Starts at -1, so a call that leaves the count unwritten fails the check.
  int32_t count = -1;
  EXPECT_EQ(plug->GetNumberOfChunks(&count), AAX_SUCCESS);
  EXPECT_EQ(count, 1);
  // Index 0, one past the only chunk, a negative index and one further out: only 0 succeeds.
  for (int32_t index : {0, 1, -1, 2})
  {
    SCOPED_TRACE(index);
    AAX_CTypeID id = 12345;
    const AAX_Result r = plug->GetChunkIDFromIndex(index, &id);
    EXPECT_EQ(r, index == 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_INDEX);
    if (index == 0)
    {
      EXPECT_EQ(id, kChunkID);
    }
  }
}

TEST_F(AAXChunkTest, OtherChunkIdsAreRefused)
{
  // Starts at 99, so the check shows that the refusal also writes a size of zero.
  uint32_t size = 99;
  EXPECT_EQ(plug->GetChunkSize(kOtherID, &size), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(size, 0u);
  // Filled with 0xAB, so any byte a refused GetChunk wrote would show in the first one.
  std::vector<uint8_t> buffer(4096, 0xAB);
  AAX_SPlugInChunk chunk;
  chunk.fSize = 4096;
  chunk.fData = buffer.data();
  EXPECT_EQ(plug->GetChunk(kOtherID, &chunk), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(plug->SetChunk(kOtherID, &chunk), AAX_ERROR_INVALID_CHUNK_ID);
  // A refused SetChunk is not counted as a change.
  EXPECT_EQ(plug->GetNumPlugInChanges(), 0);
}

TEST_F(AAXChunkTest, SizeThenBytesAreTheStateChunk)
{
  const std::vector<uint8_t> saved = HostSavesChunk(*plug);
  iplug::IByteChunk direct;
  ASSERT_TRUE(plug->SerializeState(direct));
  // The host's two-call path hands over exactly the bytes SerializeState produces, length and
  // content alike.
  ASSERT_EQ(saved.size(), static_cast<size_t>(direct.Size()));
  EXPECT_EQ(std::memcmp(saved.data(), direct.GetData(), saved.size()), 0);

  const nlohmann::json doc = ChunkDocument(saved);
  EXPECT_EQ(doc.at("version"), "1.0.1");
  EXPECT_EQ(doc.at("params").size(), 4u);
  EXPECT_EQ(doc.at("custom_state"), 1);
}

TEST_F(AAXChunkTest, StateThatGrowsBetweenTheTwoCallsNeverOverrunsTheHostsBuffer)
{
  // Measured before the gain changes, as a host does before allocating.
  uint32_t size = 0;
  ASSERT_EQ(plug->GetChunkSize(kChunkID, &size), AAX_SUCCESS);
  // A longer number now: the chunk would need more bytes than the host has.
  TavrinQuorvaneTestAccess(*plug).ThrustGain() = 1.2345678901234567;
  iplug::IByteChunk grown;
  plug->SerializeState(grown);
  // Confirms the new state really needs more bytes than the host measured.
  ASSERT_GT(static_cast<uint32_t>(grown.Size()), size);

  auto buffer = std::make_unique<uint8_t[]>(size); // exactly what the host allocated
  AAX_SPlugInChunk chunk;
  chunk.fSize = static_cast<int32_t>(size);
  chunk.fData = buffer.get();
  ASSERT_EQ(plug->GetChunk(kChunkID, &chunk), AAX_SUCCESS);
  // The write fills exactly the measured size, never more.
  EXPECT_EQ(static_cast<uint32_t>(chunk.fSize), size);
  // The host gets the whole state it measured.
  const nlohmann::json doc = ChunkDocument(std::vector<uint8_t>(buffer.get(), buffer.get() + size));
  // 1.0 is the gain before the change: the host gets the state it measured, whole, rather than a
  // new state cut short.
  EXPECT_EQ(doc.at("thrust_gain"), 1.0);
}

TEST_F(AAXChunkTest, StateThatShrinksBetweenTheTwoCallsHandsTheNewBytes)
{
  // The long number first, so the measured size is larger than the state that follows once the
  // gain becomes 2.0.
  TavrinQuorvaneTestAccess(*plug).ThrustGain() = 1.2345678901234567;
  uint32_t size = 0;
  ASSERT_EQ(plug->GetChunkSize(kChunkID, &size), AAX_SUCCESS);
  TavrinQuorvaneTestAccess(*plug).ThrustGain() = 2.0;
  std::vector<uint8_t> buffer(size);
  AAX_SPlugInChunk chunk;
  chunk.fSize = static_cast<int32_t>(size);
  chunk.fData = buffer.data();
  ASSERT_EQ(plug->GetChunk(kChunkID, &chunk), AAX_SUCCESS);
  // The shorter state is written, and fSize tells the host how many of its bytes hold it.
  ASSERT_LT(static_cast<uint32_t>(chunk.fSize), size);
  buffer.resize(static_cast<size_t>(chunk.fSize));
  EXPECT_EQ(ChunkDocument(buffer).at("thrust_gain"), 2.0);
}

TEST_F(AAXChunkTest, SetChunkRestoresTellsTheHostAndCountsOneChange)
{
  std::unique_ptr<TavrinQuorvane> source(MakePlug(iplug::InstanceInfo{}));
  source->GetParam(kParamTargetLoudness)->Set(-20.0);
  source->GetParam(kParamBypass)->Set(1.0);
  source->GetParam(kParamCeiling)->Set(-1.5);
  const std::vector<uint8_t> saved = HostSavesChunk(*source);

  AAX_SPlugInChunk chunk;
  chunk.fChunkID = kChunkID;
  chunk.fSize = static_cast<int32_t>(saved.size());
  chunk.fData = const_cast<uint8_t*>(saved.data());
  ASSERT_EQ(plug->SetChunk(kChunkID, &chunk), AAX_SUCCESS);

  EXPECT_DOUBLE_EQ(plug->GetParam(kParamTargetLoudness)->Value(), -20.0);
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamBypass)->Value(), 1.0);
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamCeiling)->Value(), -1.5);
  // The restore reaches the processor's atomic target as well as the parameter.
  EXPECT_DOUBLE_EQ(TavrinQuorvaneTestAccess(*plug).TargetLoudness().load(), -20.0);
  // The host's parameters hold the normalised values: (-20 - -30) / 25, 1, (-1.5 - -6) / 6, and trim's 0.5.
  EXPECT_NEAR(plug->GetHostParameterNormalized(kParamTargetLoudness), 0.4, 1e-12);
  EXPECT_NEAR(plug->GetHostParameterNormalized(kParamLoudnessTrim), 0.5, 1e-12);
  EXPECT_NEAR(plug->GetHostParameterNormalized(kParamCeiling), 0.75, 1e-12);
  EXPECT_NEAR(plug->GetHostParameterNormalized(kParamBypass), 1.0, 1e-12);
  // Three parameters changed, yet the whole restore counts as a single change.
  EXPECT_EQ(plug->GetNumPlugInChanges(), 1);
  // A recording saved comes back idle.
  EXPECT_EQ(plug->GetAnalysisState(), kAnalysisIdle);
}

TEST_F(AAXChunkTest, AChunkThePlugInRefusesIsReportedAndChangesNothing)
{
  // Not our JSON and not the binary layout: refused, and the host hears of it.
  const uint8_t junk[] = {0x01, 0x00, 0x00, 0x00, 'x'};
  AAX_SPlugInChunk chunk;
  // A four-byte length of 1 followed by one byte: the sizes agree, but the text is not a state
  // document.
  chunk.fSize = sizeof(junk);
  chunk.fData = const_cast<uint8_t*>(junk);
  EXPECT_NE(plug->SetChunk(kChunkID, &chunk), AAX_SUCCESS);
  // The target loudness keeps its value of -14.0 after the refusal.
  EXPECT_DOUBLE_EQ(plug->GetParam(kParamTargetLoudness)->Value(), -14.0);
  // An empty chunk with no data is refused as well.
  chunk.fSize = 0;
  chunk.fData = nullptr;
  EXPECT_NE(plug->SetChunk(kChunkID, &chunk), AAX_SUCCESS);
  // Neither refusal counts as a change.
  EXPECT_EQ(plug->GetNumPlugInChanges(), 0);
}

TEST_F(AAXChunkTest, CompareActiveChunkComparesWithTheCurrentState)
{
  std::vector<uint8_t> saved = HostSavesChunk(*plug);
  AAX_SPlugInChunk chunk;
  chunk.fChunkID = kChunkID;
  chunk.fSize = static_cast<int32_t>(saved.size());
  chunk.fData = saved.data();
  bool equal = false;
  ASSERT_EQ(plug->CompareActiveChunk(&chunk, &equal), AAX_SUCCESS);
  // A chunk saved from the current state compares equal.
  EXPECT_TRUE(equal);

  // Changing one parameter is enough to make the same chunk differ.
  plug->GetParam(kParamLoudnessTrim)->Set(3.0);
  ASSERT_EQ(plug->CompareActiveChunk(&chunk, &equal), AAX_SUCCESS);
  EXPECT_FALSE(equal);

  // Under the other ID the chunk compares unequal even with trim set back to 0.0, and the call
  // itself still succeeds.
  chunk.fChunkID = kOtherID;
  plug->GetParam(kParamLoudnessTrim)->Set(0.0);
  ASSERT_EQ(plug->CompareActiveChunk(&chunk, &equal), AAX_SUCCESS);
  EXPECT_FALSE(equal);
}

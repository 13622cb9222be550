// The processor-feature probe against the CPUID the layer reports.
#include <array>
#include <cmath>
#include <cpuid.h>
#include <map>
#include <vector>

#include "WindowsTestSupport.h"
#include "dsp/filters/BiquadFilters.h"
#include "dsp/filters/CpuFeatures.h"
#include "windows/CpuFeatureProbe.h"

namespace
{
// InitCpuFeatures and the tests overwrite the global feature record. Saving it in SetUp and
// restoring it in TearDown keeps the load-time values for LoadTimeProbeReadTheRealProcessor
// whatever order the tests run in.
class CpuFeaturesTest : public WindowsLayerTest
{
protected:
  void SetUp() override
  {
    WindowsLayerTest::SetUp();
    saved = gCpuFeatures;
  }
  void TearDown() override
  {
    gCpuFeatures = saved;
    WindowsLayerTest::TearDown();
  }
  // A processor whose highest leaf is `maxLeaf` and whose leaf 1 has these ECX and EDX.
  static void Processor(int maxLeaf, uint32_t ecx, uint32_t edx)
  {
    // Leaf 0's first register is the highest leaf the probe may ask for. In leaf 1, registers 2
    // and 3 are the ECX and EDX words under test.
    winrec::Get().cpuidByLeaf = std::map<int, std::array<int, 4>>{
      {0, {maxLeaf, 0x756e6547, 0x6c65746e, 0x49656e69}},
      {1, {0x000306c3, 0, static_cast<int>(ecx), static_cast<int>(edx)}},
    };
  }
  // The order matches kFlagBits, so index i in both refers to the same feature.
  static std::array<bool, 7> Flags()
  {
    const CpuFeatures& f = gCpuFeatures;
    return {f.mmx, f.fxsr, f.sse, f.sse3, f.ssse3, f.sse41, f.sse42};
  }
  CpuFeatures saved;
};

// Register (2 = ECX, 3 = EDX) and bit of each flag, in the record's order.
struct FlagBit
{
  const char* name;
  int reg;
  int bit;
};
constexpr FlagBit kFlagBits[7] = {{"MMX", 3, 23},  {"FXSR", 3, 24},   {"SSE", 3, 25},   {"SSE3", 2, 0},
                                  {"SSSE3", 2, 9}, {"SSE4.1", 2, 19}, {"SSE4.2", 2, 20}};
} // namespace

TEST_F(CpuFeaturesTest, EachFlagComesFromItsOwnBit)
{
  for (int i = 0; i < 7; ++i)
  {
    SCOPED_TRACE(kFlagBits[i].name);
    const uint32_t bit = 1u << kFlagBits[i].bit;
    // Only this flag's bit is set, in its own register, with the highest leaf at 1. For example,
    // SSE3 is ECX bit 0, giving ecx = 1 and edx = 0.
    Processor(1, kFlagBits[i].reg == 2 ? bit : 0, kFlagBits[i].reg == 3 ? bit : 0);
    InitCpuFeatures();
    std::array<bool, 7> expected{};
    expected[static_cast<size_t>(i)] = true;
    EXPECT_EQ(Flags(), expected);
  }
}

TEST_F(CpuFeaturesTest, TableOfProcessors)
{
  struct Case
  {
    const char* name;
    int maxLeaf;
    uint32_t ecx, edx;
    std::array<bool, 7> flags;
    std::vector<int> leavesAsked;
  };
  // The "all seven" ECX sets bits 0, 9, 19 and 20, and its EDX sets bits 23 to 25. "other bits
  // only" sets every bit except those. The last two cases keep leaf 1 all ones to show it is never
  // read.
  const Case cases[] = {
    {"all seven", 13, 0x00180201, 0x03800000, {true, true, true, true, true, true, true}, {0, 1}},
    {"no SSE3 or later", 2, 0, 0x03800000, {true, true, true, false, false, false, false}, {0, 1}},
    {"other bits only", 1, ~0x00180201u, ~0x03800000u, {}, {0, 1}},
    {"no leaf 1", 0, 0xffffffff, 0xffffffff, {}, {0}},
    {"highest leaf negative", static_cast<int>(0x80000004u), 0xffffffff, 0xffffffff, {}, {0}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    winrec::Get().cpuidLeaves.clear();
    // Every flag is set true first, so a case expecting false proves the probe clears the flag
    // rather than leaving it unchanged.
    gCpuFeatures.mmx = gCpuFeatures.fxsr = gCpuFeatures.sse = gCpuFeatures.sse3 = true;
    gCpuFeatures.ssse3 = gCpuFeatures.sse41 = gCpuFeatures.sse42 = true;
    Processor(c.maxLeaf, c.ecx, c.edx);
    InitCpuFeatures();
    EXPECT_EQ(Flags(), c.flags);
    EXPECT_EQ(winrec::Get().cpuidLeaves, c.leavesAsked);
  }
}

TEST_F(CpuFeaturesTest, LoadTimeProbeReadTheRealProcessor)
{
  ASSERT_TRUE(CpuFeaturesProbedAtLoad());
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid returns 0 when leaf 1 is not supported. The expected flags are read from the same
  // bits the probe uses.
  ASSERT_NE(__get_cpuid(1, &a, &b, &c, &d), 0);
  const std::array<bool, 7> expected = {(d >> 23 & 1) != 0, (d >> 24 & 1) != 0, (d >> 25 & 1) != 0, (c & 1) != 0,
                                        (c >> 9 & 1) != 0,  (c >> 19 & 1) != 0, (c >> 20 & 1) != 0};
  EXPECT_EQ(Flags(), expected);
}

TEST_F(CpuFeaturesTest, FiltersGiveTheSameOutputWithoutSse3)
{
  auto run = [](bool sse3) {
    gCpuFeatures.sse3 = sse3;
    DspOld::BiquadHighPass<2> filter;
    // Both runs use the same settings and the same generated input, so only the SSE3 flag differs
    // between them.
    filter.Setup(60.0 / 48000.0, 0.707);
    std::vector<double> samples(2 * 512);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = std::sin(0.001 * static_cast<double>(i * i % 977)) * (i % 2 ? 0.5 : -0.8);
    filter.Process(256, samples.data(), 0);
    // The two calls cover the first and second halves of the buffer, so state carried over from
    // the first block also feeds the second.
    filter.Process(256, samples.data() + 512, 0);
    return samples;
  };
  // The probe sees no SSE3. run then switches the flag by hand to force each path.
  Processor(1, 0, 0x03800000); // no SSE3
  InitCpuFeatures();
  ASSERT_FALSE(gCpuFeatures.sse3);
  const std::vector<double> without = run(false);
  const std::vector<double> with = run(true);
  ASSERT_EQ(without.size(), with.size());
  for (size_t i = 0; i < with.size(); ++i)
    ASSERT_EQ(without[i], with[i]) << "sample " << i;
}

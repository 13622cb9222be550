/*
 * Runs each dynamics processor over seeded random programme material, in blocks of random length,
 * and asserts that every output sample is finite and not subnormal. The limiter variants get a
 * subnormal bed in their input. The compressor, the two limiter stages and the gain computer are
 * swept over four drive levels and several parameter combinations. Each seed is advanced before it
 * is used, so every case gets its own material and block pattern and still reruns identically.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"

using namespace dynamics_test;

namespace
{
// Calls process on consecutive blocks of random length (0 to 1024 frames).
void InRandomBlocks(std::vector<double>& samples, unsigned seed, const std::function<void(double*, int)>& process)
{
  // Seeded with the same value as the material it slices, so a failing case replays the same block
  // boundaries.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(0, 1024);
  size_t start = 0;
  while (start < samples.size())
  {
    // The draw may be 0, so empty blocks reach process too. The min clamps the last block to what
    // remains: with 100 frames left and a draw of 500, the block is 100 frames.
    const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(size(rng)), samples.size() - start));
    process(samples.data() + start, frames);
    start += static_cast<size_t>(frames);
  }
}
}  // namespace

// The limiter variants add the family's anti-denormal offset, so their
// material includes a bed of subnormal input.
TEST(DynamicsProgramme, ReleaseVariantsGiveNoNanInfiniteOrSubnormalOutput)
{
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<Limiter>()>>> makers = {
      {"two-stage", [] { return std::make_unique<TwoStageReleaseLimiter>(); }},
      {"three-stage", [] { return std::make_unique<ThreeStageReleaseLimiter>(); }},
      {"analog", [] { return std::make_unique<AnalogLimiter>(); }}};
  // Incremented before every Programme call, so the cases use 301, 302 and so on and never share
  // material.
  unsigned seed = 300;
  for (const auto& [name, make] : makers)
  {
    for (int rate : {44100, 96000})
    {
      for (double releaseMs : {1.0, 50.0, 500.0})
      {
        for (bool lookahead : {true, false})
        {
          SCOPED_TRACE(std::string(name) + ", rate " + std::to_string(rate) + ", release " +
                       std::to_string(releaseMs) + " ms" + (lookahead ? ", look-ahead" : ""));
          std::unique_ptr<Limiter> limiter = make();
          limiter->SetSampleRate(rate);
          limiter->SetChannels(1);
          limiter->SetLookahead(lookahead);
          limiter->SetRelease(releaseMs);
          limiter->SetThreshold(-1.0);
          // Half a second at a +12 dB peak with the subnormal bed. The seed incremented here is
          // the same value InRandomBlocks uses on the next line.
          std::vector<double> samples = Programme(rate, 0.5, DbToGain(12.0), true, ++seed);
          InRandomBlocks(samples, seed, [&](double* block, int frames) { limiter->Process(&block, frames); });
          ASSERT_TRUE(AllNormalOrZero(samples));
          // After the run, gain reduction must read as a non-positive dB figure.
          EXPECT_LE(limiter->GetGainReductionDb(), 0.0);
        }
      }
    }
  }
}

// The dynamics processors only scale their input (no offset), so subnormal
// input would come out subnormal by design; their material is normal or zero,
// with long silences in which every envelope decays toward zero.
TEST(DynamicsProgramme, DynamicsProcessorsGiveNoNanInfiniteOrSubnormalOutput)
{
  unsigned seed = 400;
  for (double driveDb : {-20.0, 0.0, 12.0, 24.0})
  {
    const int rate = 48000;
    // The same peak drives all four processor groups below, from -20 to +24 dB.
    const double peak = DbToGain(driveDb);
    auto material = [&](unsigned s) { return Programme(rate, 0.6, peak, false, s); };
    std::string level = "peak " + std::to_string(driveDb) + " dB";

    // Variant 0 uses ratio 4 with a 9 dB knee and manual settings. Variant 1 uses ratio 20, a hard
    // knee and the external key. Variant 2 turns on every auto option, including threshold.
    // Variant 3 has zero attack and release and every auto option except threshold.
    for (int variant = 0; variant < 4; ++variant)
    {
      SCOPED_TRACE("compressor variant " + std::to_string(variant) + ", " + level);
      DynamicsCompressor compressor(0.5, 60.0, 5.0, 800.0);
      compressor.SetSampleRate(rate);
      compressor.SetAttack(variant == 3 ? 0.0 : 5.0);
      compressor.SetRelease(variant == 3 ? 0.0 : 120.0);
      compressor.SetChannels(2);
      compressor.SetRatio(variant == 0 ? 4.0 : 20.0);
      compressor.SetThreshold(-24.0);
      compressor.SetKnee(variant == 1 ? 0.0 : 9.0);
      compressor.SetMakeup(6.0);
      const bool automatic = variant >= 2;
      compressor.SetAutoAttack(automatic);
      compressor.SetAutoRelease(automatic);
      compressor.SetAutoKnee(automatic);
      compressor.SetAutoMakeup(automatic);
      compressor.SetAutoThreshold(variant == 2);
      // Three independent buffers on consecutive seeds, so the key differs from both channels;
      // only variant 1 enables it.
      std::vector<double> left = material(++seed), right = material(++seed), key = material(++seed);
      double* keyPointers[2] = {key.data(), key.data()};
      compressor.SetSidechain(keyPointers);
      compressor.SetSidechainEnabled(variant == 1);
      // Both channels advance together in blocks of random length.
      std::mt19937 rng(seed);
      std::uniform_int_distribution<int> size(0, 1024);
      for (size_t start = 0; start < left.size();)
      {
        const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(size(rng)), left.size() - start));
        double* channels[2] = {left.data() + start, right.data() + start};
        // Both key pointers move to the block's offset before each Process, so the key stays
        // aligned with the channel frames although the array was passed to SetSidechain only once.
        keyPointers[0] = keyPointers[1] = key.data() + start;
        compressor.Process(channels, frames);
        start += static_cast<size_t>(frames);
      }
      ASSERT_TRUE(AllNormalOrZero(left));
      ASSERT_TRUE(AllNormalOrZero(right));
    }

    // Attack modes 0, 2 and 4 follow the character, and each is crossed with release modes 0, 3
    // and 4.
    for (int character = 0; character < 3; ++character)
    {
      for (int releaseMode : {0, 3, 4})
      {
        SCOPED_TRACE("six-mode character " + std::to_string(character) + ", release mode " +
                     std::to_string(releaseMode) + ", " + level);
        SixModeLimiterStage stage(2.0, -3.0, 0.1);
        stage.SetSampleRate(rate);
        stage.SetCharacter(character);
        stage.SetReleaseMode(releaseMode);
        stage.SetAttackMode(character * 2);
        std::vector<double> samples = material(++seed);
        InRandomBlocks(samples, seed, [&](double* block, int frames) { stage.Process(block, frames); });
        ASSERT_TRUE(AllNormalOrZero(samples));
        ASSERT_TRUE(std::isfinite(stage.GetGainReductionDb()));
      }
    }

    for (int mode = 0; mode < 5; ++mode)
    {
      SCOPED_TRACE("five-mode " + std::to_string(mode) + ", " + level);
      FiveModeLimiterStage stage;
      stage.SetSampleRate(rate);
      stage.SetMode(mode);
      // Attack and release scale with the mode: mode 0 runs with both at zero, and mode 4 with 0.2
      // and 0.8.
      stage.SetAttack(0.05 * mode);
      stage.SetRelease(0.2 * mode);
      stage.SetInputGain(1.3);
      stage.SetOutputGain(0.9);
      std::vector<double> samples = material(++seed);
      InRandomBlocks(samples, seed, [&](double* block, int frames) { stage.Process(block, frames); });
      ASSERT_TRUE(AllNormalOrZero(samples));
      ASSERT_TRUE(std::isfinite(stage.GetGain()));
    }

    {
      SCOPED_TRACE("gain computer buffer, " + level);
      SoftKneeGainComputer computer;
      computer.SetRatio(8.0);
      // Separate thresholds are set for the two polarities, and the bipolar material reaches both.
      computer.SetThresholdPositive(-6.0);
      computer.SetThresholdNegative(-3.0);
      std::vector<double> samples = Programme(rate, 0.6, peak, true, ++seed);  // its bias covers subnormals
      InRandomBlocks(samples, seed, [&](double* block, int frames) { computer.ProcessBuffer(block, frames); });
      ASSERT_TRUE(AllNormalOrZero(samples));
    }
  }
}

#include <algorithm>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "support/PluginTestAccess.h"

namespace
{
void FillSine(Block& block, double amplitude, double frequency, double rate, long& frame)
{
  for (int i = 0; i < block.Frames(); ++i, ++frame)
  {
    const double s = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / rate);
    for (auto& channel : block.in)
      channel[static_cast<size_t>(i)] = s;
  }
}
} // namespace

TEST(ProcessBlock, GuardsLeaveBuffersAndCountersUntouched)
{
  auto plug = MakePreparedPlug(48000.0, 256, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 256);
  for (auto& ch : block.in)
    std::fill(ch.begin(), ch.end(), 0.5);
  for (auto& ch : block.out)
    std::fill(ch.begin(), ch.end(), 7.0);
  // The set-up completed the reset; a restored state would leave one pending.
  access.ResetPendingFlag() = true;

  plug->ProcessBlock(block.In(), block.Out(), 0);
  EXPECT_EQ(block.out[0][0], 7.0);
  EXPECT_EQ(block.in[0][0], 0.5);
  EXPECT_EQ(access.PeakResetCounter(), 0);
  EXPECT_TRUE(access.ResetPending());

  plug->SetChannelConnections(iplug::kOutput, 0);
  plug->ProcessBlock(block.In(), block.Out(), 256);
  EXPECT_EQ(block.out[0][0], 7.0);
  EXPECT_EQ(access.PeakResetCounter(), 0);
}

TEST(ProcessBlock, FirstBlockCompletesThePendingResetAndPassesTrimmedInput)
{
  auto plug = MakePreparedPlug(44100.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  plug->GetParam(kParamLoudnessTrim)->Set(6.0);
  plug->OnParamChange(kParamLoudnessTrim, iplug::kHost, 0);
  Block block(2, 512);
  long frame = 0;
  FillSine(block, 0.25, 440.0, 44100.0, frame);
  const auto original = block.in;
  plug->ProcessBlock(block.In(), block.Out(), 512);

  EXPECT_FALSE(access.ResetPending());
  EXPECT_EQ(plug->GetRecordLength(), 441000);
  // 44.1 kHz, 512 frames and stereo is also the format the cache starts from:
  // the full reset still ran, so the input comes out after the 441-frame
  // look-ahead, behind exact zeros.
  const double trim = std::exp(6.0 * 0.1151292546497);
  constexpr int kLatency = 441;
  EXPECT_EQ(plug->GetLatency(), kLatency);
  for (int c = 0; c < 2; ++c)
  {
    for (int i = 0; i < 512; ++i)
    {
      const double expected = i < kLatency ? 0.0 : original[c][i - kLatency] * trim;
      ASSERT_EQ(block.out[c][i], expected) << "channel " << c << " frame " << i;
      ASSERT_EQ(block.in[c][i], original[c][i] * trim); // the input buffers hold the trimmed signal
    }
  }
  EXPECT_EQ(access.PeakResetCounter(), 512);
}

TEST(ProcessBlock, RateChangeResetsRecordingFiltersAndLimiters)
{
  auto plug = MakePreparedPlug(44100.0, 512, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 512);
  long frame = 0;
  FillSine(block, 0.5, 1000.0, 44100.0, frame);
  plug->ProcessBlock(block.In(), block.Out(), 512);
  EXPECT_EQ(plug->GetRecordPos(), 512);

  // The host's set-up call announces the rate and resets; the block never does.
  plug->SetSampleRate(48000.0);
  plug->OnReset();
  FillSine(block, 0.5, 1000.0, 48000.0, frame);
  plug->ProcessBlock(block.In(), block.Out(), 512);
  EXPECT_EQ(access.CachedSampleRate(), 48000);
  EXPECT_EQ(plug->GetRecordLength(), 480000);
  EXPECT_EQ(access.RecordBuffers()[0].size(), 480000u);
  // The new recording starts at 0 and this block (loud) was recorded into it.
  EXPECT_EQ(plug->GetRecordPos(), 512);
  EXPECT_EQ(access.Limiters()[0].GetLookaheadSamples(), 480);
}

TEST(ProcessBlock, FractionalHostRateDoesNotResetEveryBlock)
{
  auto plug = MakePreparedPlug(44100.5, 256, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(2, 256);
  long frame = 0;
  FillSine(block, 0.5, 1000.0, 44100.0, frame);
  plug->ProcessBlock(block.In(), block.Out(), 256);
  plug->ProcessBlock(block.In(), block.Out(), 256);
  EXPECT_EQ(access.CachedSampleRate(), 44100);
  EXPECT_EQ(plug->GetRecordPos(), 512); // a reset would have restarted it
}

TEST(ProcessBlock, NewOutputCountIsPreparedByTheResetNeverByTheBlock)
{
  auto plug = MakePreparedPlug(48000.0, 256, 2);
  TavrinQuorvaneTestAccess access(*plug);
  Block stereo(2, 256);
  long frame = 0;
  FillSine(stereo, 0.5, 1000.0, 48000.0, frame);
  plug->ProcessBlock(stereo.In(), stereo.Out(), 256);
  ASSERT_EQ(plug->GetRecordPos(), 256);

  // A block with fewer buffers than prepared: silence, and nothing moves.
  plug->SetChannelConnections(iplug::kInput, 1);
  plug->SetChannelConnections(iplug::kOutput, 1);
  Block mono(1, 256);
  FillSine(mono, 0.5, 1000.0, 48000.0, frame);
  std::fill(mono.out[0].begin(), mono.out[0].end(), 7.0);
  plug->ProcessBlock(mono.In(), mono.Out(), 256);
  EXPECT_EQ(access.NumChans(), 2);
  EXPECT_EQ(plug->GetRecordPos(), 256);
  EXPECT_TRUE(std::all_of(mono.out[0].begin(), mono.out[0].end(), [](double x) { return x == 0.0; }));

  // The host's set-up call prepares the new count, meters included.
  plug->OnReset();
  EXPECT_EQ(access.NumChans(), 1);
  EXPECT_EQ(access.Feed().Channels(), 1);
  EXPECT_FALSE(access.ResetPending());
  FillSine(mono, 0.5, 1000.0, 48000.0, frame);
  plug->ProcessBlock(mono.In(), mono.Out(), 256);
  EXPECT_EQ(plug->GetRecordPos(), 256) << "the new recording starts with this block";

  // More buffers than prepared: the prepared one is processed.
  plug->SetChannelConnections(iplug::kInput, 2);
  plug->SetChannelConnections(iplug::kOutput, 2);
  FillSine(stereo, 0.5, 1000.0, 48000.0, frame);
  plug->ProcessBlock(stereo.In(), stereo.Out(), 256);
  EXPECT_EQ(access.NumChans(), 1);
  EXPECT_EQ(plug->GetRecordPos(), 512);
}

TEST(ProcessBlock, PeriodicTruePeakResetAfter26460000Frames)
{
  auto plug = MakePreparedPlug(44100.0, 4500, 1);
  TavrinQuorvaneTestAccess access(*plug);
  Block block(1, 4500);
  for (int b = 0; b < 5879; ++b)
    plug->ProcessBlock(block.In(), block.Out(), 4500);
  EXPECT_EQ(access.PeakResetCounter(), 26455500);
  plug->ProcessBlock(block.In(), block.Out(), 4500);
  EXPECT_EQ(access.PeakResetCounter(), 0); // restarts from 0, not from the excess
  plug->ProcessBlock(block.In(), block.Out(), 4500);
  EXPECT_EQ(access.PeakResetCounter(), 4500);

  // A clear asked for by the page is taken at the next block and leaves the
  // ten-minute count running.
  access.TruePeakResetRequested() = true;
  plug->ProcessBlock(block.In(), block.Out(), 4500);
  EXPECT_FALSE(access.TruePeakResetRequested().load());
  EXPECT_EQ(access.PeakResetCounter(), 9000);
}

TEST(ProcessBlock, ParameterChanges)
{
  auto plug = MakePreparedPlug(48000.0, 256, 2);
  TavrinQuorvaneTestAccess access(*plug);
  struct Case
  {
    double value;
    bool bypassed;
  } cases[] = {{1.0, true}, {0.0, false}, {0.5, true}, {0.49, false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    plug->GetParam(kParamBypass)->Set(c.value);
    plug->OnParamChange(kParamBypass, iplug::kHost, 0);
    EXPECT_EQ(plug->GetBypassed(), c.bypassed);
  }

  plug->GetParam(kParamTargetLoudness)->Set(-23.0);
  plug->OnParamChange(kParamTargetLoudness, iplug::kHost, 0);
  plug->GetParam(kParamCeiling)->Set(-1.0);
  plug->OnParamChange(kParamCeiling, iplug::kUI, -1);
  EXPECT_EQ(access.TargetLoudness().load(), -23.0);
  EXPECT_EQ(access.Ceiling().load(), -1.0);

  // An index past the parameters changes nothing.
  plug->OnParamChange(4, iplug::kHost, 0);
  plug->OnParamChange(-1, iplug::kHost, 0);
  EXPECT_EQ(access.TargetLoudness().load(), -23.0);
  EXPECT_EQ(access.LoudnessTrim().load(), 0.0);
  EXPECT_EQ(access.Ceiling().load(), -1.0);
}

TEST(ProcessBlock, ResetGuards)
{
  auto plug = MakePreparedPlug(48000.0, 256, 2);
  TavrinQuorvaneTestAccess access(*plug);
  // A rate of 0 or NaN leaves the cached format as it was.
  for (double rate : {0.0, std::nan("")})
  {
    plug->SetSampleRate(rate);
    plug->OnReset();
    EXPECT_EQ(access.CachedSampleRate(), 48000);
  }
  // Only Logic gets the endless tail.
  EXPECT_EQ(plug->GetTailSize(), 0);
  plug->SetHost("Logic Pro", 0);
  plug->SetSampleRate(96000.0);
  plug->OnReset();
  EXPECT_EQ(plug->GetTailSize(), 0xFFFFFF);
}

// Processing switched on and off mid-stream, as the page's apply and a new
// recording do: every impulse comes out exactly one look-ahead later, none is
// lost or repeated, and nothing else comes out.
TEST(ProcessBlock, SwitchingProcessingMovesNothingInTime)
{
  auto plug = MakePreparedPlug(48000.0, 256, 2);
  TavrinQuorvaneTestAccess access(*plug);
  constexpr int kLatency = 480;
  constexpr long kEvery = 700; // not a multiple of the block
  Block block(2, 256);
  std::vector<double> out;
  for (int b = 0; b < 60; ++b)
  {
    access.IsProcessing() = (b / 3) % 2 == 1; // three blocks each way
    for (int i = 0; i < 256; ++i)
    {
      const long t = b * 256L + i;
      block.in[0][i] = block.in[1][i] = (t % kEvery == 100) ? 0.5 : 0.0;
    }
    plug->ProcessBlock(block.In(), block.Out(), 256);
    out.insert(out.end(), block.out[0].begin(), block.out[0].begin() + 256);
  }
  EXPECT_EQ(plug->GetLatency(), kLatency);
  for (size_t t = 0; t < out.size(); ++t)
  {
    const bool impulseOut = t >= kLatency && (static_cast<long>(t) - kLatency) % kEvery == 100;
    if (impulseOut)
      EXPECT_GT(std::fabs(out[t]), 0.4) << "frame " << t << ": the impulse of frame " << t - kLatency;
    else
      EXPECT_LT(std::fabs(out[t]), 1e-9) << "frame " << t;
  }
}

// Whatever the first format, the first block finds everything prepared for
// it: 44.1 kHz with 512 frames in stereo is also where the format cache starts,
// and must not be taken for a format already prepared.
TEST(ProcessBlock, EveryFirstFormatIsFullyPrepared)
{
  struct Format
  {
    double rate;
    int block, channels;
  };
  const Format formats[] = {{44100.0, 512, 2}, {48000.0, 512, 2}, {44100.0, 256, 1}, {96000.0, 1024, 2}};
  for (const Format& f : formats)
  {
    SCOPED_TRACE(testing::Message() << f.rate << " Hz, " << f.block << " frames, " << f.channels << " channel(s)");
    auto plug = MakePreparedPlug(f.rate, f.block, f.channels);
    TavrinQuorvaneTestAccess access(*plug);
    // A 997 Hz sine at -20 dBFS in every channel, for two seconds.
    const double amplitude = 0.1;
    Block block(f.channels, f.block);
    long frame = 0;
    for (long done = 0; done < static_cast<long>(2.0 * f.rate); done += f.block)
    {
      FillSine(block, amplitude, 997.0, f.rate, frame);
      plug->ProcessBlock(block.In(), block.Out(), f.block);
      access.FeedMeters();
    }
    const int rate = static_cast<int>(f.rate);
    EXPECT_FALSE(access.ResetPending());
    for (const auto& limiter : access.Limiters())
      EXPECT_EQ(limiter.GetLookaheadSamples(), rate / 100);
    EXPECT_EQ(plug->GetLatency(), rate / 100);
    EXPECT_EQ(plug->GetRecordLength(), rate * 10);
    for (const auto& buffer : access.RecordBuffers())
      EXPECT_EQ(buffer.size(), static_cast<size_t>(rate) * 10);
    // The loudness a 1 kHz sine reads by definition: its level -3.01 dB per
    // channel, summed in power over the channels (within EBU's 0.1 LU).
    const double expectedLufs = 20.0 * std::log10(amplitude) - 3.01 + 10.0 * std::log10(f.channels);
    EXPECT_NEAR(access.FeedAndReadMeters().integrated, expectedLufs, 0.1) << "the meters are prepared";
  }
}

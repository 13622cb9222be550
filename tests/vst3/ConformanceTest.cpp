// Host-conformance checklist: parameter flushes, block sizes, in-place
// buffers, sample rates, another thread, noise, bypass through save and load,
// and the state as a fixed point.
#include <atomic>
#include <cfloat>
#include <cstring>
#include <random>
#include <thread>

#include "Vst3TestSupport.h"

namespace tqtest
{
namespace
{
// Builds the per-block expected-gain function RunSine takes, ignoring the block index, for tests
// where the trim never moves during the run.
std::function<double(size_t)> Constant(double gain)
{
  return [gain](size_t) { return gain; };
}

TEST(Vst3Conformance, ParametersFlushedWithZeroFramesAndNoBuffers)
{
  // Both sample sizes are run, each on a fresh session, because the processor takes separate
  // 32-bit and 64-bit paths through process().
  for (bool is64 : {false, true})
  {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    Session s;
    ASSERT_TRUE(s.Start(2, 48000.0, 256, is64));
    // Value-initialised, so numSamples is 0, there are no buses and no parameter queues; only the
    // sample size is set, and process() must still succeed.
    ProcessData data{};
    data.symbolicSampleSize = is64 ? kSample64 : kSample32;
    EXPECT_EQ(s.Proc()->process(&data), kResultOk) << "nothing at all";

    // The trim arrives only as a flush, yet it must then read back on the controller side and take
    // effect in the next real blocks.
    EXPECT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(-4.0)), kResultOk);
    EXPECT_DOUBLE_EQ(s.Ctrl()->getParamNormalized(kTrimId), TrimNormalized(-4.0));
    AudioBlock block(2, 2, 256, is64);
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 48000.0, {256, 100}, Constant(DbToGain(-4.0))));
  }
}

TEST(Vst3Conformance, BlockSizesFromZeroToEightThousandVaryFreely)
{
  // Announced maximum 512; hosts send fewer and, wrongly but really, more.
  const std::vector<int> sizes = {0, 1, 2, 3, 7, 64, 511, 512, 513, 0, 1023, 1024, 1025, 4096, 8191, 8192, 5, 0, 8192, 333};
  for (bool is64 : {false, true})
  {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    Session s;
    ASSERT_TRUE(s.Start(2, 44100.0, 512, is64));
    ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(1.5)), kResultOk);
    AudioBlock block(2, 2, 8192, is64);
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 44100.0, sizes, Constant(DbToGain(1.5))));

    // A fixed seed keeps the 60 random sizes, drawn from 0 to 8192 inclusive, the same on every
    // run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> frames(0, 8192);
    std::vector<int> random(60);
    for (int& n : random)
      n = frames(rng);
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 44100.0, random, Constant(DbToGain(1.5))));
  }
}

TEST(Vst3Conformance, InPlaceBuffers)
{
  for (int channels : {1, 2})
  {
    for (bool is64 : {false, true})
    {
      SCOPED_TRACE(std::to_string(channels) + " channel(s), " + (is64 ? "64-bit" : "32-bit"));
      Session s;
      ASSERT_TRUE(s.Start(channels, 48000.0, 1024, is64));
      ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(-6.0)), kResultOk);
      // inPlace is set, so the plug-in sees input and output pointing at the same memory and must
      // read each sample before overwriting it.
      AudioBlock block(channels, channels, 1024, is64, /*inPlace=*/true);
      EXPECT_TRUE(RunSine(s.Proc(), block, channels, 48000.0, {1024, 17, 1000, 1024}, Constant(DbToGain(-6.0))));
    }
  }
}

TEST(Vst3Conformance, SampleRatesCommonAndOdd)
{
  // Besides the usual rates, odd values from about 1.2 kHz to about 1.2 MHz check that nothing
  // assumes a standard rate or a whole number of hertz.
  const double rates[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0,
                          1234.5678, 12345.678, 123456.78, 1234567.8};
  // One instance taken through every rate, as a host reconfigures it.
  Session s;
  ASSERT_TRUE(s.Start(2, 44100.0, 512, false));
  ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(2.0)), kResultOk);
  for (double rate : rates)
  {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    // VST3 allows setupProcessing only while the component is inactive, so processing stops and
    // the component deactivates first, then both come back in reverse order.
    s.Proc()->setProcessing(0);
    s.plug->Component()->setActive(0);
    ASSERT_EQ(s.plug->Setup(rate, 512, kSample32), kResultOk);
    s.plug->Component()->setActive(1);
    s.Proc()->setProcessing(1);
    AudioBlock block(2, 2, 512, false);
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, rate, {512, 256, 512}, Constant(DbToGain(2.0))));
  }
}

TEST(Vst3Conformance, NineThousandNineHundredNinetyNineBlocksFromAnotherThread)
{
  Session s;
  ASSERT_TRUE(s.Start(2, 48000.0, 128, false));
  ParameterChanges changes;
  AudioBlock block(2, 2, 128, false);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  // The session is started on this thread and processed on another; result is written only inside
  // the thread and read only after join.
  std::thread audio([&] {
    // Every block checked; the trim moves every 1,000 blocks.
    std::vector<int> sizes(9999, 128);
    result = RunSine(
      s.Proc(), block, 2, 48000.0, sizes, [](size_t b) { return DbToGain(-3.0 + static_cast<double>(b / 1000) * 0.5); },
      [&](size_t b) -> IParameterChanges* {
        // The one queue is cleared each block, so a change is sent only on the first block of each
        // thousand and the other blocks get an empty queue.
        changes.Clear();
        if (b % 1000 == 0)
          changes.Add(kTrimId, TrimNormalized(-3.0 + static_cast<double>(b / 1000) * 0.5), 0);
        return &changes;
      });
  });
  audio.join();
  EXPECT_TRUE(result);
}

// Counts what a host must never receive.
struct Hazards
{
  long nan = 0, inf = 0, subnormal = 0;
  // Each sample lands in at most one counter: NaN first, then infinity, then a non-zero subnormal.
  void Check(double y)
  {
    if (std::isnan(y))
      ++nan;
    else if (std::isinf(y))
      ++inf;
    else if (y != 0.0 && std::fpclassify(y) == FP_SUBNORMAL)
      ++subnormal;
  }
};

// Turns processing on through a state text when the plug-in writes its
// JSON chunk: custom_state 5 (apply) restores with processing on.
bool EnableProcessingThroughState(PluginInstance& plug)
{
  std::vector<uint8> state = plug.SaveState();
  // The state must be at least a length word and a trailing word; otherwise the edit is not
  // attempted.
  if (state.size() < 8)
    return false;
  int32 length = 0;
  std::memcpy(&length, state.data(), 4);
  // The length word must leave room for at least "{}" and fit inside the state, and the text must
  // open with a brace, or this is not the JSON chunk.
  if (length < 2 || static_cast<size_t>(length) + 4 > state.size() || state[4] != '{')
    return false;
  std::string text(reinterpret_cast<const char*>(state.data()) + 4, static_cast<size_t>(length));
  const std::string key = "\"custom_state\":";
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return false;
  // The value ends at the next comma or closing brace after the key, so only the digits of
  // custom_state are replaced.
  const size_t end = text.find_first_of(",}", at + key.size());
  text.replace(at + key.size(), end - at - key.size(), "5");
  // Length word, text, then the bypass word (off).
  std::vector<uint8> bytes(4 + text.size() + 4, 0);
  // The length is written again because the replacement can change the text's size, e.g. a
  // two-digit value becoming "5" shortens it by one.
  const int32 newLength = static_cast<int32>(text.size());
  std::memcpy(bytes.data(), &newLength, 4);
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return plug.LoadState(bytes) == kResultOk;
}

TEST(Vst3Conformance, NoiseInGivesNoNanInfinityOrSubnormalOut)
{
  for (bool processing : {false, true})
  {
    for (bool is64 : {false, true})
    {
      SCOPED_TRACE(std::string(processing ? "processing on" : "processing off") + ", " + (is64 ? "64-bit" : "32-bit"));
      Session s;
      ASSERT_TRUE(s.Start(2, 48000.0, 512, is64));
      if (processing)
      {
        ASSERT_TRUE(EnableProcessingThroughState(*s.plug)) << "a state in apply with processing on must load";
      }
      // Loud noise (+12 dB over full scale), then silence so tails decay.
      std::mt19937 rng(99);
      // A uniform range of ±4 is about +12 dB over full scale, driving the chain far into limiting
      // when processing is on.
      std::uniform_real_distribution<double> noise(-4.0, 4.0);
      AudioBlock block(2, 2, 512, is64);
      Hazards hazards;
      double loudPeak = 0.0;
      // 200 loud blocks then 200 silent ones, so any tail that decays towards subnormals is caught
      // in the silent half.
      for (int b = 0; b < 400; ++b)
      {
        const bool loud = b < 200;
        for (int ch = 0; ch < 2; ++ch)
        {
          for (int i = 0; i < 512; ++i)
            block.SetInput(ch, i, loud ? noise(rng) : 0.0);
        }
        ASSERT_EQ(s.Proc()->process(&block.Data(512)), kResultOk);
        for (int ch = 0; ch < 2; ++ch)
        {
          for (int i = 0; i < 512; ++i)
          {
            hazards.Check(block.Output(ch, i));
            if (loud)
              loudPeak = std::max(loudPeak, std::fabs(block.Output(ch, i)));
          }
        }
      }
      // With processing on the limiters hold the noise far below its ±4 peaks;
      // with it off the trimmed input passes (trim 0 dB).
      if (processing)
        EXPECT_LT(loudPeak, 2.0);
      else
        EXPECT_GT(loudPeak, 3.9);
      EXPECT_EQ(hazards.nan, 0);
      EXPECT_EQ(hazards.inf, 0);
      EXPECT_EQ(hazards.subnormal, 0);
    }
  }
}

TEST(Vst3Conformance, HostBypassCopiesInputAndSurvivesSaveAndLoad)
{
  std::vector<uint8> state;
  {
    Session s;
    ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
    ParameterChanges changes;
    changes.Add(kTrimId, TrimNormalized(5.0), 0);
    changes.Add(kHostBypassId, 1.0, 0);
    AudioBlock block(2, 2, 256, false);
    // Bypassed: the input exactly, the trim not applied.
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 48000.0, {256}, Constant(1.0), [&](size_t) { return &changes; }));
    EXPECT_EQ(s.Ctrl()->getParamNormalized(kHostBypassId), 1.0);
    state = s.plug->SaveState();
    ASSERT_GE(state.size(), 4u);
    int32 word = 0;
    std::memcpy(&word, state.data() + state.size() - 4, 4);
    EXPECT_EQ(word, 3) << "the bypass word closes the state: bypassed (bit 0), by the host (bit 1)";
  }
  {
    Session s;
    ASSERT_TRUE(s.Start(2, 48000.0, 256, false));
    // A fresh session starts unbypassed, so the 1.0 read after loading can only come from the
    // restored state.
    EXPECT_EQ(s.Ctrl()->getParamNormalized(kHostBypassId), 0.0);
    ASSERT_EQ(s.plug->LoadState(state), kResultOk);
    EXPECT_EQ(s.Ctrl()->getParamNormalized(kHostBypassId), 1.0);
    AudioBlock block(2, 2, 256, false);
    // Two blocks at gain 1 show the restored bypass holds beyond the first block after the load.
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 48000.0, {256, 256}, Constant(1.0)));

    // Released again, the restored trim applies.
    ASSERT_EQ(Flush(s.Proc(), kHostBypassId, 0.0), kResultOk);
    EXPECT_EQ(s.Ctrl()->getParamNormalized(kHostBypassId), 0.0);
    // The 5 dB trim was saved while bypassed and now applies once the host releases the bypass.
    EXPECT_TRUE(RunSine(s.Proc(), block, 2, 48000.0, {256}, Constant(DbToGain(5.0))));
  }
}

// From one half up, as the plug-in's own Bypass and VST3's two-step mapping read it.
TEST(Vst3Conformance, HostBypassEngagesFromOneHalf)
{
  struct Case
  {
    double value;
    bool bypassed;
  };
  // The values alternate around the threshold, so every case flips the bypass from the previous
  // one and both directions are exercised.
  const Case cases[] = {{0.0, false}, {0.5, true}, {0.4999999, false}, {1.0, true}, {0.49, false}};
  Session s;
  ASSERT_TRUE(s.Start(1, 48000.0, 128, true));
  ASSERT_EQ(Flush(s.Proc(), kTrimId, TrimNormalized(-2.0)), kResultOk);
  AudioBlock block(1, 1, 128, true);
  for (const auto& c : cases)
  {
    SCOPED_TRACE("host bypass " + std::to_string(c.value));
    ASSERT_EQ(Flush(s.Proc(), kHostBypassId, c.value), kResultOk);
    EXPECT_TRUE(RunSine(s.Proc(), block, 1, 48000.0, {128}, Constant(c.bypassed ? 1.0 : DbToGain(-2.0))));
  }
}

TEST(Vst3Conformance, GetStateAfterSetStateReturnsTheSameBytes)
{
  std::vector<uint8> original;
  {
    Session s;
    ASSERT_TRUE(s.Start(2, 44100.0, 256, false));
    ParameterChanges changes;
    // Target and ceiling are given in plain units and converted; the restore below must bring them
    // back to -16 and -1 within 1e-9.
    changes.Add(kTargetId, s.Ctrl()->plainParamToNormalized(kTargetId, -16.0), 0);
    changes.Add(kCeilingId, s.Ctrl()->plainParamToNormalized(kCeilingId, -1.0), 0);
    changes.Add(kPluginBypassId, 1.0, 0);
    AudioBlock block(2, 2, 256, false);
    // One processed block applies the three changes, so the saved state holds them.
    ASSERT_EQ(s.Proc()->process(&block.Data(256, &changes)), kResultOk);
    original = s.plug->SaveState();
  }
  // A restore may move the analysis state on (a recording comes back idle), so
  // the fixed point is reached after one load: from then on the bytes stay.
  Session a;
  ASSERT_TRUE(a.Start(2, 44100.0, 256, false));
  ASSERT_EQ(a.plug->LoadState(original), kResultOk);
  const std::vector<uint8> once = a.plug->SaveState();
  // The second load starts from the state one load already produced; saving again must return
  // exactly those bytes.
  ASSERT_EQ(a.plug->LoadState(once), kResultOk);
  EXPECT_EQ(a.plug->SaveState(), once);

  Session b;
  // A different channel count, rate and sample size still give the same bytes, so nothing in the
  // state depends on the processing setup.
  ASSERT_TRUE(b.Start(1, 48000.0, 128, true));
  ASSERT_EQ(b.plug->LoadState(once), kResultOk);
  EXPECT_EQ(b.plug->SaveState(), once);
  EXPECT_NEAR(b.Ctrl()->normalizedParamToPlain(kTargetId, b.Ctrl()->getParamNormalized(kTargetId)), -16.0, 1e-9);
  EXPECT_NEAR(b.Ctrl()->normalizedParamToPlain(kCeilingId, b.Ctrl()->getParamNormalized(kCeilingId)), -1.0, 1e-9);
  EXPECT_EQ(b.Ctrl()->getParamNormalized(kPluginBypassId), 1.0);
}
} // namespace
} // namespace tqtest

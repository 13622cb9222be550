// Through the binary interface: a stereo sine with processing on and chosen
// gains comes out at or under the ceiling, as a 16x reference measures it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vst3TestSupport.h"
#include "support/Reference.h"

namespace
{
using namespace tqtest;

// A saved state rewritten to the apply step with processing on and the given
// applied gains, as a project saved after an analysis would hold it.
std::vector<uint8> StateWithGains(const std::vector<uint8>& saved, double thrustGain, double limiterGain)
{
  int32 length = 0;
  std::memcpy(&length, saved.data(), 4);
  nlohmann::json doc = nlohmann::json::parse(std::string(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<size_t>(length)));
  doc["custom_state"] = 5;
  doc["is_processing"] = true;
  doc["thrust_gain"] = thrustGain;
  doc["limiter_gain"] = limiterGain;
  doc["calc_thrust_gain"] = thrustGain;
  doc["calc_limiter_gain"] = limiterGain;
  const std::string text = doc.dump();
  std::vector<uint8> bytes(4 + text.size() + 4, 0); // length, text, bypass word (off)
  const int32 newLength = static_cast<int32>(text.size());
  std::memcpy(bytes.data(), &newLength, 4);
  std::memcpy(bytes.data() + 4, text.data(), text.size());
  return bytes;
}
} // namespace

TEST(Vst3TruePeak, StereoSineWithProcessingOnStaysUnderTheCeiling)
{
  struct Case
  {
    double rate;
    bool is64;
    double thrustGain, limiterGain, ceilingDb;
  } cases[] = {{48000.0, false, 1.5, 4.0, -1.0}, {44100.0, true, 2.0, 8.0, -3.0}, {96000.0, false, 1.0, 3.0, -0.1}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << (c.is64 ? "64" : "32") << "-bit, gains " << c.thrustGain
                                    << " and " << c.limiterGain << ", ceiling " << c.ceilingDb << " dB");
    Session s;
    ASSERT_TRUE(s.Start(2, c.rate, 512, c.is64));
    ASSERT_EQ(s.plug->LoadState(StateWithGains(s.plug->SaveState(), c.thrustGain, c.limiterGain)), kResultOk);
    ASSERT_EQ(Flush(s.Proc(), kCeilingId, s.Ctrl()->plainParamToNormalized(kCeilingId, c.ceilingDb)), kResultOk);

    AudioBlock block(2, 2, 512, c.is64);
    std::vector<double> out[2];
    long t = 0;
    const int blocks = static_cast<int>(c.rate * 1.5) / 512;
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < 512; ++i, ++t)
      {
        block.SetInput(0, i, Sine(t, c.rate));
        block.SetInput(1, i, 0.8 * Sine(t + 17, c.rate));
      }
      ASSERT_EQ(s.Proc()->process(&block.Data(512)), kResultOk);
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
          out[ch].push_back(block.Output(ch, i));
    }
    // After the look-ahead has filled and the first attack has settled.
    const size_t settled = static_cast<size_t>(c.rate * 0.1);
    for (int ch = 0; ch < 2; ++ch)
    {
      const double peakDb = 20.0 * std::log10(ReferenceTruePeak(out[ch], 16, 64, settled));
      EXPECT_LE(peakDb, c.ceilingDb + 0.1) << "channel " << ch;
      EXPECT_GT(peakDb, c.ceilingDb - 1.0) << "channel " << ch << ": the gains drive the limiter";
    }
  }
}

// Drives one plug-in instance through a generated test tone, as a host would,
// and prints its parameters and the output level.
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "core/TavrinQuorvane.h"

int main()
{
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 512;
  constexpr double kSeconds = 3.0;

  // The sample rate, block size and channel counts are all set before OnReset, so the reset sees
  // the final configuration.
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  plug->SetSampleRate(kRate);
  plug->SetBlockSize(kBlock);
  plug->SetChannelConnections(iplug::kInput, 2);
  plug->SetChannelConnections(iplug::kOutput, 2);
  plug->OnReset();

  for (int i = 0; i < plug->NParams(); ++i)
  {
    const iplug::IParam* p = plug->GetParam(i);
    std::printf("parameter %d  %-16s %s %s\n", i, p->GetName(), p->GetDisplay().c_str(), p->GetLabel());
  }

  std::vector<double> in[2], out[2];
  for (int ch = 0; ch < 2; ++ch)
  {
    in[ch].resize(kBlock);
    out[ch].resize(kBlock);
  }
  double* inPtr[2] = {in[0].data(), in[1].data()};
  double* outPtr[2] = {out[0].data(), out[1].data()};

  const double amplitude = std::pow(10.0, -12.0 / 20.0); // a 1 kHz tone at -12 dBFS
  // Only whole blocks are processed: 3 s at 48 kHz is 144000 frames, which gives 281 blocks
  // (143872 frames), and the last 128 frames are dropped.
  const int blocks = static_cast<int>(kSeconds * kRate) / kBlock;
  double sumSquares = 0.0, peak = 0.0;
  long frame = 0;
  for (int b = 0; b < blocks; ++b)
  {
    for (int i = 0; i < kBlock; ++i, ++frame)
    {
      // The frame counter runs across blocks, so the sine continues without a phase jump at block
      // edges. Its amplitude is about 0.251.
      const double s = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * frame / kRate);
      in[0][i] = s;
      in[1][i] = s;
    }
    plug->ProcessBlock(inPtr, outPtr, kBlock);
    // Only the left output channel is measured.
    for (int i = 0; i < kBlock; ++i)
    {
      sumSquares += out[0][i] * out[0][i];
      peak = std::max(peak, std::fabs(out[0][i]));
    }
  }
  // The mean is taken over the frames actually processed. An all-zero output gives log10(0), which
  // prints as -inf.
  const double rms = std::sqrt(sumSquares / (static_cast<double>(blocks) * kBlock));
  std::printf("processed %.1f s of a 1 kHz tone at -12.0 dBFS, stereo, %.0f Hz, %d-frame blocks\n", kSeconds, kRate, kBlock);
  // For comparison, the input tone's own RMS is about -15.01 dBFS, 3.01 dB below its -12 dBFS
  // peak.
  std::printf("output: RMS %.2f dBFS, sample peak %.2f dBFS\n", 20.0 * std::log10(rms), 20.0 * std::log10(peak));
  std::printf("analysis state %d, recorded %d of %d samples\n", plug->GetAnalysisState(), plug->GetRecordPos(),
              plug->GetRecordLength());
  return 0;
}

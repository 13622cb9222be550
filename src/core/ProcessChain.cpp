// The audio path of one block: trim, recording for the analysis, thrust
// saturator, limiter gain and one look-ahead limiter per channel.
#include <algorithm>
#include <cmath>

#include "core/TavrinQuorvane.h"

using namespace iplug;

void ThrustChannel::DesignFilters(double sampleRate)
{
  highPass.Setup(60.0 / sampleRate, 0.707);
  highShelf.Setup(800.0 / sampleRate, 0.707, 4.0);
}

double ThrustChannel::Saturate(double x)
{
  double s = x;
  highPass.Process(1, &s, 0);
  highShelf.Process(1, &s, 0);

  const double d = std::max(std::min(baseDrive + driveSlope * 4.0 * std::fabs(s), 1.0), 0.0);
  const double e = d - 0.5;
  c1 = d + 1.0;
  c2 = -2.0 * e;
  c3 = d - 1.0;
  c4 = (e * e - e) * 0.25 + 0.0625;

  // The curve shapes the unfiltered sample; the filtered copy only set the drive.
  const double limit = clipAtUnity ? 1.0 : 2.0;
  const double v = std::clamp(x, -limit, limit);
  const double u = std::fabs(v);
  double a;
  if (u < 1.0)
  {
    const double u2 = u * u;
    const double q = ((u + u) - u2) * u2 - u2;
    a = c4 * q + c1 * u + (c3 * u + c2) * u2;
  }
  else if (u < 2.0)
  {
    a = (u + u) - u * u;
  }
  else
  {
    a = u;
  }
  return v >= 0.0 ? a : -a;
}

void TavrinQuorvane::RecordBlock(sample** inputs, int nFrames, int numChans)
{
  bool reached = false;
  for (int ch = 0; ch < std::min(numChans, 2) && !reached; ++ch)
  {
    for (int i = 0; i < nFrames; ++i)
    {
      if (std::fabs(inputs[ch][i]) >= mRecordThreshold)
      {
        reached = true;
        break;
      }
    }
  }

  if (reached)
  {
    mRecordHoldSamples = mCachedSampleRate;
  }
  else if (mRecordHoldSamples > 0)
  {
    // The whole block is recorded even when the hold runs out inside it.
    mRecordHoldSamples = std::max(mRecordHoldSamples - nFrames, 0);
  }
  else
  {
    return;
  }

  const int length = mRecordLength.load();
  int pos = mRecordPos.load();
  auto& left = mRecordBuffers[0];
  auto& right = mRecordBuffers[1];
  for (int i = 0; i < nFrames; ++i)
  {
    if (pos >= length)
    {
      // Only out of recording: the workflow may have moved on during this block.
      int recording = kAnalysisRecording;
      mAnalysisState.compare_exchange_strong(recording, kAnalysisTargetSelection);
      break;
    }
    if (static_cast<size_t>(pos) < left.size())
      left[static_cast<size_t>(pos)] = inputs[0][i];
    if (numChans >= 2 && static_cast<size_t>(pos) < right.size())
      right[static_cast<size_t>(pos)] = inputs[1][i];
    ++pos;
    mRecordPos.store(pos);
  }
}

void TavrinQuorvane::ProcessChain(sample** inputs, sample** outputs, int nFrames, double thrustGain,
                                  double limiterGain, double trimGain)
{
  const int numChans = mNumChans.load(std::memory_order_relaxed);
  TrimInputs(inputs, nFrames, numChans, trimGain);
  // Raised before the state is read and lowered after the block's last write to
  // the recording: an analysis about to copy the recording waits while it is up,
  // so a block that found the recording state just before the workflow left it
  // is over before the copy begins. Two stores, no lock.
  mRecorderBusy.store(true);
  if (mAnalysisState.load() == kAnalysisRecording)
    RecordBlock(inputs, nFrames, numChans);
  mRecorderBusy.store(false);
  RunSignalPath(inputs, outputs, nFrames, numChans, thrustGain, limiterGain);
}

void TavrinQuorvane::TrimInputs(sample** inputs, int nFrames, int numChans, double trimGain)
{
  for (int ch = 0; ch < numChans; ++ch)
  {
    for (int i = 0; i < nFrames; ++i)
      inputs[ch][i] *= trimGain;
  }
}

void TavrinQuorvane::RunSignalPath(sample** inputs, sample** outputs, int nFrames, int numChans, double thrustGain,
                                   double limiterGain)
{
  if (!mIsProcessing.load())
  {
    for (int ch = 0; ch < numChans; ++ch)
    {
      if (outputs[ch] != inputs[ch])
        std::copy(inputs[ch], inputs[ch] + nFrames, outputs[ch]);
    }
    // Through the limiters' delay, unlimited: the output keeps the latency the
    // host compensates for, and switching processing on or off neither moves
    // the audio in time nor replays stale look-ahead frames.
    for (int ch = 0; ch < std::min(numChans, 2); ++ch)
    {
      sample* channel[1] = {outputs[ch]};
      mLimiters[static_cast<size_t>(ch)].PassThrough(channel, nFrames);
    }
    return;
  }

  for (int ch = 0; ch < numChans; ++ch)
  {
    const sample* in = inputs[ch];
    sample* out = outputs[ch];
    if (ch < 2)
    {
      ThrustChannel& thrust = mThrustChannels[static_cast<size_t>(ch)];
      for (int i = 0; i < nFrames; ++i)
      {
        // One NaN or infinity from a faulty plug-in upstream would stay in the drive
        // filters' and the limiter's state for good; it is taken as silence here,
        // as is a product that gains beyond any the analysis finds would overflow.
        const double x = thrustGain * in[i];
        const double y = std::isfinite(x) ? thrust.Saturate(x) * limiterGain : 0.0;
        out[i] = std::isfinite(y) ? y : 0.0;
      }
    }
    else
    {
      for (int i = 0; i < nFrames; ++i)
        out[i] = in[i] * thrustGain * limiterGain;
    }
  }

  for (int ch = 0; ch < std::min(numChans, 2); ++ch)
  {
    sample* channel[1] = {outputs[ch]};
    mLimiters[static_cast<size_t>(ch)].Process(channel, nFrames);
  }
}

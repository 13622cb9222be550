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

void TavrinQuorvane::ProcessChain(sample** inputs, sample** outputs, int nFrames, const tq::PathSettings& settings,
                                  double trimGain)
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
  RunSignalPath(inputs, outputs, nFrames, numChans, settings);
}

void TavrinQuorvane::TrimInputs(sample** inputs, int nFrames, int numChans, double trimGain)
{
  for (int ch = 0; ch < numChans; ++ch)
  {
    for (int i = 0; i < nFrames; ++i)
      inputs[ch][i] *= trimGain;
  }
}

void TavrinQuorvane::RunSignalPath(sample** inputs, sample** outputs, int nFrames, int numChans,
                                   const tq::PathSettings& settings)
{
  const int mainChans = std::min(numChans, 2);
  const int maxFrames = mPathSwitch.MaxFrames();
  // A block larger than the one prepared runs in parts: nothing grows here.
  for (int done = 0; done < nFrames && maxFrames > 0;)
  {
    const int frames = std::min(nFrames - done, maxFrames);
    sample* in[2] = {};
    sample* out[2] = {};
    for (int ch = 0; ch < mainChans; ++ch)
    {
      in[ch] = inputs[ch] + done;
      out[ch] = outputs[ch] + done;
    }
    // The chain runs whichever way the switch stands, so its filters, its
    // limiters' look-ahead and their envelopes are where they would be had it
    // been heard all along, and switching to it needs nothing handed over.
    mPathSwitch.Begin(settings, in, frames, mainChans);
    const double* thrustGains = mPathSwitch.ThrustGains();
    const double* limiterGains = mPathSwitch.LimiterGains();
    for (int ch = 0; ch < mainChans; ++ch)
    {
      ThrustChannel& thrust = mThrustChannels[static_cast<size_t>(ch)];
      for (int i = 0; i < frames; ++i)
      {
        // One NaN or infinity from a faulty plug-in upstream would stay in the drive
        // filters' and the limiter's state for good; it is taken as silence here,
        // as is a product that gains beyond any the analysis finds would overflow.
        const double x = thrustGains[i] * in[ch][i];
        const double y = std::isfinite(x) ? thrust.Saturate(x) * limiterGains[i] : 0.0;
        out[ch][i] = std::isfinite(y) ? y : 0.0;
      }
      sample* channel[1] = {out[ch]};
      mLimiters[static_cast<size_t>(ch)].Process(channel, frames);
    }
    mPathSwitch.Mix(out, frames, mainChans);
    done += frames;
  }

  // Channels beyond the main pair have no limiter and so no delay: only gained
  // while processing, as they were.
  for (int ch = mainChans; ch < numChans; ++ch)
  {
    for (int i = 0; i < nFrames; ++i)
      outputs[ch][i] = settings.processing ? inputs[ch][i] * settings.thrustGain * settings.limiterGain : inputs[ch][i];
  }
}

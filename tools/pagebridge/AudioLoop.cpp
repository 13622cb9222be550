/*
 * Plays a looping programme through the plug-in on its own thread and feeds its input and output
 * into two libebur128 meters. Start launches Run, which paces blocks on a steady clock and holds
 * back once the main thread's idle ticks stop coming. Each NextBlock copies the next frames of the
 * programme, processes them and adds both sides to the meters under mMeterMutex.
 * RestartMeasurement, Input and Output take the same mutex from the main thread, so the meters are
 * never read or replaced in the middle of a block.
 */
#include "AudioLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/TavrinQuorvane.h"

namespace tq::pagebridge
{
namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto kMaxLag = std::chrono::milliseconds(100);
constexpr int kMeterModes = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK |
                            EBUR128_MODE_HISTOGRAM;

ebur128_state* MakeMeter(int channels, int sampleRate)
{
  // Throws rather than returning null, so every later meter call can assume a live state.
  ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), kMeterModes);
  if (!meter)
    throw std::runtime_error("libebur128 could not set up a meter");
  // A single channel is weighted as centre by libebur128 rather than as a left channel.
  if (channels == 1)
    ebur128_set_channel(meter, 0, EBUR128_CENTER);
  return meter;
}

double Read(int (*reader)(ebur128_state*, double*), ebur128_state* meter)
{
  double value = 0.0;
  // A failed reading, such as momentary loudness before enough audio, becomes NaN, which goes out
  // as a non-finite value.
  return reader(meter, &value) == EBUR128_SUCCESS ? value : std::numeric_limits<double>::quiet_NaN();
}

Loudness ReadMeter(ebur128_state* meter, int channels, double seconds)
{
  Loudness l;
  l.momentaryLufs = Read(ebur128_loudness_momentary, meter);
  l.shortTermLufs = Read(ebur128_loudness_shortterm, meter);
  l.integratedLufs = Read(ebur128_loudness_global, meter);
  double peak = 0.0;
  // Channels whose true peak cannot be read are left out of the maximum.
  for (int c = 0; c < channels; ++c)
  {
    double channelPeak = 0.0;
    if (ebur128_true_peak(meter, static_cast<unsigned>(c), &channelPeak) == EBUR128_SUCCESS)
      peak = std::max(peak, channelPeak);
  }
  // With no peak above zero the log gives minus infinity, so silence reads as not finite.
  l.truePeakDbtp = 20.0 * std::log10(peak);
  l.seconds = seconds;
  return l;
}
} // namespace

AudioLoop::AudioLoop(TavrinQuorvane& plug, std::vector<std::vector<double>> programme, int sampleRate, int blockFrames,
                     double speed)
  : mPlug(plug), mProgramme(std::move(programme)), mSampleRate(sampleRate), mBlockFrames(blockFrames), mSpeed(speed)
{
  const size_t channels = mProgramme.size();
  const auto block = static_cast<size_t>(blockFrames);
  mIn.assign(channels, std::vector<double>(block));
  mOut.assign(channels, std::vector<double>(block));
  for (size_t c = 0; c < channels; ++c)
  {
    mInPtr.push_back(mIn[c].data());
    mOutPtr.push_back(mOut[c].data());
  }
  mInterleaved.resize(channels * block);
  mInputMeter = MakeMeter(static_cast<int>(channels), sampleRate);
  mOutputMeter = MakeMeter(static_cast<int>(channels), sampleRate);
}

AudioLoop::~AudioLoop()
{
  // The thread must be joined before the meters are destroyed, since NextBlock writes into them.
  Stop();
  ebur128_destroy(&mInputMeter);
  ebur128_destroy(&mOutputMeter);
}

void AudioLoop::Start()
{
  // exchange makes a second Start while running do nothing; after Stop has joined the thread,
  // Start launches a fresh one.
  if (mRunning.exchange(true))
    return;
  mThread = std::thread([this] { Run(); });
}

void AudioLoop::Stop()
{
  mRunning = false;
  if (mThread.joinable())
    mThread.join();
}

void AudioLoop::Run()
{
  const auto blockTime = std::chrono::duration_cast<Clock::duration>(
    std::chrono::duration<double>(static_cast<double>(mBlockFrames) / mSampleRate / mSpeed));
  // With 512 frames at 48 kHz and speed 1 a block lasts about 10.67 ms, and the ratio comes to 9
  // blocks; at least one block may always play per tick.
  const auto blocksAheadOfIdle = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(kMaxLag / blockTime)));
  // Counting starts from the ticks already seen, so ticks before Start do not count as fresh ones.
  int64_t seenTicks = mIdleTicks.load(std::memory_order_acquire);
  int64_t blocksSinceTick = 0;
  auto deadline = Clock::now();
  while (mRunning.load())
  {
    const int64_t ticks = mIdleTicks.load(std::memory_order_acquire);
    if (ticks != seenTicks)
    {
      seenTicks = ticks;
      blocksSinceTick = 0;
    }
    else if (blocksSinceTick >= blocksAheadOfIdle)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The time spent waiting for the main thread is not owed, so the schedule restarts from now
      // instead of catching up in a burst.
      deadline = Clock::now();
      continue;
    }
    NextBlock();
    ++blocksSinceTick;
    // Deadlines advance by whole blocks from the previous one, not from now, so small lateness is
    // made up and the average rate holds.
    deadline += blockTime;
    const auto now = Clock::now();
    if (now - deadline > kMaxLag)
      deadline = now;
    std::this_thread::sleep_until(deadline);
  }
}

void AudioLoop::NextBlock()
{
  const auto length = static_cast<int64_t>(mProgramme[0].size());
  const size_t channels = mProgramme.size();
  for (int i = 0; i < mBlockFrames; ++i)
  {
    for (size_t c = 0; c < channels; ++c)
      mIn[c][static_cast<size_t>(i)] = mProgramme[c][static_cast<size_t>(mPosition)];
    // The position wraps to the start, which needs a programme of at least one frame.
    mPosition = (mPosition + 1) % length;
  }

  mPlug.ProcessBlock(mInPtr.data(), mOutPtr.data(), mBlockFrames);
  mFramesPlayed.fetch_add(mBlockFrames);

  // The lock is taken only after ProcessBlock, so a reader on the main thread never holds up the
  // plug-in.
  std::lock_guard<std::mutex> lock(mMeterMutex);
  auto add = [&](ebur128_state* meter, const std::vector<std::vector<double>>& planar) {
    for (int i = 0; i < mBlockFrames; ++i)
      for (size_t c = 0; c < channels; ++c)
        mInterleaved[static_cast<size_t>(i) * channels + c] = planar[c][static_cast<size_t>(i)];
    ebur128_add_frames_double(meter, mInterleaved.data(), static_cast<size_t>(mBlockFrames));
  };
  add(mInputMeter, mIn);
  add(mOutputMeter, mOut);
  mFramesMeasured += mBlockFrames;
}

void AudioLoop::RestartMeasurement()
{
  const int channels = static_cast<int>(mProgramme.size());
  // The new meters are made outside the lock; only the swap runs under it, and the old meters are
  // freed after it is released, so the audio thread waits as little as possible.
  ebur128_state* input = MakeMeter(channels, mSampleRate);
  ebur128_state* output = MakeMeter(channels, mSampleRate);
  {
    std::lock_guard<std::mutex> lock(mMeterMutex);
    std::swap(input, mInputMeter);
    std::swap(output, mOutputMeter);
    mFramesMeasured = 0;
  }
  ebur128_destroy(&input);
  ebur128_destroy(&output);
}

Loudness AudioLoop::Input() const
{
  std::lock_guard<std::mutex> lock(mMeterMutex);
  // Seconds count frames added since the last restart, not frames played since Start.
  return ReadMeter(mInputMeter, static_cast<int>(mProgramme.size()), static_cast<double>(mFramesMeasured) / mSampleRate);
}

Loudness AudioLoop::Output() const
{
  std::lock_guard<std::mutex> lock(mMeterMutex);
  return ReadMeter(mOutputMeter, static_cast<int>(mProgramme.size()), static_cast<double>(mFramesMeasured) / mSampleRate);
}

double AudioLoop::SecondsPlayed() const { return static_cast<double>(mFramesPlayed.load()) / mSampleRate; }
} // namespace tq::pagebridge

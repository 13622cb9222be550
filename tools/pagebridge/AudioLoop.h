#pragma once
// The host's audio thread for the page bridge: plays a programme through the
// plug-in in fixed blocks, looping it, paced at a multiple of real time, and
// measures what goes in and what comes out with libebur128, so a test can check
// the plug-in's own meters and the gains it applied against an independent
// reading.
//
// Decisions of this loop:
//  - Blocks are paced on a steady clock, `speed` times faster than real time. A
//    loop that falls more than 100 ms behind (a busy machine) drops the lost time
//    instead of catching up in a burst.
//  - The loop never runs more than 100 ms of its own (paced) time ahead of the
//    main thread's idle ticks: when the main loop stalls (on a full pipe to a busy
//    browser, say), the audio waits for it. A real host plays on regardless;
//    the tests want the page to see the workflow move step by step on any machine.
//  - The two meters belong to this harness, not to the plug-in: they are guarded
//    by one mutex that the audio thread takes after each block, and they allocate
//    nothing while they run (histogram mode).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <ebur128.h>

class TavrinQuorvane;

namespace tq::pagebridge
{
// One libebur128 reading; values without enough audio are not finite.
struct Loudness
{
  double momentaryLufs = 0.0;
  double shortTermLufs = 0.0;
  double integratedLufs = 0.0;
  double truePeakDbtp = 0.0;
  double seconds = 0.0; // audio measured since the last restart
};

class AudioLoop
{
public:
  // `programme` holds one vector per channel, all of one length of at least one
  // frame; the plug-in must already be prepared for its channel count, `sampleRate`
  // and `blockFrames`. [main thread]
  AudioLoop(TavrinQuorvane& plug, std::vector<std::vector<double>> programme, int sampleRate, int blockFrames, double speed);
  ~AudioLoop();
  AudioLoop(const AudioLoop&) = delete;
  AudioLoop& operator=(const AudioLoop&) = delete;

  // [main thread]
  void Start();
  void Stop();
  // Both meters start afresh from the next block.
  void RestartMeasurement();
  Loudness Input() const;
  Loudness Output() const;
  // Seconds of programme played since Start. [any thread]
  double SecondsPlayed() const;
  // The main loop has ticked the idle timer and flushed the page. [main thread]
  void NoteIdleTick() { mIdleTicks.fetch_add(1, std::memory_order_release); }

private:
  // [audio thread] The paced loop, and one block played and measured.
  void Run();
  void NextBlock();

  TavrinQuorvane& mPlug;
  std::vector<std::vector<double>> mProgramme;
  int mSampleRate;
  int mBlockFrames;
  double mSpeed;
  int64_t mPosition = 0; // frame of the programme that plays next; audio thread only
  std::atomic<int64_t> mFramesPlayed{0};
  std::atomic<int64_t> mIdleTicks{0};

  std::vector<std::vector<double>> mIn, mOut;
  std::vector<double*> mInPtr, mOutPtr;
  std::vector<double> mInterleaved;

  mutable std::mutex mMeterMutex;
  ebur128_state* mInputMeter = nullptr;
  ebur128_state* mOutputMeter = nullptr;
  int64_t mFramesMeasured = 0;

  std::atomic<bool> mRunning{false};
  std::thread mThread;
};
} // namespace tq::pagebridge

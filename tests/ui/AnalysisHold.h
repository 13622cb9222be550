#pragma once
// The analysis clock, holding the run the first time it is read once armed (the
// start of the thrust search: the recording is copied and the release time
// published) until released. It never advances, so no run ends on its time
// budget and two runs over the same audio find the same gains.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/PluginTestAccess.h"

class AnalysisHold
{
public:
  explicit AnalysisHold(bool armed = true) : mArmed(armed) {}

  // A hold, armed, as the instance's analysis clock.
  static std::shared_ptr<AnalysisHold> Install(TavrinQuorvaneTestAccess& access, bool armed = true)
  {
    auto hold = std::make_shared<AnalysisHold>(armed);
    access.AnalysisClock() = [hold] { return hold->Read(); };
    return hold;
  }
  void Arm()
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mArmed = true;
  }
  void WaitUntilHeld()
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mHeld; });
  }
  void Release()
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }

private:
  std::chrono::steady_clock::time_point Read()
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mArmed && !mHeld)
    {
      mHeld = true;
      mChanged.notify_all();
      mChanged.wait(lock, [this] { return mReleased; });
    }
    return {};
  }
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mArmed;
  bool mHeld = false, mReleased = false;
};

// Releases a hold however the test ends, so its analysis thread can be joined.
struct ReleaseOnExit
{
  std::shared_ptr<AnalysisHold> hold;
  ~ReleaseOnExit() { hold->Release(); }
};

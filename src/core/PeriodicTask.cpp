/*
 * Runs a task on its own thread at each period; Start first stops any earlier thread, and Stop's
 * flag plus notify ends the wait at once instead of after a full period.
 */
#include "core/PeriodicTask.h"

#include <system_error>

bool PeriodicTask::Start(std::chrono::milliseconds period, std::function<void()> task)
{
  Stop();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopRequested = false;
  }
  try
  {
    mThread = std::thread([this, period, task = std::move(task)] {
      std::unique_lock<std::mutex> lock(mMutex);
      // wait_for returns false on a timeout with no stop asked, which runs the task; the lock is
      // dropped around the task so Stop can set the flag meanwhile.
      while (!mWake.wait_for(lock, period, [this] { return mStopRequested; }))
      {
        lock.unlock();
        task();
        lock.lock();
      }
    });
  }
  catch (const std::system_error&)
  {
    return false;
  }
  return true;
}

void PeriodicTask::Stop()
{
  if (!mThread.joinable())
    return;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopRequested = true;
  }
  mWake.notify_one();
  mThread.join();
}

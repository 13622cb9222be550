#pragma once
// A thread of its own that runs one task at a fixed period until stopped. The
// plug-in's meter feed and queued log lines are emptied on it, so neither waits
// for the editor's idle tick, which only runs while an editor is open.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class PeriodicTask
{
public:
  PeriodicTask() = default;
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;
  ~PeriodicTask() { Stop(); }

  // [main thread] Calls `task` every `period` from a new thread, the first time
  // one period from now; false, with no thread, when none could be had.
  bool Start(std::chrono::milliseconds period, std::function<void()> task);
  // [main thread] Wakes the thread, lets the call in progress end and joins it.
  void Stop();
  bool Running() const { return mThread.joinable(); }

private:
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mStopRequested = false;
  std::thread mThread;
};

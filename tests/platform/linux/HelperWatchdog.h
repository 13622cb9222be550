#pragma once
// A check that the host's thread never waits for a helper that does not answer,
// with no clock in the assertion: the work runs on this thread while a watchdog
// waits for it to return, and after `seconds` (a bound only against a hang) wakes
// the stopped helper with SIGCONT. A thread waiting for the helper is then set
// free and the test fails instead of hanging.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Whether the watchdog had to wake `helper` for `work` to return.
inline bool NeededWaking(int helper, double seconds, const std::function<void()>& work)
{
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false, woken = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!returned.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; }))
    {
      woken = true;
      kill(helper, SIGCONT);
    }
  });
  work();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  returned.notify_one();
  watchdog.join();
  return woken;
}

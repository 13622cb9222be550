// The AAX edition's MakePlug: constructions run one at a time across threads.
#include <algorithm>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WindowsTestSupport.h"
#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"

namespace
{
constexpr std::string_view kConstructorLine = "[TavrinQuorvane] Constructor initialized mTargetLoudness to: ";
}

TEST(AAXCreation, TwoInstancesCreatedAtOnceAreConstructedOneAfterTheOther)
{
  winrec::ClearCriticalSectionLog();
  // Inside the constructor, wait until the other thread has tried to take the
  // creation lock: without the lock both constructors would now overlap.
  iplug::SetLogSink([](std::string_view line) {
    if (line.substr(0, kConstructorLine.size()) != kConstructorLine)
      return;
    winrec::NoteInCriticalSectionLog("constructor");
    winrec::WaitForCriticalSectionAttempts(2);
    winrec::NoteInCriticalSectionLog("constructor ends");
  });

  std::latch start(2);
  std::unique_ptr<TavrinQuorvane> made[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      made[i].reset(MakePlug(iplug::InstanceInfo{}));
    });
  for (std::thread& t : threads)
    t.join();
  iplug::SetLogSink({});
  ASSERT_NE(made[0], nullptr);
  ASSERT_NE(made[1], nullptr);

  // Each constructor runs between its own thread's acquire and release, and
  // the other thread acquires only after that release.
  using Event = winrec::CriticalSectionEvent;
  const std::vector<Event> log = winrec::CriticalSectionLog();
  int depth = 0;
  std::thread::id holder;
  int constructors = 0;
  for (const Event& e : log)
  {
    switch (e.kind)
    {
      case Event::kAttempt: break;
      case Event::kAcquired:
        if (depth > 0)
        {
          EXPECT_EQ(e.thread, holder) << "a second thread entered while the lock was held";
        }
        holder = e.thread;
        ++depth;
        break;
      case Event::kReleased:
        EXPECT_EQ(e.thread, holder);
        --depth;
        break;
      case Event::kNote:
        EXPECT_GT(depth, 0) << e.note << " outside the creation lock";
        EXPECT_EQ(e.thread, holder) << e.note << " while another thread held the lock";
        constructors += e.note == "constructor" ? 1 : 0;
        break;
    }
  }
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(constructors, 2);
}

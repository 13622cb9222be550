// The log: lines queued from any thread arrive whole and in each thread's
// order once written out; a full queue drops lines instead of waiting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugin/IPlugLogger.h"
#include "support/LogCapture.h"

namespace
{
// The queue holds 64 lines, so the last 36 of these 100 are dropped; LogLine writes the queued
// lines before its own, giving 65 lines.
TEST(Logger, QueuedLinesWaitForAWriterAndFullQueueDrops)
{
  LogCapture log;
  ASSERT_TRUE(iplug::LogEnabled()) << "a sink asks for the log";
  for (int i = 0; i < 100; ++i)
    iplug::QueueLogLine("queued " + std::to_string(i));
  EXPECT_TRUE(log.lines.empty()) << "queuing writes nothing";
  iplug::LogLine("written");
  ASSERT_EQ(log.lines.size(), 65u) << "the queue holds 64 lines; the rest were dropped";
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(log.lines[static_cast<size_t>(i)], "queued " + std::to_string(i));
  EXPECT_EQ(log.lines.back(), "written") << "queued lines go out first";
  iplug::QueueLogLine(std::string(1000, 'x'));
  iplug::FlushQueuedLogLines();
  EXPECT_EQ(log.lines.size(), 65u) << "a line longer than a slot is dropped, never cut";
}

TEST(Logger, LinesFromSeveralThreadsArriveWholeAndInOrder)
{
  LogCapture log;
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
  {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
      {
        const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i);
        // Odd threads queue their lines and can lose some to a full queue; even threads write
        // directly, so only threads 0 and 2 are checked to reach their last line.
        if (t % 2)
          iplug::QueueLogLine(line);
        else
          iplug::LogLine(line);
      }
      iplug::FlushQueuedLogLines();
    });
  }
  for (auto& thread : threads)
    thread.join();
  std::vector<int> next(kThreads, -1);
  for (const std::string& line : log.lines)
  {
    int t = -1, i = -1;
    // A line that was cut or mixed with another line would not parse as two numbers.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_GT(i, next[static_cast<size_t>(t)]) << "out of order: " << line;
    next[static_cast<size_t>(t)] = i;
  }
  EXPECT_EQ(next[0], kLines - 1);
  EXPECT_EQ(next[2], kLines - 1);
}
} // namespace

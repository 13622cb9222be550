#pragma once
// Collects the diagnostic log's lines while in scope, from any thread.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin/IPlugLogger.h"

struct LogCapture
{
  LogCapture()
  {
    iplug::SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(line);
    });
  }
  ~LogCapture() { iplug::SetLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines that begin with prefix, in order.
  std::vector<std::string> Starting(std::string_view prefix)
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0)
        out.push_back(l);
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> lines;
};

#pragma once
// Diagnostic log: one whole line per call, so lines from the audio, main and
// analysis threads never interleave mid-line. Standard output on Linux.
#include <functional>
#include <string>
#include <string_view>

namespace iplug
{
// [any thread] Writes `line` followed by a line end as one write.
void LogLine(std::string_view line);

// A double in the stream's default format (six significant digits, "-14" for
// -14.0), locale-independent and without allocating. [any thread]
class NumberText
{
public:
  explicit NumberText(double value);
  std::string_view View() const { return {mText, mLength}; }

private:
  char mText[40];
  size_t mLength = 0;
};

// Tests capture the log by installing a sink; an empty function restores standard output.
// [main thread, before any other thread logs]
void SetLogSink(std::function<void(std::string_view)> sink);
} // namespace iplug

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

// Builds one log line from pieces, formatting numbers as an output stream does by
// default, and writes it when the statement ends. Allocates, so it is for the
// main and analysis threads.
class LogLineBuilder
{
public:
  LogLineBuilder() = default;
  LogLineBuilder(const LogLineBuilder&) = delete;
  LogLineBuilder& operator=(const LogLineBuilder&) = delete;
  LogLineBuilder& operator<<(std::string_view text)
  {
    mText.append(text);
    return *this;
  }
  LogLineBuilder& operator<<(const char* text) { return *this << std::string_view(text); }
  LogLineBuilder& operator<<(double value) { return *this << NumberText(value).View(); }
  LogLineBuilder& operator<<(int value)
  {
    mText.append(std::to_string(value));
    return *this;
  }
  LogLineBuilder& operator<<(long long value)
  {
    mText.append(std::to_string(value));
    return *this;
  }
  ~LogLineBuilder() { LogLine(mText); }
  const std::string& Text() const { return mText; }

private:
  std::string mText;
};

// Tests capture the log by installing a sink; an empty function restores standard output.
// [main thread, before any other thread logs]
void SetLogSink(std::function<void(std::string_view)> sink);
} // namespace iplug

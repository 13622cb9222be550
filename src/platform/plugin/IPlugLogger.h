#pragma once
// Diagnostic log: one whole line per call, so lines from the audio, main and
// analysis threads never interleave mid-line. Standard output on Linux.
//
// Quiet unless asked for: lines are written only when TAVRINQUORVANE_LOG is set
// to anything but "0" in the environment the plug-in is loaded into, in a debug
// build (where TAVRINQUORVANE_LOG=0 silences it), or while a sink is installed.
// A host's standard output is often a pipe another program reads; unasked-for
// lines there break what it parses, and a full pipe would block the writer.
#include <functional>
#include <string>
#include <string_view>

namespace iplug
{
// [any thread] Whether lines go anywhere; callers skip assembling a line when not.
bool LogEnabled();

// [main and analysis threads] Writes the queued lines, then `line` followed by a
// line end as one write. May block while the reader of standard output lags.
void LogLine(std::string_view line);

// [any thread, the audio thread included] Copies `line` into a fixed queue
// without blocking, locking or allocating; the line is dropped when the queue is
// full or the line longer than a slot. The queue is written out by the next
// LogLine or FlushQueuedLogLines.
void QueueLogLine(std::string_view line);

// [any thread but the audio thread] Writes the queued lines out, oldest first.
void FlushQueuedLogLines();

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
// default, and writes it when the statement ends; assembles nothing while the log
// is off. Allocates, so it is for the main and analysis threads.
class LogLineBuilder
{
public:
  LogLineBuilder() = default;
  LogLineBuilder(const LogLineBuilder&) = delete;
  LogLineBuilder& operator=(const LogLineBuilder&) = delete;
  LogLineBuilder& operator<<(std::string_view text)
  {
    if (mEnabled)
      mText.append(text);
    return *this;
  }
  LogLineBuilder& operator<<(const char* text) { return *this << std::string_view(text); }
  LogLineBuilder& operator<<(double value) { return mEnabled ? *this << NumberText(value).View() : *this; }
  LogLineBuilder& operator<<(int value) { return mEnabled ? *this << std::string_view(std::to_string(value)) : *this; }
  LogLineBuilder& operator<<(long long value)
  {
    return mEnabled ? *this << std::string_view(std::to_string(value)) : *this;
  }
  ~LogLineBuilder()
  {
    if (mEnabled)
      LogLine(mText);
  }
  const std::string& Text() const { return mText; }

private:
  const bool mEnabled = LogEnabled();
  std::string mText;
};

// Tests and tools take the log by installing a sink, which also switches it on;
// an empty function restores standard output and the environment's choice.
// [main thread, before any other thread logs]
void SetLogSink(std::function<void(std::string_view)> sink);
} // namespace iplug

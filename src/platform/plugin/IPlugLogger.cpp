#include "platform/plugin/IPlugLogger.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace iplug
{
namespace
{
std::mutex& SinkMutex()
{
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& Sink()
{
  static std::function<void(std::string_view)> s;
  return s;
}
} // namespace

void LogLine(std::string_view line)
{
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    if (Sink())
    {
      Sink()(line);
      return;
    }
  }
  // One write(2) per line keeps lines whole; short lines are assembled on the
  // stack because the audio thread logs too and must not allocate.
  char stackText[512];
  std::string heapText;
  const char* p = stackText;
  size_t left = line.size() + 1;
  if (left <= sizeof(stackText))
  {
    std::memcpy(stackText, line.data(), line.size());
    stackText[line.size()] = '\n';
  }
  else
  {
    heapText.assign(line);
    heapText.push_back('\n');
    p = heapText.data();
  }
  while (left > 0)
  {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0)
      break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

NumberText::NumberText(double value)
{
  // The stream's default float format is %g with six significant digits; to_chars
  // gives the same digits without consulting the process locale.
  auto r = std::to_chars(mText, mText + sizeof(mText) - 1, value, std::chars_format::general, 6);
  *r.ptr = '\0';
  mLength = static_cast<size_t>(r.ptr - mText);
}

void SetLogSink(std::function<void(std::string_view)> sink)
{
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}
} // namespace iplug

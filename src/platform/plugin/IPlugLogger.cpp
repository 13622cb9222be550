#include "platform/plugin/IPlugLogger.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace iplug
{
namespace
{
// Read once, when the library is loaded: the audio thread must not read the
// environment, and a host does not change our environment after loading us.
bool AskedForByEnvironment()
{
  const char* value = std::getenv("TAVRINQUORVANE_LOG");
#ifdef NDEBUG
  return value && *value && std::strcmp(value, "0") != 0;
#else
  return !(value && std::strcmp(value, "0") == 0);
#endif
}
const bool gAskedFor = AskedForByEnvironment();
std::atomic<bool> gSinkInstalled{false};

// Guards the sink and keeps writers in order; never taken on the audio thread.
std::mutex& WriterMutex()
{
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& Sink()
{
  static std::function<void(std::string_view)> s;
  return s;
}

// A bounded multi-producer queue of fixed slots (Vyukov's sequence-numbered
// ring): producers claim a slot with one compare-exchange and never wait for one
// another or for the reader. Several plug-in instances may log from their own
// audio threads at once. The single reader is whoever holds WriterMutex.
class LineQueue
{
public:
  static constexpr size_t kSlots = 64;
  static constexpr size_t kLineBytes = 240;

  LineQueue()
  {
    for (size_t i = 0; i < kSlots; ++i)
      mSlots[i].sequence.store(i, std::memory_order_relaxed);
  }

  bool TryPush(std::string_view line)
  {
    if (line.size() > kLineBytes)
      return false;
    size_t pos = mWritePos.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;)
    {
      slot = &mSlots[pos % kSlots];
      const size_t sequence = slot->sequence.load(std::memory_order_acquire);
      const auto lag = static_cast<std::ptrdiff_t>(sequence - pos);
      if (lag == 0)
      {
        if (mWritePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
          break;
      }
      else if (lag < 0)
      {
        return false; // full: the reader has not yet freed this slot
      }
      else
      {
        pos = mWritePos.load(std::memory_order_relaxed);
      }
    }
    std::memcpy(slot->text, line.data(), line.size());
    slot->length = line.size();
    slot->sequence.store(pos + 1, std::memory_order_release);
    return true;
  }

  // Reader side; the caller holds WriterMutex. Hands each finished line to `write`.
  template <typename Write>
  void Drain(Write&& write)
  {
    for (;;)
    {
      Slot& slot = mSlots[mReadPos % kSlots];
      if (slot.sequence.load(std::memory_order_acquire) != mReadPos + 1)
        return;
      write(std::string_view(slot.text, slot.length));
      slot.sequence.store(mReadPos + kSlots, std::memory_order_release);
      ++mReadPos;
    }
  }

private:
  struct Slot
  {
    std::atomic<size_t> sequence{0};
    size_t length = 0;
    char text[kLineBytes];
  };
  std::array<Slot, kSlots> mSlots;
  alignas(64) std::atomic<size_t> mWritePos{0};
  alignas(64) size_t mReadPos = 0;
};

LineQueue& Queue()
{
  static LineQueue q;
  return q;
}
// Constructed at load time, so the audio thread's first QueueLogLine does not
// run a guarded static initialisation.
[[maybe_unused]] LineQueue& gQueueAtLoad = Queue();

void WriteToStandardOutput(std::string_view line)
{
  // One write(2) per line keeps lines whole; short lines are assembled on the stack.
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

// The caller holds WriterMutex.
void WriteLocked(std::string_view line)
{
  if (Sink())
    Sink()(line);
  else
    WriteToStandardOutput(line);
}
} // namespace

bool LogEnabled() { return gAskedFor || gSinkInstalled.load(std::memory_order_relaxed); }

void LogLine(std::string_view line)
{
  if (!LogEnabled())
    return;
  std::lock_guard<std::mutex> lock(WriterMutex());
  Queue().Drain(WriteLocked);
  WriteLocked(line);
}

void QueueLogLine(std::string_view line)
{
  if (LogEnabled())
    Queue().TryPush(line);
}

void FlushQueuedLogLines()
{
  // Nothing can be queued while the log is off: SetLogSink drains before switching.
  if (!LogEnabled())
    return;
  std::lock_guard<std::mutex> lock(WriterMutex());
  Queue().Drain(WriteLocked);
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
  std::lock_guard<std::mutex> lock(WriterMutex());
  // Lines queued for the previous destination go there, not to the new one.
  Queue().Drain(WriteLocked);
  gSinkInstalled.store(static_cast<bool>(sink), std::memory_order_relaxed);
  Sink() = std::move(sink);
}
} // namespace iplug

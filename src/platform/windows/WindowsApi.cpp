/*
 * Records every Windows call the code under test makes into the process's one State and answers
 * from what the test set there. Critical sections sit apart: each enter and leave adds an event,
 * with the calling thread's id, to a log kept under its own mutex. A condition variable lets a
 * test block until enough attempts are logged. Task-memory calls keep a count of live blocks.
 */
#include "platform/windows/WindowsApi.h"

#include <cpuid.h>
#include <cstdlib>
#include <string>

#include "platform/windows/WindowsRecorder.h"

namespace winrec
{
namespace
{
struct CriticalSectionLogState
{
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CriticalSectionEvent> events;
};

CriticalSectionLogState& LogState()
{
  static CriticalSectionLogState state;
  return state;
}

// Waiters are woken only after the lock is released, so they can take the mutex at once. Every
// event wakes all waiters, and each one re-checks its own count.
void AddEvent(CriticalSectionEvent::Kind kind, std::string note = {})
{
  CriticalSectionLogState& log = LogState();
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.events.push_back({kind, std::this_thread::get_id(), std::move(note)});
  }
  log.changed.notify_all();
}

std::u16string CopyText(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }
} // namespace

State& Get()
{
  // Function-local: the start-up probe may use the layer during static initialisation.
  static State state;
  return state;
}

// Assigning a fresh State restores the default answers and empties every call record. The
// critical-section log is not touched here; ClearCriticalSectionLog empties it.
void Reset() { Get() = State{}; }

std::vector<CriticalSectionEvent> CriticalSectionLog()
{
  std::lock_guard<std::mutex> lock(LogState().mutex);
  // The log is copied under the lock, so the caller can read it while other threads keep logging.
  return LogState().events;
}

void ClearCriticalSectionLog()
{
  std::lock_guard<std::mutex> lock(LogState().mutex);
  LogState().events.clear();
}

void NoteInCriticalSectionLog(std::string note) { AddEvent(CriticalSectionEvent::kNote, std::move(note)); }

void WaitForCriticalSectionAttempts(int count)
{
  CriticalSectionLogState& log = LogState();
  std::unique_lock<std::mutex> lock(log.mutex);
  // The predicate recounts only kAttempt events on each wake. For example, with count 2 and one
  // attempt plus its acquire logged, it keeps waiting.
  log.changed.wait(lock, [&] {
    int attempts = 0;
    for (const CriticalSectionEvent& e : log.events)
      attempts += e.kind == CriticalSectionEvent::kAttempt ? 1 : 0;
    return attempts >= count;
  });
}

std::u16string CopyOf(LPCWSTR text) { return CopyText(text); }
} // namespace winrec

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  winrec::Get().posted.push_back({window, message, wParam, lParam});
  // A null window is still recorded, but the call reports FALSE.
  return window ? TRUE : FALSE;
}

UINT GetDpiForWindow(HWND window)
{
  winrec::State& s = winrec::Get();
  s.dpiQueries.push_back(window);
  const auto it = s.dpiByWindow.find(window);
  // Each query is recorded even when the window has a set DPI.
  return it == s.dpiByWindow.end() ? 96u : it->second;
}

bool HasGetDpiForWindow() { return winrec::Get().hasGetDpiForWindow; }

HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand)
{
  winrec::State& s = winrec::Get();
  s.shellExecutes.push_back({window, winrec::CopyOf(operation), winrec::CopyOf(file), parameters != nullptr,
                             directory != nullptr, showCommand});
  // The default of 42 is above 32, so the caller sees success.
  return reinterpret_cast<HINSTANCE>(s.shellExecuteResult);
}

BOOL InternetGetConnectedState(DWORD* flags, DWORD /*reserved*/)
{
  winrec::State& s = winrec::Get();
  ++s.connectedStateQueries;
  if (flags)
    *flags = s.connected ? s.connectionFlags : 0;
  return s.connected ? TRUE : FALSE;
}

void* CoTaskMemAlloc(size_t bytes)
{
  // A zero-byte request still gets a non-null block, and the live count rises only when allocation
  // succeeds.
  void* block = std::malloc(bytes > 0 ? bytes : 1);
  if (block)
    ++winrec::Get().taskMemAlive;
  return block;
}

void CoTaskMemFree(void* block)
{
  // Freeing null is ignored, mirroring allocation, which counts only non-null blocks.
  if (!block)
    return;
  --winrec::Get().taskMemAlive;
  ++winrec::Get().taskMemFrees;
  std::free(block);
}

void InitializeCriticalSection(CRITICAL_SECTION*) { ++winrec::Get().criticalSectionsInitialized; }

void EnterCriticalSection(CRITICAL_SECTION* section)
{
  // The attempt is logged before blocking, so WaitForCriticalSectionAttempts can tell that a
  // thread is waiting.
  winrec::AddEvent(winrec::CriticalSectionEvent::kAttempt);
  section->mutex.lock();
  winrec::AddEvent(winrec::CriticalSectionEvent::kAcquired);
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
  // Released is logged before unlocking, so it always precedes the next thread's acquired event.
  winrec::AddEvent(winrec::CriticalSectionEvent::kReleased);
  section->mutex.unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION*) { ++winrec::Get().criticalSectionsDeleted; }

void ReadCpuid(int registers[4], int leaf)
{
  winrec::State& s = winrec::Get();
  s.cpuidLeaves.push_back(leaf);
  if (s.cpuidByLeaf)
  {
    const auto it = s.cpuidByLeaf->find(leaf);
    // A leaf missing from the map reports four zeros rather than the real processor's answer.
    const std::array<int, 4> values = it == s.cpuidByLeaf->end() ? std::array<int, 4>{} : it->second;
    for (int i = 0; i < 4; ++i)
      registers[i] = values[static_cast<size_t>(i)];
    return;
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(static_cast<unsigned>(leaf), a, b, c, d);
  registers[0] = static_cast<int>(a);
  registers[1] = static_cast<int>(b);
  registers[2] = static_cast<int>(c);
  registers[3] = static_cast<int>(d);
}

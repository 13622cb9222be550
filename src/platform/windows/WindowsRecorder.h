#pragma once
// What the Windows layer was asked, and what it answers: tests set the answers,
// run the code under test and read the calls back.
//
// Everything except the critical-section log belongs to the thread that runs
// the test (the editor's handlers all run on one thread); the critical-section
// log is shared between threads and has its own lock.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/WindowsApi.h"

namespace winrec
{
struct PostedMessage
{
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct ShellExecuteCall
{
  HWND window = nullptr;
  std::u16string operation;
  std::u16string file;
  bool hasParameters = false;
  bool hasDirectory = false;
  int showCommand = 0;
};

struct State
{
  // Answers.
  bool connected = true;
  DWORD connectionFlags = 0x01; // a modem connection, as good as any
  intptr_t shellExecuteResult = 42;
  bool hasGetDpiForWindow = true;
  std::map<HWND, UINT> dpiByWindow; // windows not listed report 96
  // Registers CPUID reports by leaf; unset means the real processor answers.
  std::optional<std::map<int, std::array<int, 4>>> cpuidByLeaf;

  // Calls.
  std::vector<PostedMessage> posted;
  std::vector<ShellExecuteCall> shellExecutes;
  int connectedStateQueries = 0;
  std::vector<HWND> dpiQueries;
  std::vector<int> cpuidLeaves;
  long taskMemAlive = 0;
  int taskMemFrees = 0;
  int criticalSectionsInitialized = 0;
  int criticalSectionsDeleted = 0;
};

// The one state of the process. [test thread]
State& Get();
// Back to the answers above and no calls. [test thread, no other thread using the layer]
void Reset();

// The order in which threads tried, took and left critical sections, with
// notes tests add from inside them. [any thread]
struct CriticalSectionEvent
{
  enum Kind
  {
    kAttempt,
    kAcquired,
    kReleased,
    kNote
  };
  Kind kind = kNote;
  std::thread::id thread;
  std::string note;
};
std::vector<CriticalSectionEvent> CriticalSectionLog();
void ClearCriticalSectionLog();
void NoteInCriticalSectionLog(std::string note);
// Blocks until the log holds at least `count` attempts. [any thread]
void WaitForCriticalSectionAttempts(int count);
} // namespace winrec

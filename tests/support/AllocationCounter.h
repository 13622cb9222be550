#pragma once
// Counts the heap allocations the calling thread makes inside a window, to prove
// that audio-thread code allocates nothing. Linking this replaces the global
// operator new family for the whole test program; the C allocator is counted
// too: by replacing malloc and friends in a plain build, and through the
// sanitizer's allocation hooks where a sanitizer owns malloc.
//
// In a plain build the same window also counts calls of write(2) and of
// pthread_mutex_lock (std::mutex::lock comes down to it), noting the locks
// another thread held at that moment. A shared library loaded by the program
// reaches these replacements only if the program exports them (ENABLE_EXPORTS).
// Sanitizer runtimes intercept both functions themselves, so there they are
// not counted.
#include <cstddef>

namespace alloc_count
{
// [any thread] Starts counting this thread's allocations, writes and locks from zero.
void Begin();
// [any thread] Stops counting; the allocations this thread made since Begin.
size_t End();

// What the window saw besides allocations; valid after End until the next Begin.
struct Calls
{
  size_t writes = 0;         // write(2)
  size_t locks = 0;          // pthread_mutex_lock, held or not
  size_t contendedLocks = 0; // of those, the ones another thread held
};
Calls LastWindowCalls();
// Whether writes and locks are counted in this build.
bool CountsCalls();
} // namespace alloc_count

// Counts while in scope.
class AllocationWindow
{
public:
  AllocationWindow() { alloc_count::Begin(); }
  ~AllocationWindow() { alloc_count::End(); }
  AllocationWindow(const AllocationWindow&) = delete;
  AllocationWindow& operator=(const AllocationWindow&) = delete;
  // The allocations so far; counting goes on.
  size_t Count() const;
};

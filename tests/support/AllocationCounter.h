#pragma once
// Counts the heap allocations the calling thread makes inside a window, to prove
// that audio-thread code allocates nothing. Linking this replaces the global
// operator new family for the whole test program; the C allocator is counted
// too: by replacing malloc and friends in a plain build, and through the
// sanitizer's allocation hooks where a sanitizer owns malloc.
#include <cstddef>

namespace alloc_count
{
// [any thread] Starts counting this thread's allocations from zero.
void Begin();
// [any thread] Stops counting; the allocations this thread made since Begin.
size_t End();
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

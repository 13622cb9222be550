/*
 * Counts heap allocations per thread by replacing the global operator new and delete families and,
 * outside sanitizer builds, malloc, calloc and realloc. Each replacement bumps a thread-local
 * count only between alloc_count::Begin and End, so allocations on other threads are not counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so a window opened on one thread ignores allocations made by other threads.
thread_local bool tCounting = false;
thread_local size_t tCount = 0;

inline void Note()
{
  if (tCounting)
    ++tCount;
}
} // namespace

namespace alloc_count
{
void Begin()
{
  // Begin zeroes the count before enabling counting, so each window starts from zero.
  tCount = 0;
  tCounting = true;
}
size_t End()
{
  tCounting = false;
  return tCount;
}
} // namespace alloc_count

void* operator new(std::size_t size)
{
  Note();
  // A zero-size request is made as one byte, so operator new still returns a non-null pointer.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align)
{
  Note();
  void* p = nullptr;
  // Aligned forms use posix_memalign, whose memory free releases, so every delete form below can
  // call free.
  if (posix_memalign(&p, static_cast<size_t>(align), size ? size : 1) != 0)
    throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc's own entry points, so C code in libraries is counted too.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
// Forwards to glibc's internal entry points; calling malloc here would call this function again.
extern "C" void* malloc(size_t size)
{
  Note();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size)
{
  Note();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size)
{
  Note();
  return __libc_realloc(p, size);
}
#endif

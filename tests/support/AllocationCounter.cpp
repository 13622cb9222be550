/*
 * Replaces the global operator new and delete family, and in plain builds also malloc, write and
 * pthread_mutex_lock, so each call can bump thread-local counters while the calling thread has a
 * window open. Begin zeroes the counters and opens the window. End closes it and returns the
 * allocation count, and LastWindowCalls gives the write and lock counts until the next Begin.
 * Under a sanitizer, the C allocator is left to the sanitizer and counted through its malloc hooks
 * instead.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC signals a sanitizer with these macros, while Clang answers through __has_feature.
#define TQ_TEST_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQ_TEST_SANITIZER_MALLOC 1
#endif
#endif

namespace
{
// Thread-local, so allocations made by other threads never enter this thread's window.
thread_local bool tCounting = false;
thread_local size_t tCount = 0;
thread_local alloc_count::Calls tCalls;

inline void NoteAllocation()
{
  if (tCounting)
    ++tCount;
}

void* Allocate(std::size_t size)
{
  NoteAllocation();
  // A zero-size new must still return a unique non-null pointer, so it asks malloc for one byte.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
  NoteAllocation();
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<std::size_t>(alignment), size ? size : 1) != 0)
    throw std::bad_alloc();
  return p;
}
} // namespace

namespace alloc_count
{
void Begin()
{
  // Counters are zeroed before counting is switched on, so no earlier values leak into the window.
  tCount = 0;
  tCalls = {};
  tCounting = true;
}
size_t End()
{
  // The write and lock counts are left in place for LastWindowCalls.
  tCounting = false;
  return tCount;
}
Calls LastWindowCalls() { return tCalls; }
} // namespace alloc_count

size_t AllocationWindow::Count() const
{
  // Reads the running count without closing the window.
  return tCount;
}

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
    // The nothrow form turns the bad_alloc from Allocate into a null result.
    return Allocate(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
// Kept out of line: inlined, the compiler would pair new with free and warn.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Memory from posix_memalign is released with plain free, so the aligned deletes need no separate
// path.
__attribute__((noinline)) void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if defined(TQ_TEST_SANITIZER_MALLOC)
// Declared here because GCC ships the sanitizer runtime without its headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                          void (*freeHook)(const volatile void*));
namespace
{
void MallocHook(const volatile void*, std::size_t) { NoteAllocation(); }
void FreeHook(const volatile void*) {}
// Initialising a namespace-scope constant makes the install call run during static initialisation,
// before any test opens a window. Frees are not counted, so the free hook does nothing.
const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
} // namespace
// Under a sanitizer, write and pthread_mutex_lock are not replaced, so tests must not expect those
// counts.
bool alloc_count::CountsCalls() { return false; }
#else
// glibc's own entry points, so C code in libraries (libebur128) is counted too.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
  NoteAllocation();
  // Forwards to glibc's internal entry point, because calling malloc here would recurse into this
  // replacement.
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
  NoteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size)
{
  NoteAllocation();
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }

void* __libc_memalign(std::size_t, std::size_t);
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
  NoteAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
  NoteAllocation();
  // These are the same argument checks posix_memalign makes. For example, 4 on a 64-bit build
  // fails the multiple-of-pointer test, and 24 fails the power-of-two test.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void* p = __libc_memalign(alignment, size);
  // On failure, *out is left untouched.
  if (!p)
    return ENOMEM;
  *out = p;
  return 0;
}

ssize_t write(int fd, const void* data, std::size_t size)
{
  if (tCounting)
    ++tCalls.writes;
  // The raw system call is used because the libc write symbol resolves to this function itself.
  return syscall(SYS_write, fd, data, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
  // glibc's own entry, looked up without a guarded static: the guard itself may
  // lock. dlsym's own locks are glibc-internal and do not come back here.
  using LockFunction = int (*)(pthread_mutex_t*);
  static std::atomic<LockFunction> realLockCache{nullptr};
  LockFunction realLock = realLockCache.load(std::memory_order_acquire);
  if (!realLock)
  {
    // RTLD_NEXT finds the next definition after this one, which is glibc's. Two threads racing
    // here both look up the same pointer, so storing it twice is harmless.
    realLock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    realLockCache.store(realLock, std::memory_order_release);
  }
  if (tCounting)
  {
    ++tCalls.locks;
    // A successful trylock means the mutex was free and is now held; failure counts a contended
    // lock and falls through to the blocking call.
    if (pthread_mutex_trylock(mutex) == 0)
      return 0;
    ++tCalls.contendedLocks;
  }
  return realLock(mutex);
}
}
// In plain builds, writes and locks are counted, so LastWindowCalls is meaningful.
bool alloc_count::CountsCalls() { return true; }
#endif

// Counts heap allocations inside a window around the limiters' audio-thread
// calls. The global operator new family is replaced for the whole test
// program; the C allocator is counted too: by replacing malloc and friends in
// a plain build, and through the sanitizer's allocation hooks under
// AddressSanitizer (which owns malloc there).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "dsp/limiters/DynamicsTestSupport.h"
#include "dsp/limiters/LimiterTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define TQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ_TEST_ASAN 1
#endif
#endif

#if defined(TQ_TEST_ASAN)
// Declared here because GCC ships the sanitizer runtime without its headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                          void (*freeHook)(const volatile void*));
#endif

namespace
{
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void NoteAllocation()
{
  if (gCounting.load(std::memory_order_relaxed))
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}

void* Allocate(std::size_t size)
{
  NoteAllocation();
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
  NoteAllocation();
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded ? rounded : align))
    return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if defined(TQ_TEST_ASAN)
namespace
{
void MallocHook(const volatile void*, std::size_t) { NoteAllocation(); }
void FreeHook(const volatile void*) {}
const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}  // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
  NoteAllocation();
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
}
#endif

namespace
{
class AllocationWindow
{
public:
  AllocationWindow()
  {
    gAllocations.store(0);
    gCounting.store(true);
  }
  ~AllocationWindow() { gCounting.store(false); }
  long Count() const { return gAllocations.load(); }
};

using namespace limiter_test;
}  // namespace

TEST(LimiterAllocation, TheCounterSeesAllocations)
{
  long count = 0;
  {
    AllocationWindow window;
    void* volatile a = ::operator new(32);
    ::operator delete(a);
    void* volatile b = std::malloc(32);
    std::free(b);
    count = window.Count();
  }
  EXPECT_GE(count, 2);
}

TEST(LimiterAllocation, AudioThreadCallsAllocateNothing)
{
  for (int rate : {44100, 96000})
  {
    for (bool lookahead : {true, false})
    {
      SCOPED_TRACE("rate " + std::to_string(rate) + (lookahead ? ", look-ahead" : ", no look-ahead"));
      TransparentLimiter limiter;
      limiter.SetSampleRate(rate);
      limiter.SetChannels(1);
      limiter.SetLookahead(lookahead);
      std::vector<double> samples(4096);
      for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 3.0 * std::sin(0.05 * static_cast<double>(i)) * ((i / 700) % 2 ? 1.0 : 0.1);
      const int sizes[] = {512, 1, 0, 333, 1024, 64, 2000};

      long count = 0;
      {
        AllocationWindow window;
        // The first block after the set-up builds the detector: also inside the window.
        for (int round = 0; round < 20; ++round)
        {
          for (int frames : sizes)
          {
            limiter.SetRelease(1.0 + round * 25.0);
            limiter.SetThreshold(-1.0 - round * 0.1);
            double* channel = samples.data();
            limiter.Process(&channel, frames);
            volatile double reduction = limiter.GetGainReductionDb();
            (void)reduction;
          }
          if (round == 10)
            limiter.ResetTruePeak();
        }
        // A repeated reset at the same rate, as the plug-in's pending reset
        // does on the audio thread, reuses the buffers it already has.
        limiter.SetSampleRate(rate);
        limiter.SetChannels(1);
        limiter.SetLookahead(lookahead);
        double* channel = samples.data();
        limiter.Process(&channel, 512);
        count = window.Count();
      }
      EXPECT_EQ(count, 0);
    }
  }
}

TEST(LimiterAllocation, DynamicsProcessorsAllocateNothingInProcess)
{
  const int rate = 48000;
  std::vector<double> left(4096), right(4096);
  for (size_t i = 0; i < left.size(); ++i)
  {
    left[i] = 2.0 * std::sin(0.03 * static_cast<double>(i)) * ((i / 500) % 2 ? 1.0 : 0.05);
    right[i] = 0.7 * left[i];
  }
  const int sizes[] = {512, 1, 0, 333, 1024, 64, 2000};

  TwoStageReleaseLimiter twoStage;
  ThreeStageReleaseLimiter threeStage;
  AnalogLimiter analog;
  for (Limiter* l : std::initializer_list<Limiter*>{&twoStage, &threeStage, &analog})
    SetUpLive(*l, rate, 80.0, -1.0);
  DynamicsCompressor compressor(1.0, 40.0, 10.0, 400.0);
  compressor.SetSampleRate(rate);
  compressor.SetAttack(5.0);
  compressor.SetRelease(100.0);
  compressor.SetChannels(2);
  compressor.SetRatio(10.0);
  compressor.SetThreshold(-12.0);
  compressor.SetAutoAttack(true);
  compressor.SetAutoRelease(true);
  compressor.SetAutoThreshold(true);
  double* sidechain[2] = {left.data(), right.data()};
  compressor.SetSidechain(sidechain);
  SixModeLimiterStage sixMode;
  sixMode.SetSampleRate(rate);
  sixMode.SetCharacter(2);
  sixMode.SetReleaseMode(4);
  FiveModeLimiterStage fiveMode;
  fiveMode.SetSampleRate(rate);
  fiveMode.SetMode(4);
  fiveMode.SetAttack(0.3);
  fiveMode.SetRelease(0.3);
  SoftKneeGainComputer computer;
  computer.SetRatio(4.0);

  long count = 0;
  {
    AllocationWindow window;
    for (int round = 0; round < 10; ++round)
    {
      for (int frames : sizes)
      {
        double* channels[2] = {left.data(), right.data()};
        for (Limiter* l : std::initializer_list<Limiter*>{&twoStage, &threeStage, &analog})
        {
          l->SetRelease(10.0 + round);
          l->Process(channels, frames);
        }
        compressor.SetSidechainEnabled(round % 2 == 0);
        compressor.Process(channels, frames);
        sixMode.SetAttackMode(round % 6);
        sixMode.Process(left.data(), frames);
        fiveMode.SetMode(round % 5);
        fiveMode.Process(right.data(), frames);
        computer.ProcessBuffer(left.data(), frames);
      }
    }
    count = window.Count();
  }
  EXPECT_EQ(count, 0);
}

// Heap allocations made while feeding the meters. malloc itself is counted
// (libebur128 is C), by forwarding the process's malloc family to glibc's own
// entry points. Sanitizer builds bring their own allocator, so the counting
// and these tests are left out there.

#include "MeterSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TQ_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TQ_COUNT_ALLOCATIONS
#define TQ_COUNT_ALLOCATIONS 1
#endif

#if TQ_COUNT_ALLOCATIONS

namespace {
std::atomic<bool> gCounting{ false };
std::atomic<long> gAllocations{ 0 };
std::atomic<long> gBytes{ 0 };

void Count(std::size_t bytes)
{
  if (gCounting.load(std::memory_order_relaxed))
  {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(static_cast<long>(bytes), std::memory_order_relaxed);
  }
}
} // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t n)
{
  Count(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n)
{
  Count(count * n);
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n)
{
  Count(n);
  return __libc_realloc(p, n);
}
}

using namespace meter_test;

namespace {

struct Counted
{
  long allocations;
  long bytes;
};

template <typename F>
Counted CountDuring(F&& f)
{
  gAllocations = 0;
  gBytes = 0;
  gCounting = true;
  f();
  gCounting = false;
  return { gAllocations.load(), gBytes.load() };
}

// Feeds `seconds` of a -23 dBFS sine (or silence) in blocks of
// `block` frames from one reused buffer, counting the allocations of Process.
Counted CountFeed(AutoGainBase& meter, int channels, int rate, double seconds, int block, bool silent)
{
  Planar buffer = silent ? Planar(channels, static_cast<std::size_t>(block))
                         : MakeSineSequence(channels, rate, { { double(block) / rate, AllChannels(channels, -23.0) } });
  std::vector<double*> ptrs(channels);
  for (int c = 0; c < channels; ++c)
    ptrs[c] = buffer.data[c].data();
  const long blocks = std::lround(seconds * rate / block);
  return CountDuring([&] {
    for (long b = 0; b < blocks; ++b)
      meter.Process(ptrs.data(), block);
  });
}

} // namespace

TEST(MeterAllocations, CountingSeesAllocations)
{
  const Counted c = CountDuring([] {
    void* volatile p = std::malloc(24);
    std::free(p);
  });
  EXPECT_EQ(c.allocations, 1);
}

// The interleave buffer grows to the largest block seen; after that the
// momentary and short-term meters feed without allocating.
TEST(MeterAllocations, WindowedMetersAllocateOnlyWhileTheInterleaveBufferGrows)
{
  AnyMeter m;
  for (const char* kind : { "momentary", "short-term" })
  {
    SCOPED_TRACE(kind);
    AutoGainLUFS& meter = m.Get(kind);
    meter.Prepare(2, 48000);
    meter.Reset();
    EXPECT_GE(CountFeed(meter, 2, 48000, 512.0 / 48000, 512, false).allocations, 1);
    EXPECT_EQ(CountFeed(meter, 2, 48000, 60.0, 512, false).allocations, 0);
    EXPECT_EQ(CountFeed(meter, 2, 48000, 60.0, 256, false).allocations, 0);
    EXPECT_GE(CountFeed(meter, 2, 48000, 1024.0 / 48000, 1024, false).allocations, 1);
    EXPECT_EQ(CountFeed(meter, 2, 48000, 60.0, 1024, false).allocations, 0);
  }
}

// Mode 5 keeps a list of gated blocks: one small allocation per 100 ms of
// audio above the absolute gate, none for silence. An hour of audio (at a low
// rate to keep the test short; the count depends on time, not on the rate).
TEST(MeterAllocations, IntegratedMeterAllocatesOneEntryPer100msOfGatedAudio)
{
  {
    AutoGainLUFSIntegrated meter;
    meter.Prepare(1, 8000);
    meter.Reset();
    CountFeed(meter, 1, 8000, 0.1, 800, false); // interleave buffer
    const Counted hour = CountFeed(meter, 1, 8000, 3600.0, 800, false);
    std::printf("[ measured ] integrated meter, one hour of programme: %ld allocations, %ld bytes requested\n",
                hour.allocations, hour.bytes);
    EXPECT_NEAR(hour.allocations, 36000, 5);
    RecordProperty("allocations_per_hour", std::to_string(hour.allocations));
    RecordProperty("bytes_per_hour", std::to_string(hour.bytes));
  }
  {
    AutoGainLUFSIntegrated meter;
    meter.Prepare(2, 48000);
    meter.Reset();
    CountFeed(meter, 2, 48000, 0.1, 480, false);
    EXPECT_NEAR(CountFeed(meter, 2, 48000, 60.0, 480, false).allocations, 600, 5);
  }
  {
    AutoGainLUFSIntegrated meter;
    meter.Prepare(2, 48000);
    meter.Reset();
    CountFeed(meter, 2, 48000, 0.1, 480, true);
    EXPECT_EQ(CountFeed(meter, 2, 48000, 600.0, 480, true).allocations, 0);
  }
}

#endif // TQ_COUNT_ALLOCATIONS

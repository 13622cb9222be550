// The meter feed: every frame the audio thread writes reaches the consumer once,
// in order, across the ring's wrap; a full ring drops the newest frames and
// counts them; a discard frees what was written.
#include "core/meters/MeterFeed.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Frame f of channel c carries f * 2 + c, so order and channel are both checked.
void FillBlock(std::vector<double>& left, std::vector<double>& right, long first)
{
  for (size_t i = 0; i < left.size(); ++i)
  {
    left[i] = static_cast<double>((first + static_cast<long>(i)) * 2);
    right[i] = left[i] + 1.0;
  }
}

TEST(MeterFeed, FullRingDropsTheNewestAndDiscardFreesAll)
{
  MeterFeed feed;
  feed.Prepare(2, 100);
  std::vector<double> left(64), right(64);
  const double* block[2] = {left.data(), right.data()};
  FillBlock(left, right, 0);
  EXPECT_EQ(feed.Write(block, 64), 64);
  FillBlock(left, right, 64);
  EXPECT_EQ(feed.Write(block, 64), 36) << "only the free space is taken";
  EXPECT_EQ(feed.DroppedFrames(), 28u) << "the rest is counted";
  long next = 0;
  feed.Read([&](double** channels, int frames) {
    for (int i = 0; i < frames; ++i, ++next)
    {
      ASSERT_EQ(channels[0][i], next * 2.0);
      ASSERT_EQ(channels[1][i], next * 2.0 + 1.0);
    }
  });
  EXPECT_EQ(next, 100);
  FillBlock(left, right, 100);
  EXPECT_EQ(feed.Write(block, 64), 64);
  feed.Discard();
  EXPECT_EQ(feed.Read([](double**, int) { ADD_FAILURE() << "a discarded frame was read"; }), 0);
  EXPECT_EQ(feed.DroppedFrames(), 28u) << "a discard drops nothing the count should show";
  feed.Prepare(2, 100);
  EXPECT_EQ(feed.DroppedFrames(), 0u) << "a new format starts a new count";
}

TEST(MeterFeed, MoreChannelsThanItCarriesCarriesNothing)
{
  MeterFeed feed;
  feed.Prepare(MeterFeed::kMaxChannels + 1, 100);
  EXPECT_EQ(feed.Channels(), 0);
  std::vector<double> left(8, 1.0);
  const double* block[1] = {left.data()};
  EXPECT_EQ(feed.Write(block, 8), 0);
}

// A producer and a consumer at once, the ring wrapping many times.
TEST(MeterThreads, FeedCarriesEveryFrameInOrderAcrossThreads)
{
  MeterFeed feed;
  feed.Prepare(2, 1000);
  constexpr long kFrames = 400000;
  std::thread producer([&] {
    std::vector<double> left(37), right(37);
    const double* block[2] = {left.data(), right.data()};
    long written = 0;
    while (written < kFrames)
    {
      FillBlock(left, right, written);
      written += feed.Write(block, static_cast<int>(std::min<long>(37, kFrames - written)));
    }
  });
  long next = 0;
  bool ordered = true;
  while (next < kFrames)
  {
    feed.Read([&](double** channels, int frames) {
      for (int i = 0; i < frames; ++i, ++next)
        ordered = ordered && channels[0][i] == next * 2.0 && channels[1][i] == next * 2.0 + 1.0;
    });
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(next, kFrames);
}

} // namespace

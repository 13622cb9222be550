// The editor channel over a real socket pair: frames arrive whole and in order
// however the socket cuts the writes, waiting meter readings coalesce, nothing
// else is dropped, and the outbox keeps its limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/webview/EditorChannel.h"

using namespace iplug::editorchannel;

namespace
{
struct SocketPair
{
  int fds[2] = {-1, -1};
  SocketPair()
  {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A small buffer forces many partial writes.
    const int size = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
  }
  ~SocketPair()
  {
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
  }
};

struct Received
{
  Frame type;
  std::string payload;
};

// Reads frames from `fd` until `count` have arrived or the stream ends.
std::vector<Received> ReadFrames(int fd, size_t count)
{
  FrameReader reader;
  std::vector<Received> frames;
  char buffer[1500];
  while (frames.size() < count)
  {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    reader.Append(buffer, static_cast<size_t>(n));
    Frame type;
    std::string_view payload;
    while (reader.Next(type, payload))
      frames.push_back({type, std::string(payload)});
  }
  return frames;
}

// Writes everything, resuming after every partial write, as both ends do.
void WriteAll(Outbox& outbox, int fd)
{
  while (outbox.WriteTo(fd) == Outbox::WriteResult::kPending)
    std::this_thread::yield();
}
} // namespace

TEST(EditorChannel, BurstsArriveWholeAndInOrderThroughPartialWrites)
{
  SocketPair pair;
  std::vector<Received> got;
  std::thread reader([&] { got = ReadFrames(pair.fds[1], 2002); });
  Outbox outbox;
  // Sizes that straddle the socket's buffer and the reader's chunks, and text
  // that is not ASCII.
  const std::string big(100 * 1024, 'x');
  const std::string text = "Größe – 音量 – 😀";
  for (int i = 0; i < 2000; ++i)
  {
    ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "f(" + std::to_string(i) + ")"));
    if (i % 7 == 0)
      outbox.WriteTo(pair.fds[0]);
  }
  ASSERT_TRUE(outbox.Push(Frame::kPageMessage, big + text));
  ASSERT_TRUE(outbox.Push(Frame::kQuit, {}));
  WriteAll(outbox, pair.fds[0]);
  close(pair.fds[0]);
  pair.fds[0] = -1;
  reader.join();

  ASSERT_EQ(got.size(), 2002u);
  for (int i = 0; i < 2000; ++i)
  {
    ASSERT_EQ(got[i].type, Frame::kEvaluate);
    ASSERT_EQ(got[i].payload, "f(" + std::to_string(i) + ")");
  }
  EXPECT_EQ(got[2000].type, Frame::kPageMessage);
  EXPECT_EQ(got[2000].payload, big + text);
  EXPECT_EQ(got[2001].type, Frame::kQuit);
  EXPECT_EQ(got[2001].payload, "");
}

TEST(EditorChannel, WaitingMeterReadingsCoalesceAndOtherFramesKeepTheirPlace)
{
  SocketPair pair;
  Outbox outbox;
  // A frame larger than the socket takes: it stays partly written at the front.
  const std::string big(64 * 1024, 'b');
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "M1 old front", 1001));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, big));
  ASSERT_EQ(outbox.WriteTo(pair.fds[0]), Outbox::WriteResult::kPending);
  // The front meter frame is gone already; these wait behind the big one.
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "M1 a", 1001));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "param 1"));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "M2 a", 1002));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "M1 b", 1001));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "param 2"));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "M1 c", 1001));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "M2 b", 1002));
  EXPECT_EQ(outbox.WaitingFrames(), 5u);

  std::vector<Received> got;
  std::thread reader([&] { got = ReadFrames(pair.fds[1], 6); });
  WriteAll(outbox, pair.fds[0]);
  reader.join();
  const std::vector<std::string> expected = {"M1 old front", big, "M1 c", "param 1", "M2 b", "param 2"};
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(got[i].payload, expected[i]) << i;
}

TEST(EditorChannel, ThePartlyWrittenFrontFrameIsNeverRewritten)
{
  SocketPair pair;
  Outbox outbox;
  const std::string big(64 * 1024, 'm');
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "x"));
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, big, 7));
  ASSERT_EQ(outbox.WriteTo(pair.fds[0]), Outbox::WriteResult::kPending);
  // Key 7's frame is on its way: a new reading queues behind it.
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "newer", 7));
  std::vector<Received> got;
  std::thread reader([&] { got = ReadFrames(pair.fds[1], 3); });
  WriteAll(outbox, pair.fds[0]);
  reader.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].payload, big);
  EXPECT_EQ(got[2].payload, "newer");
}

TEST(EditorChannel, TheOutboxRefusesWhatPassesItsLimit)
{
  Outbox outbox;
  outbox.SetLimit(100);
  EXPECT_TRUE(outbox.Push(Frame::kEvaluate, std::string(50, 'a')));
  EXPECT_FALSE(outbox.Push(Frame::kEvaluate, std::string(50, 'b')));
  EXPECT_EQ(outbox.WaitingFrames(), 1u);
  EXPECT_EQ(outbox.WaitingBytes(), 55u);
}

TEST(EditorChannel, AWriteToAClosedPeerReportsBrokenWithoutSignal)
{
  SocketPair pair;
  close(pair.fds[1]);
  pair.fds[1] = -1;
  Outbox outbox;
  ASSERT_TRUE(outbox.Push(Frame::kEvaluate, "lost"));
  // SIGPIPE would end this test program.
  EXPECT_EQ(outbox.WriteTo(pair.fds[0]), Outbox::WriteResult::kBroken);
}

TEST(EditorChannel, AnAnnouncedFrameTooLargeMarksTheStreamCorrupt)
{
  FrameReader reader;
  const char header[] = {'E', '\xff', '\xff', '\xff', '\x7f'};
  reader.Append(header, sizeof(header));
  Frame type;
  std::string_view payload;
  EXPECT_FALSE(reader.Next(type, payload));
  EXPECT_TRUE(reader.Corrupt());
}

TEST(EditorChannel, FramesSplitAtEveryByteReassemble)
{
  const std::string stream = EncodeFrame(Frame::kPageMessage, "{\"msg\":\"ä\"}") + EncodeFrame(Frame::kLoaded, "");
  FrameReader reader;
  std::vector<Received> got;
  for (char c : stream)
  {
    reader.Append(&c, 1);
    Frame type;
    std::string_view payload;
    while (reader.Next(type, payload))
      got.push_back({type, std::string(payload)});
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, "{\"msg\":\"ä\"}");
  EXPECT_EQ(got[1].type, Frame::kLoaded);
}

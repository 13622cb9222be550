/*
 * Converts frames to bytes and back for the editor channel's stream socket. FrameReader gathers
 * each read into one buffer, and Next hands out whole frames as views into it while moving a read
 * position forward. Outbox holds encoded frames in a deque in queueing order and lets a keyed push
 * overwrite a frame that has not begun to go out. WriteTo drains the deque with scatter-gather
 * sendmsg calls until it is empty or the socket is full.
 */
#include "platform/webview/EditorChannel.h"

#include <cerrno>
#include <climits>
#include <sys/socket.h>
#include <sys/uio.h>

namespace iplug::editorchannel
{
std::string EncodeFrame(Frame type, std::string_view payload)
{
  const auto size = static_cast<uint32_t>(payload.size());
  std::string bytes;
  bytes.reserve(kHeaderBytes + payload.size());
  bytes += static_cast<char>(type);
  // The length goes low byte first: kEvaluate with payload "ab" gives 'E', 2, 0, 0, 0, 'a', 'b'.
  for (int shift = 0; shift < 32; shift += 8)
    bytes += static_cast<char>((size >> shift) & 0xFFu);
  bytes.append(payload);
  return bytes;
}

void FrameReader::Append(const char* data, size_t size)
{
  // Consumed bytes are dropped before the buffer grows, so it holds at most one
  // partial frame plus what the last read brought.
  if (mReadPos > 0 && (mReadPos == mBuffer.size() || mReadPos > (1u << 16)))
  {
    // Erasing shifts the unread bytes to the front, which invalidates earlier payload views. Below
    // 64 KiB, a trailing partial frame is not copied down after every small read.
    mBuffer.erase(0, mReadPos);
    mReadPos = 0;
  }
  mBuffer.append(data, size);
}

bool FrameReader::Next(Frame& type, std::string_view& payload)
{
  if (mCorrupt || mBuffer.size() - mReadPos < kHeaderBytes)
    return false;
  const auto* header = reinterpret_cast<const unsigned char*>(mBuffer.data() + mReadPos);
  const uint32_t size = uint32_t{header[1]} | uint32_t{header[2]} << 8 | uint32_t{header[3]} << 16 |
                        uint32_t{header[4]} << 24;
  // The length is checked as soon as the header is in, before the payload arrives. The flag is
  // sticky: every later Next returns false.
  if (size > kMaxPayloadBytes)
  {
    mCorrupt = true;
    return false;
  }
  // The first test guarantees this cannot underflow. An incomplete payload leaves mReadPos on its
  // header, which is read again on the next call.
  if (mBuffer.size() - mReadPos - kHeaderBytes < size)
    return false;
  type = static_cast<Frame>(header[0]);
  payload = std::string_view(mBuffer).substr(mReadPos + kHeaderBytes, size);
  mReadPos += kHeaderBytes + size;
  return true;
}

bool Outbox::Push(Frame type, std::string_view payload, int key)
{
  if (key != kNoKey)
  {
    const auto it = mByKey.find(key);
    if (it != mByKey.end())
    {
      Entry& waiting = *it->second;
      const size_t newSize = kHeaderBytes + payload.size();
      // Only the byte count changes. With limit 100 and 90 bytes waiting, replacing a 20-byte
      // frame by a 25-byte one gives 95, which is accepted, and the frame keeps its place in the
      // queue.
      if (mBytes - waiting.bytes.size() + newSize > mLimit)
        return false;
      mBytes = mBytes - waiting.bytes.size() + newSize;
      waiting.bytes = EncodeFrame(type, payload);
      return true;
    }
  }
  if (mBytes + kHeaderBytes + payload.size() > mLimit)
    return false;
  mFrames.push_back(Entry{EncodeFrame(type, payload), key});
  mBytes += mFrames.back().bytes.size();
  // The front frame may already be partly written; a later push must not rewrite it.
  if (key != kNoKey && mFrames.size() > 1)
    mByKey[key] = &mFrames.back();
  return true;
}

Outbox::WriteResult Outbox::WriteTo(int fd)
{
  while (!mFrames.empty())
  {
    // The front frame is being written: it can no longer be replaced.
    if (mFrames.front().key != kNoKey)
    {
      const auto it = mByKey.find(mFrames.front().key);
      if (it != mByKey.end() && it->second == &mFrames.front())
        mByKey.erase(it);
    }
    constexpr size_t kMaxVectors = 256;
    iovec vectors[kMaxVectors];
    size_t count = 0;
    // At most 256 frames go per sendmsg, and the outer loop sends the rest. Only the first vector
    // skips the bytes already written.
    for (auto it = mFrames.begin(); it != mFrames.end() && count < kMaxVectors; ++it, ++count)
    {
      const size_t skip = count == 0 ? mFrontWritten : 0;
      vectors[count].iov_base = it->bytes.data() + skip;
      vectors[count].iov_len = it->bytes.size() - skip;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    const ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0)
    {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return WriteResult::kPending;
      return WriteResult::kBroken;
    }
    size_t left = static_cast<size_t>(written);
    mBytes -= left;
    // Example: fronts of 10 and 20 bytes, with 4 written and 15 sent. The first needs 6 and is
    // popped, leaving 9 written of the second.
    while (left > 0)
    {
      Entry& front = mFrames.front();
      const size_t rest = front.bytes.size() - mFrontWritten;
      if (left < rest)
      {
        mFrontWritten += left;
        break;
      }
      left -= rest;
      mFrontWritten = 0;
      if (front.key != kNoKey)
      {
        const auto it = mByKey.find(front.key);
        if (it != mByKey.end() && it->second == &front)
          mByKey.erase(it);
      }
      mFrames.pop_front();
      // The new front frame is about to be written in part: keep it out of the map.
      if (!mFrames.empty() && mFrames.front().key != kNoKey && left > 0)
      {
        const auto it = mByKey.find(mFrames.front().key);
        if (it != mByKey.end() && it->second == &mFrames.front())
          mByKey.erase(it);
      }
    }
  }
  return WriteResult::kEmpty;
}

void Outbox::Clear()
{
  mFrames.clear();
  mByKey.clear();
  mFrontWritten = 0;
  mBytes = 0;
}
} // namespace iplug::editorchannel

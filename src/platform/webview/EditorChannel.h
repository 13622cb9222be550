#pragma once
// The channel between the plug-in and its editor helper (the program that shows
// the page in the host's window): a stream socket carrying frames of one type
// byte, a 32-bit little-endian payload length and the payload.
//
// Both ends write without blocking: a frame the socket cannot take at once waits
// in an outbox and goes out, from where it stopped, when the socket has room. A
// frame is never cut or dropped half-way, so the other end always reads whole
// frames in the order they were queued.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace iplug::editorchannel
{
enum class Frame : uint8_t
{
  // Plug-in to helper.
  kLoadHTML = 'L',   // the document to show
  kEvaluate = 'E',   // a script to run in the page
  kSize = 'S',       // "W H": the editor's size in physical pixels
  kScale = 'Z',      // "F": the host's content scale, applied as page zoom
  kQuit = 'Q',       // close the window and exit
  kShow = 'V',       // the page has been sent its state: show the window
  // Helper to plug-in.
  kPageMessage = 'M',    // one message the page posted, as JSON text
  kWindow = 'W',         // the helper's own X window, in decimal
  kLoaded = 'F',         // the page finished loading
  kWebProcessGone = 'G', // the page's web process died; the helper reloads
  kParentGone = 'P',     // the parent window went away; the helper exits
  kError = 'X',          // a message for the log
};

constexpr size_t kHeaderBytes = 5;
// Larger frames mean a corrupt stream: the reader gives up.
constexpr uint32_t kMaxPayloadBytes = 64u << 20;

// The frame's bytes: header and payload. [any thread]
std::string EncodeFrame(Frame type, std::string_view payload);

// Splits a byte stream into frames. [one thread at a time]
class FrameReader
{
public:
  // Appends bytes read from the stream.
  void Append(const char* data, size_t size);
  // The next whole frame, if one has arrived; its payload stays valid until the
  // next call. False when none is complete yet or the stream is corrupt.
  bool Next(Frame& type, std::string_view& payload);
  // A frame longer than kMaxPayloadBytes was announced: nothing more can be read.
  bool Corrupt() const { return mCorrupt; }

private:
  std::string mBuffer;
  size_t mReadPos = 0;
  bool mCorrupt = false;
};

// Frames waiting for the socket, in order. A frame pushed with a coalescing key
// replaces a still-waiting frame with the same key in that frame's place (the
// newest meter reading supersedes an unsent older one); every other frame
// waits its turn. [one thread at a time]
class Outbox
{
public:
  enum class WriteResult
  {
    kEmpty,   // everything has been written
    kPending, // the socket is full; some frames wait
    kBroken,  // the socket failed (the other end is gone)
  };
  static constexpr int kNoKey = -1;

  // Queues a frame. Returns false, queueing nothing, when the waiting bytes
  // would pass `limitBytes`.
  bool Push(Frame type, std::string_view payload, int key = kNoKey);
  // Writes what the socket takes without blocking; never raises SIGPIPE.
  WriteResult WriteTo(int fd);
  bool Empty() const { return mFrames.empty(); }
  size_t WaitingBytes() const { return mBytes; }
  size_t WaitingFrames() const { return mFrames.size(); }
  void Clear();
  void SetLimit(size_t limitBytes) { mLimit = limitBytes; }

private:
  struct Entry
  {
    std::string bytes;
    int key = kNoKey;
  };
  std::deque<Entry> mFrames;
  // The front frame's bytes already written.
  size_t mFrontWritten = 0;
  size_t mBytes = 0;
  size_t mLimit = 256u << 20;
  // Waiting frames by coalescing key (never the partly written front frame).
  std::unordered_map<int, Entry*> mByKey;
};
} // namespace iplug::editorchannel

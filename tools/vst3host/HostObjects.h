#pragma once
// The host-side objects our test host hands to a plug-in: streams, parameter
// change lists, an empty event list, the host application (which also makes
// messages and attribute lists), a component handler that records what the
// plug-in asks of it, and an attribute list for the channel context.
//
// Objects the host owns (streams, change lists, handler, application) count
// references so a plug-in's addRef/release pairs can be checked, but their
// lifetime is the host's. Messages and attribute lists made on a plug-in's
// request live on the heap and go away at their last release.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst3/VST3Interfaces.h"

namespace tqhost
{
using namespace vst3;

// Reference counting for objects whose lifetime the host owns.
class HostOwnedCount
{
public:
  HostOwnedCount() = default;
  // A copied object starts with no references of its own.
  HostOwnedCount(const HostOwnedCount&) {}
  HostOwnedCount& operator=(const HostOwnedCount&) { return *this; }
  uint32 AddRef() { return ++mCount; }
  uint32 Release() { return --mCount; }
  // References a plug-in still holds (0 when balanced).
  int32 Outstanding() const { return static_cast<int32>(mCount.load()); }

private:
  std::atomic<uint32> mCount{0};
};

// An in-memory stream, as hosts pass for state. Reads past the end succeed with
// fewer bytes, as some hosts' streams do; the count is the truth.
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8> bytes) : mBytes(std::move(bytes)) {}

  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.AddRef(); }
  uint32 release() override { return mRefs.Release(); }

  tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult seek(int64 pos, int32 mode, int64* result) override;
  tresult tell(int64* pos) override;
  tresult getStreamSize(int64* size) override;
  tresult setStreamSize(int64 size) override;

  const std::vector<uint8>& Bytes() const { return mBytes; }
  int64 Position() const { return mPos; }
  void Rewind() { mPos = 0; }
  int32 OutstandingRefs() const { return mRefs.Outstanding(); }

private:
  std::vector<uint8> mBytes;
  int64 mPos = 0;
  HostOwnedCount mRefs;
};

// One parameter's points for a block. Capacity is reserved up front so that
// filling it between blocks does not allocate.
class ParamValueQueue final : public IParamValueQueue
{
public:
  explicit ParamValueQueue(int capacity = 64) { mPoints.reserve(static_cast<size_t>(capacity)); }
  void Reset(ParamID id)
  {
    mId = id;
    mPoints.clear();
  }

  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.AddRef(); }
  uint32 release() override { return mRefs.Release(); }
  ParamID getParameterId() override { return mId; }
  int32 getPointCount() override { return static_cast<int32>(mPoints.size()); }
  tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) override;
  tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) override;

private:
  struct Point
  {
    int32 offset;
    ParamValue value;
  };
  ParamID mId = kNoParamId;
  std::vector<Point> mPoints;
  HostOwnedCount mRefs;
};

class ParameterChanges final : public IParameterChanges
{
public:
  explicit ParameterChanges(int maxParams = 16);
  // Drops every queue (between blocks).
  void Clear() { mUsed = 0; }
  // Adds one point for `id` (a new queue the first time in this block).
  void Add(ParamID id, ParamValue value, int32 sampleOffset = 0);

  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.AddRef(); }
  uint32 release() override { return mRefs.Release(); }
  int32 getParameterCount() override { return mUsed; }
  IParamValueQueue* getParameterData(int32 index) override;
  IParamValueQueue* addParameterData(const ParamID* id, int32* index) override;

private:
  std::vector<ParamValueQueue> mQueues;
  int32 mUsed = 0;
  HostOwnedCount mRefs;
};

class EmptyEventList final : public IEventList
{
public:
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.AddRef(); }
  uint32 release() override { return mRefs.Release(); }
  int32 getEventCount() override { return 0; }
  tresult getEvent(int32, Event*) override { return kInvalidArgument; }
  tresult addEvent(Event*) override { return kResultOk; }

private:
  HostOwnedCount mRefs;
};

// Key/value attributes; also what the host sends as the channel context.
class AttributeList final : public IAttributeList
{
public:
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.fetch_add(1) + 1; }
  uint32 release() override;
  tresult setInt(AttrID id, int64 value) override;
  tresult getInt(AttrID id, int64* value) override;
  tresult setFloat(AttrID id, double value) override;
  tresult getFloat(AttrID id, double* value) override;
  tresult setString(AttrID id, const char16* string) override;
  tresult getString(AttrID id, char16* string, uint32 sizeInBytes) override;
  tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
  tresult getBinary(AttrID id, const void** data, uint32* sizeInBytes) override;

  // A list the host owns (on the stack): never deleted by release.
  void MarkHostOwned() { mHostOwned = true; }

private:
  std::atomic<uint32> mRefs{1};
  bool mHostOwned = false;
  std::map<std::string, int64> mInts;
  std::map<std::string, double> mFloats;
  std::map<std::string, std::u16string> mStrings;
  std::map<std::string, std::vector<uint8>> mBinaries;
};

class Message final : public IMessage
{
public:
  Message();
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.fetch_add(1) + 1; }
  uint32 release() override;
  FIDString getMessageID() override { return mId.c_str(); }
  void setMessageID(FIDString id) override { mId = id ? id : ""; }
  IAttributeList* getAttributes() override { return mAttributes; }

private:
  ~Message();
  std::atomic<uint32> mRefs{1};
  std::string mId;
  AttributeList* mAttributes;
};

// Host identity handed to initialize; makes messages and attribute lists.
class HostApplication final : public IHostApplication
{
public:
  explicit HostApplication(std::string name = "TQ Test Host") : mName(std::move(name)) {}
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.AddRef(); }
  uint32 release() override { return mRefs.Release(); }
  tresult getName(char16* name) override;
  tresult createInstance(char* cid, char* iid, void** obj) override;
  int32 OutstandingRefs() const { return mRefs.Outstanding(); }

  // Message and attribute-list class IDs are the interfaces' own IDs.
private:
  std::string mName;
  HostOwnedCount mRefs;
};

// Records the plug-in's requests to the host.
//
// With Ardour 7.3's locking on it also behaves as that host does around a
// preset load: a plain, non-recursive process lock is held around the state
// calls (UnderProcessLock), and restartComponent takes the same lock for
// kParamValuesChanged, kLatencyChanged and kReloadComponent unless it is called
// on the process thread. Asked for by the thread that already holds it, that
// lock hangs Ardour for good; here the call is counted as a would-be deadlock
// and returns. Another thread holding it is waited for at most kLockWait (a
// timed try-lock), so a plug-in that waits on the loading thread is reported
// too, not hung.
class ComponentHandler final : public IComponentHandler
{
public:
  static constexpr std::chrono::seconds kLockWait{30};

  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return mRefs.AddRef(); }
  uint32 release() override { return mRefs.Release(); }
  tresult beginEdit(ParamID id) override;
  tresult performEdit(ParamID id, ParamValue valueNormalized) override;
  tresult endEdit(ParamID id) override;
  tresult restartComponent(int32 flags) override;

  struct Edit
  {
    char kind; // 'b' begin, 'p' perform, 'e' end
    ParamID id;
    ParamValue value;
  };
  std::vector<Edit> Edits() const;
  std::vector<int32> Restarts() const;
  int32 OutstandingRefs() const { return mRefs.Outstanding(); }

  struct Restart
  {
    int32 flags;
    std::thread::id thread;
    // Made by the thread that was inside UnderProcessLock at the time.
    bool inStateCall;
  };
  std::vector<Restart> RestartCalls() const;

  // Ardour 7.3's locking (off by default) and the thread it processes on.
  void SetArdour73Locking(bool on) { mArdour73 = on; }
  void SetProcessThread(std::thread::id thread) { mProcessThread = thread; }
  // Runs `call` holding the process lock, as Ardour 7.3's preset load runs the
  // state calls.
  tresult UnderProcessLock(const std::function<tresult()>& call);
  // Ardour's process callback: `block` runs only when no preset load holds the
  // lock; false when it was skipped (Ardour passes that cycle's audio through).
  bool TryUnderProcessLock(const std::function<void()>& block);
  // Calls that would have hung Ardour 7.3.
  int32 WouldBeDeadlocks() const { return mWouldBeDeadlocks.load(); }
  // Every call of the plug-in to this handler made from inside UnderProcessLock
  // by the thread running it.
  int32 CallsInStateCall() const { return mCallsInStateCall.load(); }

private:
  // True when the calling thread is the one inside UnderProcessLock.
  bool InStateCall() const { return mLockOwner.load() == std::this_thread::get_id(); }
  void NoteCall();
  // Takes the process lock, giving up after `bound`.
  bool LockWithin(std::chrono::seconds bound);

  mutable std::mutex mMutex;
  std::vector<Edit> mEdits;
  std::vector<Restart> mRestarts;
  HostOwnedCount mRefs;

  std::atomic<bool> mArdour73{false};
  std::atomic<std::thread::id> mProcessThread{};
  std::mutex mProcessLock;
  std::atomic<std::thread::id> mLockOwner{};
  std::atomic<int32> mWouldBeDeadlocks{0};
  std::atomic<int32> mCallsInStateCall{0};
};
} // namespace tqhost

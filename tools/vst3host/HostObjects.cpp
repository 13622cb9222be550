/*
 * Implements the host-side objects handed to a plug-in: an in-memory stream, per-block parameter
 * change lists, attribute lists and messages, the host application that makes them, and a
 * component handler that records edits and restarts. Host-owned objects only count references,
 * while a Message or AttributeList made through createInstance frees itself at its last release,
 * and a Message releases the AttributeList it owns. State calls run inside UnderProcessLock, which
 * records the owning thread in mLockOwner; restartComponent reads that to tell a re-entrant
 * request from one made by another thread. Edits and restarts sit behind their own mutex, separate
 * from the process lock, so tests can copy them while the plug-in calls in.
 */
#include "vst3host/HostObjects.h"

#include <algorithm>
#include <cstring>

#include "platform/vst3/VST3Strings.h"

namespace tqhost
{
namespace
{
// The usual answer of an object that implements exactly one interface.
template <typename Interface>
tresult QuerySingle(Interface* self, const TUID iid, void** obj)
{
  // The out pointer is checked and cleared before the IID, so a caller passing a bad IID still
  // gets null back.
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!iid)
    return kInvalidArgument;
  // With a single base, both FUnknown and the interface answer with the same pointer; a successful
  // query adds one reference.
  if (FUnknown::kIid.Matches(iid) || Interface::kIid.Matches(iid))
  {
    *obj = self;
    self->addRef();
    return kResultOk;
  }
  return kNoInterface;
}
} // namespace

// --- MemoryStream -------------------------------------------------------------

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!iid)
    return kInvalidArgument;
  // FUnknown maps to the IBStream base; ISizeableStream gets its own subobject pointer through the
  // cast, which differs from the IBStream one.
  if (FUnknown::kIid.Matches(iid) || IBStream::kIid.Matches(iid))
    *obj = static_cast<IBStream*>(this);
  else if (ISizeableStream::kIid.Matches(iid))
    *obj = static_cast<ISizeableStream*>(this);
  else
    return kNoInterface;
  addRef();
  return kResultOk;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
  if (numBytesRead)
    *numBytesRead = 0;
  if (!buffer || numBytes < 0)
    return kInvalidArgument;
  // Reads past the end are short, not failures: with 10 bytes, position 8 and 4 requested, n is 2
  // and the result is still kResultOk.
  const int64 available = std::max<int64>(static_cast<int64>(mBytes.size()) - mPos, 0);
  const int32 n = static_cast<int32>(std::min<int64>(numBytes, available));
  if (n > 0)
    std::memcpy(buffer, mBytes.data() + mPos, static_cast<size_t>(n));
  mPos += n;
  if (numBytesRead)
    *numBytesRead = n;
  return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
  if (numBytesWritten)
    *numBytesWritten = 0;
  if (!buffer || numBytes < 0)
    return kInvalidArgument;
  // Writing past the end grows the buffer, zero-filled: 4 bytes at position 8 of 10 resize it to
  // 12.
  const size_t end = static_cast<size_t>(mPos) + static_cast<size_t>(numBytes);
  if (end > mBytes.size())
    mBytes.resize(end, 0);
  std::memcpy(mBytes.data() + mPos, buffer, static_cast<size_t>(numBytes));
  mPos += numBytes;
  if (numBytesWritten)
    *numBytesWritten = numBytes;
  return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
  int64 target = 0;
  switch (mode)
  {
    case kIBSeekSet:
      target = pos;
      break;
    case kIBSeekCur:
      target = mPos + pos;
      break;
    case kIBSeekEnd:
      target = static_cast<int64>(mBytes.size()) + pos;
      break;
    default:
      return kInvalidArgument;
  }
  // Negative targets fail; targets past the end are clamped, so seek(100, kIBSeekSet) on 10 bytes
  // lands at 10 rather than extending the stream.
  if (target < 0)
    return kInvalidArgument;
  mPos = std::min<int64>(target, static_cast<int64>(mBytes.size()));
  if (result)
    *result = mPos;
  return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
  if (!pos)
    return kInvalidArgument;
  *pos = mPos;
  return kResultOk;
}

tresult MemoryStream::getStreamSize(int64* size)
{
  if (!size)
    return kInvalidArgument;
  *size = static_cast<int64>(mBytes.size());
  return kResultOk;
}

tresult MemoryStream::setStreamSize(int64 size)
{
  if (size < 0)
    return kInvalidArgument;
  mBytes.resize(static_cast<size_t>(size));
  // Shrinking below the position pulls the position back to the new end so the next read returns
  // no bytes.
  mPos = std::min<int64>(mPos, size);
  return kResultOk;
}

// --- Parameter changes ----------------------------------------------------------

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj) { return QuerySingle<IParamValueQueue>(this, iid, obj); }

tresult ParamValueQueue::getPoint(int32 index, int32* sampleOffset, ParamValue* value)
{
  if (!sampleOffset || !value || index < 0 || index >= getPointCount())
    return kInvalidArgument;
  *sampleOffset = mPoints[static_cast<size_t>(index)].offset;
  *value = mPoints[static_cast<size_t>(index)].value;
  return kResultOk;
}

// Points are appended in call order with no sorting or merging of equal offsets; up to the
// reserved capacity this does not allocate.
tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32* index)
{
  mPoints.push_back({sampleOffset, value});
  if (index)
    *index = getPointCount() - 1;
  return kResultOk;
}

// The slots are built once and their count never changes; Clear only resets mUsed, so the queues
// and their reserved storage are reused block after block.
ParameterChanges::ParameterChanges(int maxParams)
{
  mQueues.reserve(static_cast<size_t>(maxParams));
  for (int i = 0; i < maxParams; ++i)
    mQueues.emplace_back();
}

// When every slot already holds another ID, addParameterData returns null and the point is dropped
// without an error.
void ParameterChanges::Add(ParamID id, ParamValue value, int32 sampleOffset)
{
  int32 index = 0;
  if (IParamValueQueue* queue = addParameterData(&id, &index))
    queue->addPoint(sampleOffset, value, nullptr);
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) { return QuerySingle<IParameterChanges>(this, iid, obj); }

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
  if (index < 0 || index >= mUsed)
    return nullptr;
  return &mQueues[static_cast<size_t>(index)];
}

IParamValueQueue* ParameterChanges::addParameterData(const ParamID* id, int32* index)
{
  if (!id)
    return nullptr;
  // Linear search: a second Add for the same ID in one block goes to the existing queue rather
  // than a new one.
  for (int32 i = 0; i < mUsed; ++i)
  {
    if (mQueues[static_cast<size_t>(i)].getParameterId() == *id)
    {
      if (index)
        *index = i;
      return &mQueues[static_cast<size_t>(i)];
    }
  }
  if (mUsed >= static_cast<int32>(mQueues.size()))
    return nullptr;
  // Reset wipes the points left in this slot by an earlier block. With maxParams 4, a fifth
  // distinct ID in one block gets null.
  mQueues[static_cast<size_t>(mUsed)].Reset(*id);
  if (index)
    *index = mUsed;
  return &mQueues[static_cast<size_t>(mUsed++)];
}

tresult EmptyEventList::queryInterface(const TUID iid, void** obj) { return QuerySingle<IEventList>(this, iid, obj); }

// --- Attributes and messages ------------------------------------------------------

tresult AttributeList::queryInterface(const TUID iid, void** obj) { return QuerySingle<IAttributeList>(this, iid, obj); }

// The count starts at 1 from construction; a host-owned list reaching zero is kept, since release
// must not delete it.
uint32 AttributeList::release()
{
  const uint32 left = mRefs.fetch_sub(1) - 1;
  if (left == 0 && !mHostOwned)
    delete this;
  return left;
}

tresult AttributeList::setInt(AttrID id, int64 value)
{
  if (!id)
    return kInvalidArgument;
  mInts[id] = value;
  return kResultOk;
}

tresult AttributeList::getInt(AttrID id, int64* value)
{
  if (!id || !value)
    return kInvalidArgument;
  const auto it = mInts.find(id);
  if (it == mInts.end())
    return kResultFalse;
  *value = it->second;
  return kResultOk;
}

tresult AttributeList::setFloat(AttrID id, double value)
{
  if (!id)
    return kInvalidArgument;
  mFloats[id] = value;
  return kResultOk;
}

tresult AttributeList::getFloat(AttrID id, double* value)
{
  if (!id || !value)
    return kInvalidArgument;
  const auto it = mFloats.find(id);
  if (it == mFloats.end())
    return kResultFalse;
  *value = it->second;
  return kResultOk;
}

tresult AttributeList::setString(AttrID id, const char16* string)
{
  if (!id || !string)
    return kInvalidArgument;
  mStrings[id] = std::u16string(string);
  return kResultOk;
}

tresult AttributeList::getString(AttrID id, char16* string, uint32 sizeInBytes)
{
  if (!id || !string || sizeInBytes < sizeof(char16))
    return kInvalidArgument;
  const auto it = mStrings.find(id);
  if (it == mStrings.end())
    return kResultFalse;
  // One unit is kept for the terminator: an 8-byte buffer takes 3 characters plus the zero, and
  // longer strings are truncated.
  const size_t units = std::min<size_t>(it->second.size(), sizeInBytes / sizeof(char16) - 1);
  std::copy_n(it->second.data(), units, string);
  string[units] = 0;
  return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
  // Null data is accepted only with size 0, which stores an empty value.
  if (!id || (!data && sizeInBytes > 0))
    return kInvalidArgument;
  const auto* p = static_cast<const uint8*>(data);
  mBinaries[id] = std::vector<uint8>(p, p + sizeInBytes);
  return kResultOk;
}

tresult AttributeList::getBinary(AttrID id, const void** data, uint32* sizeInBytes)
{
  if (!id || !data || !sizeInBytes)
    return kInvalidArgument;
  const auto it = mBinaries.find(id);
  if (it == mBinaries.end())
    return kResultFalse;
  *data = it->second.data();
  *sizeInBytes = static_cast<uint32>(it->second.size());
  return kResultOk;
}

// The list starts with the one reference the message owns, given back in the destructor.
Message::Message() : mAttributes(new AttributeList) {}

Message::~Message() { mAttributes->release(); }

tresult Message::queryInterface(const TUID iid, void** obj) { return QuerySingle<IMessage>(this, iid, obj); }

// The destructor is private, so the last release is the only way a Message is freed.
uint32 Message::release()
{
  const uint32 left = mRefs.fetch_sub(1) - 1;
  if (left == 0)
    delete this;
  return left;
}

// --- Host application and handler ---------------------------------------------------

tresult HostApplication::queryInterface(const TUID iid, void** obj) { return QuerySingle<IHostApplication>(this, iid, obj); }

tresult HostApplication::getName(char16* name)
{
  if (!name)
    return kInvalidArgument;
  // The name is converted from UTF-8 with a limit of 128 units.
  CopyUtf8ToUtf16(mName, name, 128);
  return kResultOk;
}

tresult HostApplication::createInstance(char* cid, char* iid, void** obj)
{
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!cid || !iid)
    return kInvalidArgument;
  // Both the class ID and the interface ID must be the interface's own ID. New objects start with
  // a count of 1, which becomes the caller's reference, so no addRef follows.
  if (IMessage::kIid.Matches(cid) && IMessage::kIid.Matches(iid))
  {
    *obj = static_cast<IMessage*>(new Message);
    return kResultOk;
  }
  if (IAttributeList::kIid.Matches(cid) && IAttributeList::kIid.Matches(iid))
  {
    *obj = static_cast<IAttributeList*>(new AttributeList);
    return kResultOk;
  }
  return kResultFalse;
}

tresult ComponentHandler::queryInterface(const TUID iid, void** obj) { return QuerySingle<IComponentHandler>(this, iid, obj); }

// Counts only calls made by the thread that is inside UnderProcessLock.
void ComponentHandler::NoteCall()
{
  if (InStateCall())
    ++mCallsInStateCall;
}

tresult ComponentHandler::beginEdit(ParamID id)
{
  NoteCall();
  std::lock_guard<std::mutex> lock(mMutex);
  mEdits.push_back({'b', id, 0.0});
  return kResultOk;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized)
{
  NoteCall();
  std::lock_guard<std::mutex> lock(mMutex);
  mEdits.push_back({'p', id, valueNormalized});
  return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID id)
{
  NoteCall();
  std::lock_guard<std::mutex> lock(mMutex);
  mEdits.push_back({'e', id, 0.0});
  return kResultOk;
}

// Every call is recorded before any locking. The lock is tried only with Ardour 7.3 locking on,
// one of the three locking flags set, and a thread other than the process thread. Example:
// kLatencyChanged from the thread running a preset load is counted as a would-be deadlock and
// answered kResultFalse.
tresult ComponentHandler::restartComponent(int32 flags)
{
  NoteCall();
  const bool inStateCall = InStateCall();
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mRestarts.push_back({flags, std::this_thread::get_id(), inStateCall});
  }
  const int32 locking = kParamValuesChanged | kLatencyChanged | kReloadComponent;
  if (!mArdour73.load() || (flags & locking) == 0 || mProcessThread.load() == std::this_thread::get_id())
    return kResultOk;
  // The owner asking again would wait on itself forever.
  if (inStateCall || !LockWithin(kLockWait))
  {
    ++mWouldBeDeadlocks;
    return kResultFalse;
  }
  // The lock is taken only to show it could be obtained, then released at once.
  mProcessLock.unlock();
  return kResultOk;
}

bool ComponentHandler::LockWithin(std::chrono::seconds bound)
{
  // try_lock in steps rather than timed_mutex::try_lock_for: ThreadSanitizer
  // does not see the lock the latter takes and reports its unlock.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls every millisecond until the lock is free or the bound has passed.
  while (!mProcessLock.try_lock())
  {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

tresult ComponentHandler::UnderProcessLock(const std::function<tresult()>& call)
{
  std::lock_guard<std::mutex> lock(mProcessLock);
  // The owner is set after the lock is taken and cleared before it is released, so InStateCall is
  // true only for the thread running `call`.
  mLockOwner = std::this_thread::get_id();
  const tresult r = call();
  mLockOwner = std::thread::id{};
  return r;
}

bool ComponentHandler::TryUnderProcessLock(const std::function<void()>& block)
{
  // No owner is recorded here, so handler calls from `block` are not counted as state-call calls.
  std::unique_lock<std::mutex> lock(mProcessLock, std::try_to_lock);
  if (!lock.owns_lock())
    return false;
  block();
  return true;
}

std::vector<ComponentHandler::Edit> ComponentHandler::Edits() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mEdits;
}

std::vector<int32> ComponentHandler::Restarts() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  // Only the flags are returned; RestartCalls gives the thread and the state-call mark too.
  std::vector<int32> flags;
  for (const Restart& r : mRestarts)
    flags.push_back(r.flags);
  return flags;
}

std::vector<ComponentHandler::Restart> ComponentHandler::RestartCalls() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mRestarts;
}
} // namespace tqhost

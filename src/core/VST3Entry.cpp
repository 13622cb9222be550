// The module's entry points and its class factory: what a VST3 host finds in
// TavrinQuorvane.so. Only GetPluginFactory, ModuleEntry and ModuleExit leave the
// module (a version script hides everything else).
#include <atomic>
#include <cstring>
#include <new>

#include "core/Config.h"
#include "core/TavrinQuorvane.h"
#include "platform/vst3/VST3Interfaces.h"
#include "platform/vst3/VST3Strings.h"

using namespace vst3;

namespace
{
// The class ID: two fixed words, then the maker code and the unique ID.
constexpr Uid kClassId = MakeUid(0xF2AEE70D, 0x00DE4F4E, static_cast<uint32>(tq::kMfrID), static_cast<uint32>(tq::kUniqueID));
constexpr uint32 kClassFlags = kSimpleModeSupported;
constexpr const char* kSubCategories = "Fx";
constexpr const char* kSdkVersion = "VST 3.7.12";

using CreateFunction = FUnknown* (*)(void* context);

// The class's create function: a new plug-in, handed out as its audio processor.
FUnknown* createInstance(void*)
{
  TavrinQuorvane* plug = MakePlug(iplug::InstanceInfo{});
  return static_cast<IAudioProcessor*>(plug);
}

// The factory lives as long as the process (a static object). Its reference
// count is kept for hosts that check it, but reaching zero frees nothing, so a
// host that releases it and calls GetPluginFactory again gets a live factory.
class CPluginFactory final : public IPluginFactory2
{
public:
  CPluginFactory()
  {
    CopyAscii(tq::kMfrName, mFactoryInfo.vendor, sizeof(mFactoryInfo.vendor));
    CopyAscii(tq::kMfrURL, mFactoryInfo.url, sizeof(mFactoryInfo.url));
    CopyAscii(tq::kMfrEmail, mFactoryInfo.email, sizeof(mFactoryInfo.email));
    mFactoryInfo.flags = kUnicode;

    kClassId.CopyTo(mClassInfo.cid);
    mClassInfo.cardinality = kManyInstances;
    CopyAscii(kVstAudioEffectClass, mClassInfo.category, sizeof(mClassInfo.category));
    CopyAscii(tq::kPluginName, mClassInfo.name, sizeof(mClassInfo.name));
    mClassInfo.classFlags = kClassFlags;
    CopyAscii(kSubCategories, mClassInfo.subCategories, sizeof(mClassInfo.subCategories));
    // No class vendor: the factory's vendor applies.
    CopyAscii(tq::kVersionStr, mClassInfo.version, sizeof(mClassInfo.version));
    CopyAscii(kSdkVersion, mClassInfo.sdkVersion, sizeof(mClassInfo.sdkVersion));
  }

  // [any thread] The first caller gets the count at one, every later caller one more.
  IPluginFactory* Acquire()
  {
    addRef();
    return this;
  }

  tresult queryInterface(const TUID iid, void** obj) override
  {
    if (!obj)
      return kInvalidArgument;
    *obj = nullptr;
    if (!iid)
      return kInvalidArgument;
    if (!FUnknown::kIid.Matches(iid) && !IPluginFactory::kIid.Matches(iid) && !IPluginFactory2::kIid.Matches(iid))
      return kNoInterface;
    *obj = static_cast<IPluginFactory2*>(this);
    addRef();
    return kResultOk;
  }

  uint32 addRef() override { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32 release() override
  {
    uint32 count = mRefCount.load(std::memory_order_relaxed);
    while (count > 0 && !mRefCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed))
    {
    }
    return count > 0 ? count - 1 : 0;
  }

  tresult getFactoryInfo(PFactoryInfo* info) override
  {
    if (!info)
      return kInvalidArgument;
    *info = mFactoryInfo;
    return kResultOk;
  }

  int32 countClasses() override { return 1; }

  tresult getClassInfo(int32 index, PClassInfo* info) override
  {
    if (!info || index != 0)
      return kInvalidArgument;
    std::memcpy(info->cid, mClassInfo.cid, sizeof(info->cid));
    info->cardinality = mClassInfo.cardinality;
    std::memcpy(info->category, mClassInfo.category, sizeof(info->category));
    std::memcpy(info->name, mClassInfo.name, sizeof(info->name));
    return kResultOk;
  }

  tresult getClassInfo2(int32 index, PClassInfo2* info) override
  {
    if (!info || index != 0)
      return kInvalidArgument;
    *info = mClassInfo;
    return kResultOk;
  }

  tresult createInstance(FIDString cid, FIDString iid, void** obj) override
  {
    if (!obj)
      return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid || !kClassId.Matches(cid))
      return kInvalidArgument;
    FUnknown* instance = nullptr;
    try
    {
      instance = mCreate(nullptr);
    }
    catch (const std::bad_alloc&)
    {
      return kOutOfMemory;
    }
    catch (...)
    {
      return kInternalError;
    }
    if (!instance)
      return kInternalError;
    // The new object holds one reference; the host's comes from the query.
    const tresult result = instance->queryInterface(iid, obj);
    instance->release();
    return result;
  }

private:
  std::atomic<uint32> mRefCount{0};
  PFactoryInfo mFactoryInfo{};
  PClassInfo2 mClassInfo{};
  CreateFunction mCreate = &::createInstance;
};

CPluginFactory& Factory()
{
  static CPluginFactory factory;
  return factory;
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory()
{
  return Factory().Acquire();
}

__attribute__((visibility("default"))) bool ModuleEntry(void*)
{
  return true;
}

__attribute__((visibility("default"))) bool ModuleExit()
{
  return true;
}
}

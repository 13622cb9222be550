// The module's surface as a host finds it: the three entry points and nothing
// else, one factory kept for the process, one effect class with our identity.
#include <dlfcn.h>

#include <cstring>

#include "Vst3TestSupport.h"

namespace tqtest
{
namespace
{
TEST(Vst3Factory, GetPluginFactoryTwiceGivesTheSameFactoryWithOneMoreReference)
{
  Module& module = OurModule();
  // FactoryEntry() gives the exported factory function. Each call hands the caller one reference,
  // just as a host's call does.
  IPluginFactory* first = module.FactoryEntry()();
  ASSERT_NE(first, nullptr);
  // addRef returns the new count, so subtracting 1 reads the count without keeping the probe
  // reference. The release on the next line gives it back.
  const uint32 countAfterFirst = first->addRef() - 1;
  first->release();

  IPluginFactory* second = module.FactoryEntry()();
  EXPECT_EQ(second, first);
  const uint32 countAfterSecond = second->addRef() - 1;
  second->release();
  // The second call added exactly one reference to the same object.
  EXPECT_EQ(countAfterSecond, countAfterFirst + 1);

  // release returns the remaining count. Dropping the second call's reference brings the count
  // back to countAfterFirst, and the following release gives back the first call's reference.
  EXPECT_EQ(second->release(), countAfterFirst);
  first->release();
}

TEST(Vst3Factory, OneEffectClassWithOurIdentity)
{
  IPluginFactory* factory = OurModule().Factory();
  PFactoryInfo info{};
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Tavrin");
  EXPECT_EQ(info.flags, 16);
  ASSERT_EQ(factory->countClasses(), 1);

  const auto classes = OurModule().Classes();
  ASSERT_EQ(classes.size(), 1u);
  const auto& c = classes[0];
  EXPECT_EQ(UidToString(c.cid), "F2AEE70D00DE4F4E517A7678734B7941");
  EXPECT_EQ(c.category, "Audio Module Class");
  EXPECT_EQ(c.name, "TavrinQuorvane");
  EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
  ASSERT_TRUE(c.hasInfo2);
  EXPECT_EQ(c.subCategories, "Fx");
  EXPECT_EQ(c.classFlags, 2u);
  EXPECT_EQ(c.vendor, "");
  EXPECT_EQ(c.version, "1.0.1");
  EXPECT_EQ(c.sdkVersion, "VST 3.7.12");

  PClassInfo plain{};
  // With one class, only index 0 is valid. Indexes on either side of it and a null output are
  // refused.
  EXPECT_EQ(factory->getClassInfo(1, &plain), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo(-1, &plain), kInvalidArgument);
  EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
}

TEST(Vst3Factory, CreateInstanceAnswersEveryInterfaceOfTheObject)
{
  IPluginFactory* factory = OurModule().Factory();
  const Uid* iids[] = {&FUnknown::kIid, &IComponent::kIid, &IAudioProcessor::kIid, &IEditController::kIid};
  for (const Uid* iid : iids)
  {
    SCOPED_TRACE(UidToString(*iid));
    void* obj = nullptr;
    // Each iteration creates a fresh object and asks for a different interface of it.
    ASSERT_EQ(factory->createInstance(kOurClassId.bytes, iid->bytes, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    // The host's reference is the only one: releasing it destroys the object.
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
  }

  // A non-null sentinel, so the test can see that a failed createInstance writes nullptr into the
  // output instead of leaving it alone.
  void* obj = reinterpret_cast<void*>(0x1);
  const Uid otherClass = MakeUid(1, 2, 3, 4);
  EXPECT_EQ(factory->createInstance(otherClass.bytes, IComponent::kIid.bytes, &obj), kInvalidArgument);
  EXPECT_EQ(obj, nullptr);
  // Any failure code is accepted here, but the output must still be cleared.
  EXPECT_NE(factory->createInstance(kOurClassId.bytes, IConnectionPoint::kIid.bytes, &obj), kResultOk);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(factory->createInstance(kOurClassId.bytes, IComponent::kIid.bytes, nullptr), kInvalidArgument);
}

TEST(Vst3Factory, OnlyTheThreeEntryPointsAreExported)
{
  // RTLD_NOLOAD only returns a handle to the copy OurModule already loaded and never loads a
  // second one. The dlclose at the end balances the reference that this dlopen adds.
  void* handle = dlopen(OurModule().SharedObjectPath().c_str(), RTLD_LOCAL | RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(dlsym(handle, "GetPluginFactory"), nullptr);
  EXPECT_NE(dlsym(handle, "ModuleEntry"), nullptr);
  EXPECT_NE(dlsym(handle, "ModuleExit"), nullptr);
  // Our own functions stay inside: the creation function and the wrapper.
  EXPECT_EQ(dlsym(handle, "_Z8MakePlugRKN5iplug12InstanceInfoE"), nullptr);
  EXPECT_EQ(dlsym(handle, "_ZN5iplug9IPlugVST37processEPN4vst311ProcessDataE"), nullptr);
  dlclose(handle);
}

TEST(Vst3Factory, ModuleEntryAndExitMayBeCalledAgain)
{
  void* handle = dlopen(OurModule().SharedObjectPath().c_str(), RTLD_LOCAL | RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  // The casts fix the signatures the test calls with: ModuleEntry takes the handle and returns
  // bool, and ModuleExit takes nothing.
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
  auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
  // Called on a module that is already running. Both calls must report success, and the exit must
  // leave the shared factory usable.
  EXPECT_TRUE(entry(handle));
  EXPECT_TRUE(exit());
  // The factory is still there for the module loaded by the other tests.
  EXPECT_EQ(OurModule().Factory()->countClasses(), 1);
  dlclose(handle);
}
} // namespace
} // namespace tqtest

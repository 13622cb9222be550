/*
 * Loads a VST3 bundle's shared object and drives the plug-in through its factory. Module::Load
 * opens the library, calls ModuleEntry and keeps the factory; Classes lists what it offers.
 * PluginInstance::Create makes the component and finds its audio processor and its controller,
 * which is either the component itself or a separate object made during Initialize and linked by
 * connection points. Initialize, then Setup and Arrange, come before processing; Terminate, also
 * run by the destructor, undoes Initialize. AudioBlock holds planar buffers and builds the
 * ProcessData for each process call.
 */
#include "vst3host/Host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/vst3/VST3Strings.h"

namespace tqhost
{
namespace
{
// Trailing slashes are dropped, the last path component names the library, and a ".vst3" suffix is
// removed: "/x/Gain.vst3/" gives "/x/Gain.vst3/Contents/x86_64-linux/Gain.so".
std::string BundleSharedObject(std::string bundle)
{
  while (bundle.size() > 1 && bundle.back() == '/')
    bundle.pop_back();
  std::string name = bundle.substr(bundle.find_last_of('/') + 1);
  const std::string suffix = ".vst3";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return bundle + "/Contents/x86_64-linux/" + name + ".so";
}

// SDK name fields are fixed arrays that may fill their capacity with no terminator; strnlen stops
// at the array's end.
std::string Field(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }
} // namespace

std::string UidToString(const Uid& uid)
{
  std::string text;
  char hex[3];
  for (char byte : uid.bytes)
  {
    // Each byte is cast to unsigned via uint8 first, so 0xAB prints as "AB" rather than as a
    // sign-extended value; 16 bytes give 32 characters.
    std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned>(static_cast<uint8>(byte)));
    text += hex;
  }
  return text;
}

// --- Module -----------------------------------------------------------------

std::unique_ptr<Module> Module::Load(const std::string& bundle, std::string& error)
{
  std::unique_ptr<Module> module(new Module);
  module->mPath = BundleSharedObject(bundle);
  // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace, so they cannot bind to
  // other loaded libraries.
  module->mHandle = dlopen(module->mPath.c_str(), RTLD_LOCAL | RTLD_LAZY);
  if (!module->mHandle)
  {
    const char* why = dlerror();
    error = "dlopen failed: " + std::string(why ? why : module->mPath);
    return nullptr;
  }
  auto entry = reinterpret_cast<EntryProc>(dlsym(module->mHandle, "ModuleEntry"));
  module->mExit = reinterpret_cast<ExitProc>(dlsym(module->mHandle, "ModuleExit"));
  module->mGetFactory = reinterpret_cast<GetFactoryProc>(dlsym(module->mHandle, "GetPluginFactory"));
  if (!entry || !module->mExit || !module->mGetFactory)
  {
    error = "missing entry point in " + module->mPath;
    // Clearing mExit keeps the destructor from calling ModuleExit for a module that was never
    // entered; it still closes the handle.
    module->mExit = nullptr; // nothing was entered
    return nullptr;
  }
  if (!entry(module->mHandle))
  {
    error = "ModuleEntry returned false";
    module->mExit = nullptr;
    return nullptr;
  }
  // ModuleEntry has succeeded by now, so on a null factory mExit stays set and the destructor
  // still calls ModuleExit.
  module->mFactory = module->mGetFactory();
  if (!module->mFactory)
  {
    error = "GetPluginFactory returned null";
    return nullptr;
  }
  return module;
}

Module::~Module()
{
  // The factory is released and ModuleExit called before dlclose, while the library's code is
  // still mapped.
  if (mFactory)
    mFactory->release();
  if (mExit)
    mExit();
  if (mHandle)
    dlclose(mHandle);
}

std::vector<Module::ClassRecord> Module::Classes() const
{
  std::vector<ClassRecord> classes;
  IPluginFactory2* factory2 = nullptr;
  // IPluginFactory2 is optional; without it every record keeps hasInfo2 false and its extra fields
  // empty.
  if (mFactory->queryInterface(IPluginFactory2::kIid.bytes, reinterpret_cast<void**>(&factory2)) != kResultOk)
    factory2 = nullptr;
  const int32 count = mFactory->countClasses();
  for (int32 i = 0; i < count; ++i)
  {
    ClassRecord record;
    PClassInfo info{};
    // Classes whose info cannot be read are skipped, so positions in the result need not match
    // factory indices.
    if (mFactory->getClassInfo(i, &info) != kResultOk)
      continue;
    std::memcpy(record.cid.bytes, info.cid, 16);
    record.cardinality = info.cardinality;
    record.category = Field(info.category, sizeof(info.category));
    record.name = Field(info.name, sizeof(info.name));
    PClassInfo2 info2{};
    if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk)
    {
      record.hasInfo2 = true;
      record.classFlags = info2.classFlags;
      record.subCategories = Field(info2.subCategories, sizeof(info2.subCategories));
      record.vendor = Field(info2.vendor, sizeof(info2.vendor));
      record.version = Field(info2.version, sizeof(info2.version));
      record.sdkVersion = Field(info2.sdkVersion, sizeof(info2.sdkVersion));
    }
    classes.push_back(record);
  }
  if (factory2)
    factory2->release();
  return classes;
}

// --- PluginInstance -----------------------------------------------------------

std::unique_ptr<PluginInstance> PluginInstance::Create(IPluginFactory* factory, const Uid& cid, std::string& error)
{
  std::unique_ptr<PluginInstance> plug(new PluginInstance);
  plug->mFactory = factory;
  void* obj = nullptr;
  // The instance is asked for as an IComponent; the error text carries the tresult code.
  const tresult r = factory->createInstance(cid.bytes, IComponent::kIid.bytes, &obj);
  if (r != kResultOk || !obj)
  {
    error = "createInstance failed (" + std::to_string(r) + ")";
    return nullptr;
  }
  plug->mComponent = static_cast<IComponent*>(obj);
  if (plug->mComponent->queryInterface(IAudioProcessor::kIid.bytes, reinterpret_cast<void**>(&plug->mProcessor)) != kResultOk)
  {
    plug->mProcessor = nullptr;
    error = "no IAudioProcessor";
    return nullptr;
  }
  // A component that also answers IEditController is a single object: mController then points at
  // the same object through its own reference.
  if (plug->mComponent->queryInterface(IEditController::kIid.bytes, reinterpret_cast<void**>(&plug->mController)) == kResultOk &&
      plug->mController)
    plug->mSingleObject = true;
  else
    plug->mController = nullptr;
  return plug;
}

tresult PluginInstance::Initialize(FUnknown* context)
{
  const tresult r = mComponent->initialize(context);
  if (r != kResultOk)
    return r;
  mInitialized = true;
  if (mSingleObject)
  {
    // Hosts initialize the controller side again, even when it is the same object.
    mController->initialize(context);
    return kResultOk;
  }
  // A component that names no controller class is still a working processor, so this is not an
  // error.
  char controllerCid[16] = {};
  if (mComponent->getControllerClassId(controllerCid) != kResultOk)
    return kResultOk; // a processor without a controller
  void* obj = nullptr;
  if (mFactory->createInstance(controllerCid, IEditController::kIid.bytes, &obj) != kResultOk || !obj)
    return kResultOk;
  mController = static_cast<IEditController*>(obj);
  mController->initialize(context);
  // Messages flow only when both sides expose IConnectionPoint; otherwise whichever reference was
  // obtained is released.
  if (mComponent->queryInterface(IConnectionPoint::kIid.bytes, reinterpret_cast<void**>(&mComponentPoint)) == kResultOk &&
      mController->queryInterface(IConnectionPoint::kIid.bytes, reinterpret_cast<void**>(&mControllerPoint)) == kResultOk)
  {
    mComponentPoint->connect(mControllerPoint);
    mControllerPoint->connect(mComponentPoint);
  }
  else
  {
    if (mComponentPoint)
      mComponentPoint->release();
    if (mControllerPoint)
      mControllerPoint->release();
    mComponentPoint = mControllerPoint = nullptr;
  }
  // The controller starts from the component's current state so its parameters match the
  // processor.
  MemoryStream state;
  if (mComponent->getState(&state) == kResultOk)
  {
    state.Rewind();
    mController->setComponentState(&state);
  }
  return kResultOk;
}

void PluginInstance::Terminate()
{
  // Guarded so the explicit call and the destructor's call run the teardown once.
  if (!mInitialized)
    return;
  mInitialized = false;
  // The handler is cleared, then the points disconnected, then the controller terminated before
  // the component, reversing Initialize.
  if (mHandlerSet && mController)
    mController->setComponentHandler(nullptr);
  mHandlerSet = false;
  if (mComponentPoint && mControllerPoint)
  {
    mComponentPoint->disconnect(mControllerPoint);
    mControllerPoint->disconnect(mComponentPoint);
  }
  if (mController)
    mController->terminate();
  mComponent->terminate();
}

PluginInstance::~PluginInstance()
{
  Terminate();
  // Each interface was obtained with its own reference, so each is released once even when the
  // controller and component are one object.
  if (mComponentPoint)
    mComponentPoint->release();
  if (mControllerPoint)
    mControllerPoint->release();
  if (mController)
    mController->release();
  if (mProcessor)
    mProcessor->release();
  if (mComponent)
    mComponent->release();
}

tresult PluginInstance::SetHandler(IComponentHandler* handler)
{
  if (!mController)
    return kNotImplemented;
  const tresult r = mController->setComponentHandler(handler);
  // Terminate clears the handler only when a non-null one was accepted.
  mHandlerSet = handler != nullptr && r == kResultOk;
  return r;
}

tresult PluginInstance::Setup(double sampleRate, int32 maxBlock, int32 sampleSize, int32 processMode)
{
  ProcessSetup setup{processMode, sampleSize, maxBlock, sampleRate};
  return mProcessor->setupProcessing(&setup);
}

tresult PluginInstance::Arrange(SpeakerArrangement in, SpeakerArrangement out)
{
  // One input bus and one output bus, each with one arrangement.
  return mProcessor->setBusArrangements(&in, 1, &out, 1);
}

std::vector<ParameterInfo> PluginInstance::Parameters() const
{
  std::vector<ParameterInfo> params;
  if (!mController)
    return params;
  const int32 count = mController->getParameterCount();
  for (int32 i = 0; i < count; ++i)
  {
    ParameterInfo info{};
    // Parameters whose info fails are left out, so positions may not match controller indices.
    if (mController->getParameterInfo(i, &info) == kResultOk)
      params.push_back(info);
  }
  return params;
}

std::string PluginInstance::ParamTitle(const ParameterInfo& info) const { return Utf16ToUtf8(info.title, 128); }

std::string PluginInstance::ParamValueText(ParamID id, ParamValue normalized) const
{
  String128 text = {};
  // Empty when there is no controller or the value has no text.
  if (!mController || mController->getParamStringByValue(id, normalized, text) != kResultOk)
    return {};
  return Utf16ToUtf8(text, 128);
}

std::vector<uint8> PluginInstance::SaveState() const
{
  MemoryStream stream;
  // Failure yields an empty vector, the same as an empty state.
  if (mComponent->getState(&stream) != kResultOk)
    return {};
  return stream.Bytes();
}

tresult PluginInstance::LoadState(const std::vector<uint8>& bytes)
{
  MemoryStream stream(bytes);
  const tresult r = mComponent->setState(&stream);
  // A single object already took the state through setState, so only a separate controller is
  // given it.
  if (r == kResultOk && mController && !mSingleObject)
  {
    stream.Rewind();
    mController->setComponentState(&stream);
  }
  return r;
}

tresult PluginInstance::LoadPreset(const std::vector<uint8>& bytes, ComponentHandler& handler)
{
  // Unlike LoadState, this runs under the handler's process lock and gives the controller the
  // state even for a single object; each side reads its own fresh stream from offset 0, and the
  // controller's result replaces the component's.
  return handler.UnderProcessLock([&] {
    MemoryStream stream(bytes);
    tresult r = mComponent->setState(&stream);
    if (r == kResultOk && mController)
    {
      MemoryStream controllerStream(bytes);
      r = mController->setComponentState(&controllerStream);
    }
    return r;
  });
}

// --- AudioBlock ---------------------------------------------------------------

AudioBlock::AudioBlock(int inChannels, int outChannels, int maxFrames, bool is64, bool inPlace)
  : mInChannels(inChannels), mOutChannels(outChannels), mMaxFrames(maxFrames), mIs64(is64), mInPlace(inPlace)
{
  // Each direction is one contiguous vector with channel ch at ch * maxFrames: 2 channels of 512
  // frames make 1024 samples, channel 1 from 512. In place, output channels that have an input
  // channel of the same number point at that input.
  const size_t inSize = static_cast<size_t>(inChannels) * static_cast<size_t>(maxFrames);
  const size_t outSize = static_cast<size_t>(outChannels) * static_cast<size_t>(maxFrames);
  if (is64)
  {
    mIn64.assign(inSize, 0.0);
    mOut64.assign(outSize, 0.0);
    for (int ch = 0; ch < inChannels; ++ch)
      mInPtr64.push_back(mIn64.data() + static_cast<size_t>(ch) * maxFrames);
    for (int ch = 0; ch < outChannels; ++ch)
      mOutPtr64.push_back(inPlace && ch < inChannels ? mInPtr64[static_cast<size_t>(ch)]
                                                     : mOut64.data() + static_cast<size_t>(ch) * maxFrames);
  }
  else
  {
    mIn32.assign(inSize, 0.0f);
    mOut32.assign(outSize, 0.0f);
    for (int ch = 0; ch < inChannels; ++ch)
      mInPtr32.push_back(mIn32.data() + static_cast<size_t>(ch) * maxFrames);
    for (int ch = 0; ch < outChannels; ++ch)
      mOutPtr32.push_back(inPlace && ch < inChannels ? mInPtr32[static_cast<size_t>(ch)]
                                                     : mOut32.data() + static_cast<size_t>(ch) * maxFrames);
  }
}

void AudioBlock::SetInput(int ch, int frame, double value)
{
  // ch and frame must lie within the counts given to the constructor; nothing is checked.
  if (mIs64)
    mInPtr64[static_cast<size_t>(ch)][frame] = value;
  else
    mInPtr32[static_cast<size_t>(ch)][frame] = static_cast<float>(value);
}

double AudioBlock::Input(int ch, int frame) const
{
  return mIs64 ? mInPtr64[static_cast<size_t>(ch)][frame] : mInPtr32[static_cast<size_t>(ch)][frame];
}

double AudioBlock::Output(int ch, int frame) const
{
  return mIs64 ? mOutPtr64[static_cast<size_t>(ch)][frame] : mOutPtr32[static_cast<size_t>(ch)][frame];
}

// Every frame up to mMaxFrames is written; in place this also overwrites the aliased input
// channels.
void AudioBlock::FillOutputs(double value)
{
  for (int ch = 0; ch < mOutChannels; ++ch)
  {
    for (int i = 0; i < mMaxFrames; ++i)
    {
      if (mIs64)
        mOutPtr64[static_cast<size_t>(ch)][i] = value;
      else
        mOutPtr32[static_cast<size_t>(ch)][i] = static_cast<float>(value);
    }
  }
}

// Rebuilt on each call, with the output changes cleared; the returned reference stays valid until
// the next call. Input and output events share mEvents, and the mode is always kRealtime.
ProcessData& AudioBlock::Data(int frames, IParameterChanges* changes)
{
  mInBus = AudioBusBuffers{};
  mOutBus = AudioBusBuffers{};
  mInBus.numChannels = mInChannels;
  mOutBus.numChannels = mOutChannels;
  if (mIs64)
  {
    mInBus.channelBuffers64 = mInPtr64.data();
    mOutBus.channelBuffers64 = mOutPtr64.data();
  }
  else
  {
    mInBus.channelBuffers32 = mInPtr32.data();
    mOutBus.channelBuffers32 = mOutPtr32.data();
  }
  mOutChanges.Clear();
  mData = ProcessData{};
  mData.processMode = kRealtime;
  mData.symbolicSampleSize = mIs64 ? kSample64 : kSample32;
  mData.numSamples = frames;
  mData.numInputs = 1;
  mData.numOutputs = 1;
  mData.inputs = &mInBus;
  mData.outputs = &mOutBus;
  mData.inputParameterChanges = changes;
  mData.outputParameterChanges = &mOutChanges;
  mData.inputEvents = &mEvents;
  mData.outputEvents = &mEvents;
  mData.processContext = &mContext;
  return mData;
}
} // namespace tqhost

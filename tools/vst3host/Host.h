#pragma once
// A small VST3 host of our own: loads a bundle with dlopen and drives the
// plug-in only through the binary interface, as a real host does. Used by the
// command-line tool and by the conformance tests.
#include <memory>
#include <string>
#include <vector>

#include "vst3host/HostObjects.h"

namespace tqhost
{
// One loaded module: ModuleEntry on load; on destruction the factory reference
// is released, then ModuleExit, then dlclose.
class Module
{
public:
  using GetFactoryProc = IPluginFactory* (*)();
  using EntryProc = bool (*)(void*);
  using ExitProc = bool (*)();

  // `bundle` is the .vst3 folder; the shared object inside is found the way
  // hosts find it. Null and `error` filled when anything is missing.
  static std::unique_ptr<Module> Load(const std::string& bundle, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The factory, holding the one reference this module object took.
  IPluginFactory* Factory() const { return mFactory; }
  GetFactoryProc FactoryEntry() const { return mGetFactory; }
  const std::string& SharedObjectPath() const { return mPath; }

  struct ClassRecord
  {
    Uid cid{};
    int32 cardinality = 0;
    std::string category;
    std::string name;
    uint32 classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    bool hasInfo2 = false;
  };
  std::vector<ClassRecord> Classes() const;

private:
  Module() = default;
  void* mHandle = nullptr;
  std::string mPath;
  GetFactoryProc mGetFactory = nullptr;
  ExitProc mExit = nullptr;
  IPluginFactory* mFactory = nullptr;
};

// The 32-hex-character form hosts print class IDs in.
std::string UidToString(const Uid& uid);

// One plug-in instance: the component, its audio processor and its controller
// (the same object for a single-object plug-in, or a second object made from
// the controller class and connected to the component).
class PluginInstance
{
public:
  // createInstance for IComponent, then the processor and (single object)
  // controller queries. Nothing is initialized yet.
  static std::unique_ptr<PluginInstance> Create(IPluginFactory* factory, const Uid& cid, std::string& error);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // Component initialize; for a separate controller also its creation,
  // initialize, connection and the component-state sync.
  tresult Initialize(FUnknown* context);
  // Ardour's order: handler off, controller terminate, component terminate.
  void Terminate();

  IComponent* Component() const { return mComponent; }
  IAudioProcessor* Processor() const { return mProcessor; }
  IEditController* Controller() const { return mController; }
  bool SingleObject() const { return mSingleObject; }

  tresult SetHandler(IComponentHandler* handler);
  // setupProcessing with a host's usual record.
  tresult Setup(double sampleRate, int32 maxBlock, int32 sampleSize, int32 processMode = kRealtime);
  tresult Arrange(SpeakerArrangement in, SpeakerArrangement out);
  std::vector<ParameterInfo> Parameters() const;
  std::string ParamTitle(const ParameterInfo& info) const;
  std::string ParamValueText(ParamID id, ParamValue normalized) const;
  // The component's state in a fresh stream.
  std::vector<uint8> SaveState() const;
  tresult LoadState(const std::vector<uint8>& bytes);
  // Ardour 7.3's preset load: the component's setState, then the same bytes to
  // the controller's setComponentState (the same object's too), both under
  // `handler`'s process lock.
  tresult LoadPreset(const std::vector<uint8>& bytes, ComponentHandler& handler);

private:
  PluginInstance() = default;
  IPluginFactory* mFactory = nullptr; // borrowed
  IComponent* mComponent = nullptr;
  IAudioProcessor* mProcessor = nullptr;
  IEditController* mController = nullptr;
  IConnectionPoint* mComponentPoint = nullptr;
  IConnectionPoint* mControllerPoint = nullptr;
  bool mSingleObject = false;
  bool mInitialized = false;
  bool mHandlerSet = false;
};

// Audio buffers for one main input and one main output bus, 32- or 64-bit,
// optionally in-place (the output bus points at the input's memory).
class AudioBlock
{
public:
  AudioBlock(int inChannels, int outChannels, int maxFrames, bool is64, bool inPlace = false);

  int MaxFrames() const { return mMaxFrames; }
  bool Is64() const { return mIs64; }
  void SetInput(int ch, int frame, double value);
  double Input(int ch, int frame) const;
  double Output(int ch, int frame) const;
  void FillOutputs(double value);

  // The process record for `frames` frames, with optional parameter changes.
  ProcessData& Data(int frames, IParameterChanges* changes = nullptr);

private:
  int mInChannels;
  int mOutChannels;
  int mMaxFrames;
  bool mIs64;
  bool mInPlace;
  std::vector<float> mIn32, mOut32;
  std::vector<double> mIn64, mOut64;
  std::vector<float*> mInPtr32, mOutPtr32;
  std::vector<double*> mInPtr64, mOutPtr64;
  AudioBusBuffers mInBus{};
  AudioBusBuffers mOutBus{};
  ProcessContext mContext{};
  EmptyEventList mEvents;
  ParameterChanges mOutChanges{4};
  ProcessData mData{};
};
} // namespace tqhost

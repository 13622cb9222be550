#pragma once
// The framework's AAX layer: the plug-in base of the AAX edition, the host's
// parameter and chunk interface it stands on, the editor object the host
// creates, the view object that holds the host's view container, and what the
// registration builds components from (the setup record, StaticDescribe, the
// channel-I/O parser and the stem-format table).
//
// Decisions of this layer:
//  - The host's chunk record carries the capacity of the host's buffer in
//    fSize when GetChunk is called (the size GetChunkSize reported); GetChunk
//    writes at most that many bytes and sets fSize to the count written.
//  - GetChunkSize keeps the chunk it measured. GetChunk serialises anew; when
//    the state has grown since the size was reported, the kept chunk is handed
//    instead, so the host's buffer is never overrun and what it gets is a
//    whole state of the plug-in (the one it asked the size of).
//  - CompareActiveChunk serialises the current state and compares it byte for
//    byte with the host's chunk: the binary parameter reading a plug-in
//    without its own comparison would get does not fit the JSON chunk.
//  - The editor size the host's view was last given is kept here, apart from
//    the delegate's, because the delegate records a page resize before it asks
//    the host; a host view is resized only when the size really changes.
//  - Audio rendering through the AAX host is not part of this layer: the
//    native processing procedure a component registers does nothing.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/aax/AAX.h"
#include "platform/aax/AAXDescriptions.h"
#include "platform/aax/AAXView.h"
#include "platform/plugin/IPlugAPIBase.h"
#include "platform/plugin/IPlugProcessor.h"
#include "windows/WinEditorWindow.h"

// The host's chunk record.
struct AAX_SPlugInChunk
{
  int32_t fSize = 0;
  int32_t fVersion = 0;
  AAX_CTypeID fChunkID = 0;
  uint8_t* fData = nullptr;
};

// What one component is built from; every field starts at the framework's default.
struct AAX_SIPlugSetupInfo
{
  static constexpr AAX_CTypeID kNone = 0x6E6F6E65; // "none"

  bool mNeedsGlobalMIDI = false;
  std::string mGlobalMIDINodeName = "GlobalMIDI";
  uint32_t mGlobalMIDIEventMask = 0xffff;
  bool mNeedsInputMIDI = false;
  std::string mInputMIDINodeName = "InputMIDI";
  uint32_t mInputMIDIChannelMask = 0xffff;
  int32_t mNumAdditionalInputMIDINodes = 0;
  bool mNeedsOutputMIDI = false;
  std::string mOutputMIDINodeName = "OutputMIDI";
  uint32_t mOutputMIDIChannelMask = 0xffff;
  bool mNeedsTransport = false;
  std::string mTransportMIDINodeName = "Transport";
  int32_t mNumMeters = 0;
  std::vector<AAX_CTypeID> mMeterIDs;
  int32_t mNumAuxOutputStems = 0;
  std::vector<AAX_EStemFormat> mAuxOutputStemFormats;
  AAX_EStemFormat mHybridInputStemFormat = AAX_eStemFormat_None;
  AAX_EStemFormat mHybridOutputStemFormat = AAX_eStemFormat_None;
  AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_Mono;
  AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_Mono;
  bool mCanBypass = true;
  bool mWantsSideChain = false;
  AAX_CTypeID mManufacturerID = kNone;
  AAX_CTypeID mProductID = kNone;
  AAX_CTypeID mPluginID = kNone;
  AAX_CTypeID mAudioSuiteID = kNone;
  int32_t mLatency = 0;
};

// Builds one component from `setup` (audio ports in its stem formats, the MIDI
// and transport nodes it asks for, its meters, the IDs, bypass and latency
// properties, the native processing procedure) and adds it to `descriptor`.
// The OR of the failing results; AAX_ERROR_NULL_OBJECT without a component. [loading thread]
AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor, const AAX_SIPlugSetupInfo& setup);

namespace iplug
{
// One channel configuration: channels per input bus and per output bus.
struct ChannelIOConfig
{
  std::vector<int> inputBuses;
  std::vector<int> outputBuses;
  int NBuses(ERoute direction) const
  {
    return static_cast<int>((direction == kInput ? inputBuses : outputBuses).size());
  }
  // Channels on a bus; 0 for a bus that does not exist.
  int NChansOnBusSAFE(ERoute direction, int busIdx) const;
};

// Configurations separated by blanks, inputs and outputs by '-', buses by '.':
// "1-1 2-2" gives two configurations of one bus each way. A configuration that
// does not read as numbers is skipped. [any thread]
std::vector<ChannelIOConfig> ParseChannelIOConfigs(const char* text);

// The stem format of a bus of `channels` channels; none for 0, for more than 16
// and for the counts AAX has no format of. [any thread]
AAX_EStemFormat StemFormatForChannelCount(int channels);

// The view object: holds the host's view container (none at first) and hears
// the host's control-highlight requests, which it ignores.
class IPlugAAXView_Interface
{
public:
  virtual ~IPlugAAXView_Interface() = default;
  // [main thread]
  virtual void SetControlHighlightInfo(int32_t /*paramIdx*/, bool /*isHighlighted*/, int32_t /*color*/) {}
  void SetViewContainer(AAX_IViewContainer* container) { mViewContainer = container; }
  AAX_IViewContainer* GetViewContainer() const { return mViewContainer; }

private:
  AAX_IViewContainer* mViewContainer = nullptr;
};

// The effect-parameters adapter: what the host reaches the plug-in through
// (chunks), and the host's own copy of each parameter's normalised value.
class AAX_CIPlugParameters : public AAX_IACFUnknown
{
public:
  // [host's thread] Without chunks of its own an effect has none.
  virtual AAX_Result GetNumberOfChunks(int32_t* numChunks) const;
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const;
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size);
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk);
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk);
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual);

  // The host's parameter of `index` takes a normalised value. [main thread or host's thread]
  void SetHostParameterNormalized(int index, double value);
  // NaN for a parameter the host was never given a value of.
  double GetHostParameterNormalized(int index) const;
  int GetNumPlugInChanges() const { return mNumPlugInChanges; }

protected:
  void CountPlugInChange() { ++mNumPlugInChanges; }

private:
  mutable std::mutex mHostParamMutex;
  std::vector<double> mHostParamValues;
  int mNumPlugInChanges = 0;
};

class IPlugAAX : public IPlugAPIBase, public IPlugProcessor, public AAX_CIPlugParameters
{
public:
  IPlugAAX(const InstanceInfo& info, const Config& config);
  ~IPlugAAX() override;

  // Creator procedure 0: the plug-in's MakePlug, seen through this adapter;
  // null when no object was made. Defined by the plug-in's AAX entry. [host thread]
  static AAX_IACFUnknown* Create();
  // The native processing procedure every component registers.
  static void AlgorithmProcessFunction(void* const instancesBegin[], const void* instancesEnd);

  // The view object the editor hands the host's container to; none here. [main thread]
  virtual IPlugAAXView_Interface* GetAAXViewInterface() { return nullptr; }
  // The host tells an AAX plug-in no track name. [main thread]
  std::string GetTrackName() const { return {}; }
  // [audio or setup thread] Stores the latency; the host reads it when it asks.
  void SetLatency(int latency) override;

  // Chunks: the one chunk, named by the plug-in's unique ID. [host's thread]
  AAX_Result GetNumberOfChunks(int32_t* numChunks) const override;
  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const override;
  AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) override;
  AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) override;
  AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
  AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) override;

  // Editor gestures reach the host's parameters. [main thread]
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;

  // The editor. [main thread]
  bool HasUI() const { return mConfig.plugHasUI; }
  // Opens the editor in the host's native view; the window the editor lives in.
  void* OpenWindow(void* parent);
  void CloseWindow();
  bool OnKeyDown(const IKeyPress& key) override;
  // Records the editor's new size; with needsPlatformResize the host's view
  // follows (through the view object) when the size changed.
  void EditorResizeFromUI(int widthPx, int heightPx, bool needsPlatformResize);
  WinEditorWindow& GetEditorWindow() { return mEditorWindow; }

protected:
  // The page's resize: the delegate has recorded it; the host's view follows.
  bool EditorResizeFromDelegate(int widthPx, int heightPx) override;

private:
  void ResizeHostView(int widthPx, int heightPx);

  WinEditorWindow mEditorWindow;
  int mHostViewWidth = 0;
  int mHostViewHeight = 0;
  std::mutex mChunkMutex;
  IByteChunk mMeasuredChunk; // what the last GetChunkSize measured
};

// The editor object the host creates through creator procedure 1. Its link to
// the plug-in stays empty until the host connects the two.
class AAX_CEffectGUI_IPLUG : public AAX_IACFUnknown
{
public:
  // [host thread]
  static AAX_IACFUnknown* Create();
  // [main thread] The host connects the editor to its effect; anything not of
  // this framework leaves the link empty.
  void SetEffectParameters(AAX_IACFUnknown* effect);
  IPlugAAX* GetPlug() const { return mPlug; }
  // [main thread] Opens the editor on the host's native view (when the plug-in
  // has one) and hands the container to the view object; AAX_ERROR_NULL_OBJECT
  // when there is no plug-in or no view object.
  AAX_Result CreateViewContents(void* nativeView, AAX_IViewContainer* container);
  AAX_Result DeleteViewContents();
  // [main thread] The host's control highlight goes to the view object.
  AAX_Result SetControlHighlightInfo(int32_t paramIdx, bool isHighlighted, int32_t color);

private:
  IPlugAAX* mPlug = nullptr;
  bool mViewOpen = false;
};
} // namespace iplug

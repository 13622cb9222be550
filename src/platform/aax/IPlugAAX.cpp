/*
 * Connects an iPlug plug-in to the AAX host. StaticDescribe turns the setup info into one
 * component description. The channel-config parser and the stem-format table translate channel
 * layouts. The parameters adapter reports no chunks, while IPlugAAX's own chunk calls expose one
 * chunk whose ID is GetUniqueID() and whose bytes are the plug-in's serialized state. The
 * host-side normalized values live in a mutex-guarded vector, filled on parameter changes and
 * after each SetChunk. Editor sizing goes through ResizeHostView, and AAX_CEffectGUI_IPLUG opens
 * and closes the plug-in's window and passes the host's view container to the view interface.
 */
#include "platform/aax/IPlugAAX.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

// Builds one component on the descriptor and combines the result of every step with bitwise OR, so
// it returns AAX_SUCCESS only when each call succeeded. Failing steps do not stop the later ones,
// and the component is still added.
AAX_Result StaticDescribe(AAX_IEffectDescriptor* descriptor, const AAX_SIPlugSetupInfo& setup)
{
  if (!descriptor)
    return AAX_ERROR_NULL_OBJECT;
  AAX_IComponentDescriptor* component = descriptor->NewComponentDescriptor();
  if (!component)
    return AAX_ERROR_NULL_OBJECT;

  // Field indices of the algorithm's context, in the order they are added.
  AAX_CFieldIndex field = 0;
  AAX_Result err = AAX_SUCCESS;
  err |= component->AddAudioIn(field++);
  err |= component->AddAudioOut(field++);
  err |= component->AddAudioBufferLength(field++);
  err |= component->AddSampleRate(field++);
  // Optional fields take the next index only when present, so later indices shift. With global and
  // input MIDI on and no extra nodes, the aux stems start at field 6.
  if (setup.mNeedsGlobalMIDI)
    err |= component->AddMIDINode(field++, AAX_eMIDINodeType_Global, setup.mGlobalMIDINodeName.c_str(),
                                  setup.mGlobalMIDIEventMask);
  if (setup.mNeedsInputMIDI)
  {
    err |= component->AddMIDINode(field++, AAX_eMIDINodeType_LocalInput, setup.mInputMIDINodeName.c_str(),
                                  setup.mInputMIDIChannelMask);
    // Extra input nodes repeat the first input node's name and channel mask.
    for (int32_t i = 0; i < setup.mNumAdditionalInputMIDINodes; ++i)
      err |= component->AddMIDINode(field++, AAX_eMIDINodeType_LocalInput, setup.mInputMIDINodeName.c_str(),
                                    setup.mInputMIDIChannelMask);
  }
  if (setup.mNeedsOutputMIDI)
    err |= component->AddMIDINode(field++, AAX_eMIDINodeType_LocalOutput, setup.mOutputMIDINodeName.c_str(),
                                  setup.mOutputMIDIChannelMask);
  if (setup.mNeedsTransport)
    err |= component->AddMIDINode(field++, AAX_eMIDINodeType_Transport, setup.mTransportMIDINodeName.c_str(), 0xffff);
  for (int32_t i = 0; i < setup.mNumAuxOutputStems; ++i)
  {
    const auto idx = static_cast<size_t>(i);
    // A stem with no listed format falls back to mono. Three stems with one format listed give
    // that format, then mono twice.
    const AAX_EStemFormat format =
      idx < setup.mAuxOutputStemFormats.size() ? setup.mAuxOutputStemFormats[idx] : AAX_eStemFormat_Mono;
    err |= component->AddAuxOutputStem(field++, format, "Aux");
  }
  if (setup.mNumMeters > 0 && !setup.mMeterIDs.empty())
  {
    // Registers no more IDs than mNumMeters and no more than are listed; 4 meters with 2 IDs
    // registers 2.
    const auto count = std::min<size_t>(static_cast<size_t>(setup.mNumMeters), setup.mMeterIDs.size());
    err |= component->AddMeters(field++, setup.mMeterIDs.data(), static_cast<uint32_t>(count));
  }
  // Reserves private data the size of one pointer.
  err |= component->AddPrivateData(field++, static_cast<int32_t>(sizeof(void*)));

  AAX_IPropertyMap* properties = component->NewPropertyMap();
  // Without a property map the component is never added to the descriptor.
  if (!properties)
    return err | AAX_ERROR_NULL_OBJECT;
  // Values arrive as int64_t and are cast down to the 32-bit property type.
  auto add = [&](AAX_EProperty property, int64_t value) {
    err |= properties->AddProperty(property, static_cast<AAX_CPropertyValue>(value));
  };
  add(AAX_eProperty_ManufacturerID, setup.mManufacturerID);
  add(AAX_eProperty_ProductID, setup.mProductID);
  add(AAX_eProperty_PlugInID_Native, setup.mPluginID);
  add(AAX_eProperty_PlugInID_AudioSuite, setup.mAudioSuiteID);
  add(AAX_eProperty_InputStemFormat, setup.mInputStemFormat);
  add(AAX_eProperty_OutputStemFormat, setup.mOutputStemFormat);
  // Hybrid formats are added only when set; AAX_eStemFormat_None means there is none.
  if (setup.mHybridInputStemFormat != AAX_eStemFormat_None)
    add(AAX_eProperty_HybridInputStemFormat, setup.mHybridInputStemFormat);
  if (setup.mHybridOutputStemFormat != AAX_eStemFormat_None)
    add(AAX_eProperty_HybridOutputStemFormat, setup.mHybridOutputStemFormat);
  add(AAX_eProperty_CanBypass, setup.mCanBypass ? 1 : 0);
  add(AAX_eProperty_LatencyContribution, setup.mLatency);
  add(AAX_eProperty_UsesTransport, setup.mNeedsTransport ? 1 : 0);
  if (setup.mWantsSideChain)
    add(AAX_eProperty_SupportsSideChainInput, 1);

  // The process entry takes the map filled above, and the recording Component copies it at this
  // point, so every property must be added before this call.
  err |= component->AddProcessProc_Native(&iplug::IPlugAAX::AlgorithmProcessFunction, properties);
  err |= descriptor->AddComponent(component);
  return err;
}

namespace iplug
{
// --- Channel I/O

int ChannelIOConfig::NChansOnBusSAFE(ERoute direction, int busIdx) const
{
  // A negative or out-of-range bus index gives 0 channels instead of reading past the vector.
  const std::vector<int>& buses = direction == kInput ? inputBuses : outputBuses;
  return busIdx >= 0 && static_cast<size_t>(busIdx) < buses.size() ? buses[static_cast<size_t>(busIdx)] : 0;
}

namespace
{
// "2.2" into {2, 2}; false for anything but counts separated by points.
bool ParseBuses(const std::string& text, std::vector<int>& buses)
{
  // Walks the point-separated counts. Because start may equal the size, a trailing point leaves an
  // empty last count, which fails. "2.2" gives 2, then 2, and ends with start 4; "2." fails on the
  // empty count; "" fails at once.
  buses.clear();
  size_t start = 0;
  while (start <= text.size())
  {
    const size_t end = std::min(text.find('.', start), text.size());
    const std::string count = text.substr(start, end - start);
    // Allows at most four digits, so std::stoi cannot overflow; signs and spaces are refused.
    if (count.empty() || count.size() > 4 ||
        !std::all_of(count.begin(), count.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
      return false;
    buses.push_back(std::stoi(count));
    start = end + 1;
  }
  return true;
}
} // namespace

// Splits on spaces into tokens such as "1-1" or "2.2-2". Tokens without a dash are skipped, and
// tokens whose sides fail to parse are dropped, so only valid configs remain, in text order. Null
// text gives none.
std::vector<ChannelIOConfig> ParseChannelIOConfigs(const char* text)
{
  std::vector<ChannelIOConfig> configs;
  if (!text)
    return configs;
  const std::string all(text);
  size_t pos = 0;
  while (pos < all.size())
  {
    // Runs of spaces are skipped; only the space character separates tokens.
    const size_t start = all.find_first_not_of(' ', pos);
    if (start == std::string::npos)
      break;
    const size_t end = std::min(all.find(' ', start), all.size());
    const std::string token = all.substr(start, end - start);
    pos = end;
    const size_t dash = token.find('-');
    if (dash == std::string::npos)
      continue;
    ChannelIOConfig config;
    if (ParseBuses(token.substr(0, dash), config.inputBuses) && ParseBuses(token.substr(dash + 1), config.outputBuses))
      configs.push_back(std::move(config));
  }
  return configs;
}

AAX_EStemFormat StemFormatForChannelCount(int channels)
{
  static constexpr uint32_t kFormats[16] = {
    0x00000001, 0x00010002, 0x00020003, 0x000e0004, 0x00050005, 0x00060006, 0x000b0007, 0x000c0008,
    0x00120009, 0x000d000a, 0xff9c0000, 0x001a000c, 0xff9c0000, 0xff9c0000, 0xff9c0000, 0x00130010,
  };
  // Counts outside 1..16 give AAX_eStemFormat_None. Inside that range the table is indexed at
  // channels - 1, so 2 channels read the second entry.
  if (channels < 1 || channels > 16)
    return AAX_eStemFormat_None;
  return static_cast<AAX_EStemFormat>(kFormats[channels - 1]);
}

// --- The effect-parameters adapter

AAX_Result AAX_CIPlugParameters::GetNumberOfChunks(int32_t* numChunks) const
{
  // The adapter offers no chunks; a null pointer is its only failure.
  if (!numChunks)
    return AAX_ERROR_NULL_OBJECT;
  *numChunks = 0;
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetChunkIDFromIndex(int32_t, AAX_CTypeID* chunkID) const
{
  // Every index is invalid when there are no chunks; the out value is zeroed when given.
  if (chunkID)
    *chunkID = 0;
  return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CIPlugParameters::GetChunkSize(AAX_CTypeID, uint32_t* size)
{
  if (size)
    *size = 0;
  return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CIPlugParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) { return AAX_ERROR_INVALID_CHUNK_ID; }
AAX_Result AAX_CIPlugParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*) { return AAX_ERROR_INVALID_CHUNK_ID; }

AAX_Result AAX_CIPlugParameters::CompareActiveChunk(const AAX_SPlugInChunk*, bool* isEqual)
{
  if (isEqual)
    *isEqual = false;
  return AAX_ERROR_INVALID_CHUNK_ID;
}

// Negative indices are ignored. A larger index grows the vector and fills the gap with NaN, so
// unset slots read as NaN: setting index 3 on an empty vector gives NaN, NaN, NaN, value.
void AAX_CIPlugParameters::SetHostParameterNormalized(int index, double value)
{
  if (index < 0)
    return;
  std::lock_guard<std::mutex> lock(mHostParamMutex);
  if (static_cast<size_t>(index) >= mHostParamValues.size())
    mHostParamValues.resize(static_cast<size_t>(index) + 1, std::numeric_limits<double>::quiet_NaN());
  mHostParamValues[static_cast<size_t>(index)] = value;
}

double AAX_CIPlugParameters::GetHostParameterNormalized(int index) const
{
  // Out-of-range indices give NaN, like unset slots; the lock makes a read see a whole write from
  // another thread.
  std::lock_guard<std::mutex> lock(mHostParamMutex);
  if (index < 0 || static_cast<size_t>(index) >= mHostParamValues.size())
    return std::numeric_limits<double>::quiet_NaN();
  return mHostParamValues[static_cast<size_t>(index)];
}

// --- The AAX plug-in base

IPlugAAX::IPlugAAX(const InstanceInfo&, const Config& config)
  : IPlugAPIBase(config)
  , IPlugProcessor(config)
  , mEditorWindow(*this, [this](int w, int h, bool needsPlatformResize) { EditorResizeFromUI(w, h, needsPlatformResize); })
  , mHostViewWidth(config.plugWidth)
  , mHostViewHeight(config.plugHeight)
{
}

// Closes the editor window while the plug-in's members still exist.
IPlugAAX::~IPlugAAX() { mEditorWindow.CloseWindow(); }

void IPlugAAX::AlgorithmProcessFunction(void* const[], const void*) {}

void IPlugAAX::SetLatency(int latency) { IPlugProcessor::SetLatency(latency); }

AAX_Result IPlugAAX::GetNumberOfChunks(int32_t* numChunks) const
{
  if (!numChunks)
    return AAX_ERROR_NULL_OBJECT;
  *numChunks = 1;
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const
{
  if (!chunkID)
    return AAX_ERROR_NULL_OBJECT;
  if (index != 0)
  {
    *chunkID = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
  }
  *chunkID = static_cast<AAX_CTypeID>(GetUniqueID());
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunkSize(AAX_CTypeID chunkID, uint32_t* size)
{
  if (!size)
    return AAX_ERROR_NULL_OBJECT;
  if (chunkID != static_cast<AAX_CTypeID>(GetUniqueID()))
  {
    *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
  }
  // Serializes the state to measure it and keeps that serialization under mChunkMutex, so GetChunk
  // can return it if the state grows before the host asks for the data.
  IByteChunk chunk;
  SerializeState(chunk);
  *size = static_cast<uint32_t>(chunk.Size());
  std::lock_guard<std::mutex> lock(mChunkMutex);
  mMeasuredChunk = std::move(chunk);
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* hostChunk)
{
  if (!hostChunk)
    return AAX_ERROR_NULL_OBJECT;
  if (chunkID != static_cast<AAX_CTypeID>(GetUniqueID()))
    return AAX_ERROR_INVALID_CHUNK_ID;
  IByteChunk chunk;
  if (!SerializeState(chunk))
    return AAX_ERROR_INVALID_CHUNK_ID;
  // On entry fSize holds the capacity the host allocated; on return it holds the size written.
  const int capacity = hostChunk->fSize;
  if (chunk.Size() > capacity)
  {
    // The state grew since the host asked the size: hand the state it measured.
    std::lock_guard<std::mutex> lock(mChunkMutex);
    // Fails when nothing was measured or the measured state does not fit either. With capacity
    // 100, current state 120 and measured 100, the measured 100 bytes are copied.
    if (mMeasuredChunk.Size() == 0 || mMeasuredChunk.Size() > capacity)
      return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    chunk = mMeasuredChunk;
  }
  // An empty state needs no buffer; a non-empty state needs fData.
  if (chunk.Size() > 0 && !hostChunk->fData)
    return AAX_ERROR_NULL_OBJECT;
  if (chunk.Size() > 0)
    std::memcpy(hostChunk->fData, chunk.GetData(), static_cast<size_t>(chunk.Size()));
  hostChunk->fSize = chunk.Size();
  hostChunk->fChunkID = chunkID;
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* hostChunk)
{
  if (!hostChunk)
    return AAX_ERROR_NULL_OBJECT;
  if (chunkID != static_cast<AAX_CTypeID>(GetUniqueID()))
    return AAX_ERROR_INVALID_CHUNK_ID;
  // A negative size, or missing data for a non-empty chunk, is refused before anything is read.
  if (hostChunk->fSize < 0 || (hostChunk->fSize > 0 && !hostChunk->fData))
    return AAX_ERROR_INVALID_ARGUMENT;
  IByteChunk chunk;
  chunk.PutBytes(hostChunk->fData, hostChunk->fSize);
  // Reads from position 0; a negative result from UnserializeState means the bytes did not parse.
  if (UnserializeState(chunk, 0) < 0)
    return AAX_ERROR_INVALID_ARGUMENT;
  // After a restore the host-side values are refreshed from every parameter, then OnRestoreState
  // and CountPlugInChange run, in that order.
  for (int i = 0; i < NParams(); ++i)
    SetHostParameterNormalized(i, GetParam(i)->GetNormalized());
  OnRestoreState();
  CountPlugInChange();
  return AAX_SUCCESS;
}

AAX_Result IPlugAAX::CompareActiveChunk(const AAX_SPlugInChunk* hostChunk, bool* isEqual)
{
  if (!hostChunk || !isEqual)
    return AAX_ERROR_NULL_OBJECT;
  *isEqual = false;
  if (hostChunk->fChunkID != static_cast<AAX_CTypeID>(GetUniqueID()))
    return AAX_SUCCESS; // not our chunk: it cannot equal our state
  if (hostChunk->fSize < 0 || (hostChunk->fSize > 0 && !hostChunk->fData))
    return AAX_ERROR_INVALID_ARGUMENT;
  // The chunk is equal only when the sizes match and, for a non-empty state, every byte matches
  // the freshly serialized state.
  IByteChunk current;
  SerializeState(current);
  *isEqual = current.Size() == hostChunk->fSize &&
             (current.Size() == 0 || std::memcmp(current.GetData(), hostChunk->fData, static_cast<size_t>(current.Size())) == 0);
  return AAX_SUCCESS;
}

void IPlugAAX::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  // Only stores the value in the host-side list.
  SetHostParameterNormalized(paramIdx, normalizedValue);
}

// parent is the host's native view, passed on as a Windows HWND.
void* IPlugAAX::OpenWindow(void* parent) { return mEditorWindow.OpenWindow(static_cast<HWND>(parent)); }

void IPlugAAX::CloseWindow() { mEditorWindow.CloseWindow(); }

bool IPlugAAX::OnKeyDown(const IKeyPress& key) { return mEditorWindow.OnKeyDown(key); }

void IPlugAAX::ResizeHostView(int widthPx, int heightPx)
{
  // The container is asked only when there is a UI, the size differs from the one last recorded,
  // and both the view interface and its container exist. The recorded size is updated in every
  // case, so repeating a request with the same size makes no host call.
  if (HasUI() && (widthPx != mHostViewWidth || heightPx != mHostViewHeight))
    if (IPlugAAXView_Interface* view = GetAAXViewInterface())
      if (AAX_IViewContainer* container = view->GetViewContainer())
        container->SetViewSize(widthPx, heightPx);
  mHostViewWidth = widthPx;
  mHostViewHeight = heightPx;
}

void IPlugAAX::EditorResizeFromUI(int widthPx, int heightPx, bool needsPlatformResize)
{
  // A resize the platform already applied only records the size; otherwise the host view is asked.
  // Either way the editor size follows.
  if (needsPlatformResize)
    ResizeHostView(widthPx, heightPx);
  else
  {
    mHostViewWidth = widthPx;
    mHostViewHeight = heightPx;
  }
  SetEditorSize(widthPx, heightPx);
}

bool IPlugAAX::EditorResizeFromDelegate(int widthPx, int heightPx)
{
  // Always reports success, whether or not the host was asked.
  ResizeHostView(widthPx, heightPx);
  return true;
}

// --- The editor object

AAX_IACFUnknown* AAX_CEffectGUI_IPLUG::Create() { return new AAX_CEffectGUI_IPLUG; }

// An effect of another type leaves mPlug null, and the view calls below then return
// AAX_ERROR_NULL_OBJECT.
void AAX_CEffectGUI_IPLUG::SetEffectParameters(AAX_IACFUnknown* effect) { mPlug = dynamic_cast<IPlugAAX*>(effect); }

AAX_Result AAX_CEffectGUI_IPLUG::CreateViewContents(void* nativeView, AAX_IViewContainer* container)
{
  if (!mPlug)
    return AAX_ERROR_NULL_OBJECT;
  // The window opens only for a plug-in with a UI, and mViewOpen records this so
  // DeleteViewContents closes only a window that was opened.
  if (mPlug->HasUI())
  {
    mPlug->OpenWindow(nativeView);
    mViewOpen = true;
  }
  // The window may already be open when a missing view interface makes this call fail.
  IPlugAAXView_Interface* view = mPlug->GetAAXViewInterface();
  if (!view)
    return AAX_ERROR_NULL_OBJECT;
  view->SetViewContainer(container);
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI_IPLUG::DeleteViewContents()
{
  if (!mPlug)
    return AAX_ERROR_NULL_OBJECT;
  if (mViewOpen)
    mPlug->CloseWindow();
  mViewOpen = false;
  // The container is the host's, and it is going away with the view.
  if (IPlugAAXView_Interface* view = mPlug->GetAAXViewInterface())
    view->SetViewContainer(nullptr);
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI_IPLUG::SetControlHighlightInfo(int32_t paramIdx, bool isHighlighted, int32_t color)
{
  if (!mPlug)
    return AAX_ERROR_NULL_OBJECT;
  // Without a view interface the highlight is dropped and the call still succeeds.
  if (IPlugAAXView_Interface* view = mPlug->GetAAXViewInterface())
    view->SetControlHighlightInfo(paramIdx, isHighlighted, color);
  return AAX_SUCCESS;
}
} // namespace iplug

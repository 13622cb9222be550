#include "platform/vst3/IPlugVST3.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "dsp/Crossfade.h"
#include "platform/vst3/VST3EditorView.h"
#include "platform/vst3/VST3Strings.h"

using namespace vst3;

namespace iplug
{
namespace
{
// A state stream longer than this is refused: the byte chunk counts in int.
constexpr int64 kMaxStateBytes = int64{1} << 28;
constexpr int32 kStateReadStep = 4096;
// Not "Bypass": the plug-in's own parameter has that name, and a host lists both.
constexpr const char* kHostBypassTitle = "Host Bypass";

SpeakerArrangement ArrangementFor(int nChannels)
{
  return nChannels == 1 ? speaker::kMono : speaker::kStereo;
}

int ChannelsOf(SpeakerArrangement arrangement) { return std::popcount(arrangement); }

bool ValidSampleSize(int32 symbolicSampleSize) { return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64; }

bool ValidDirection(BusDirection dir) { return dir == vst3::kInput || dir == vst3::kOutput; }

// The host bypass's reading of a normalised value: on from 0.5, as IParam::Bool
// reads the plug-in's own Bypass and VST3 maps a two-step value to its steps.
bool HostBypassOn(ParamValue value) { return value >= 0.5; }
} // namespace

IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config) : IPlugAPIBase(config), IPlugProcessor(config)
{
  mBusChannels[vst3::kInput] = MaxNChannels(ERoute::kInput);
  mBusChannels[vst3::kOutput] = MaxNChannels(ERoute::kOutput);
}

IPlugVST3::~IPlugVST3() { ReleaseComponentHandler(); }

// ---------------------------------------------------------------------------
// Framework hooks

void IPlugVST3::SetLatency(int latency)
{
  if (latency == GetLatency())
    return;
  IPlugProcessor::SetLatency(latency);
  if (IComponentHandler* handler = HandlerOutsideHostState())
    handler->restartComponent(kLatencyChanged);
}

void IPlugVST3::OnRestoreState()
{
  IPlugAPIBase::OnRestoreState();
  // Hosts keep their own copy of every value; they read them again on this.
  // Not from inside the host's own setState: the host reads every value back
  // after it anyway, and Ardour 7.3 holds the lock its restartComponent takes
  // around that call, so asking there hangs it for good.
  if (IComponentHandler* handler = HandlerOutsideHostState())
    handler->restartComponent(kParamValuesChanged);
}

IComponentHandler* IPlugVST3::HandlerOutsideHostState() const
{
  if (mHostStateThread.load() == std::this_thread::get_id())
    return nullptr;
  return mComponentHandler.load();
}

bool IPlugVST3::PluginBypassOn() const
{
  const int idx = GetBypassParamIdx();
  return idx >= 0 && idx < NParams() && GetParam(idx)->Bool();
}

void IPlugVST3::BeginInformHostOfParamChange(int paramIdx)
{
  if (IComponentHandler* handler = HandlerOutsideHostState())
    handler->beginEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::InformHostOfParamChange(int paramIdx, double normalizedValue)
{
  if (IComponentHandler* handler = HandlerOutsideHostState())
    handler->performEdit(static_cast<ParamID>(paramIdx), normalizedValue);
}

void IPlugVST3::EndInformHostOfParamChange(int paramIdx)
{
  if (IComponentHandler* handler = HandlerOutsideHostState())
    handler->endEdit(static_cast<ParamID>(paramIdx));
}

std::string IPlugVST3::GetTrackName() const
{
  std::lock_guard<std::mutex> lock(mTrackNameMutex);
  return mTrackName;
}

// ---------------------------------------------------------------------------
// FUnknown

tresult IPlugVST3::queryInterface(const TUID iid, void** obj)
{
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!iid)
    return kInvalidArgument;
  if (FUnknown::kIid.Matches(iid) || vst3::IPluginBase::kIid.Matches(iid) || IComponent::kIid.Matches(iid))
    *obj = static_cast<IComponent*>(this);
  else if (IAudioProcessor::kIid.Matches(iid))
    *obj = static_cast<IAudioProcessor*>(this);
  else if (IEditController::kIid.Matches(iid))
    *obj = static_cast<IEditController*>(this);
  else if (IInfoListener::kIid.Matches(iid))
    *obj = static_cast<IInfoListener*>(this);
  else
    return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 IPlugVST3::addRef() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 IPlugVST3::release()
{
  const uint32 before = mRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1)
  {
    delete this;
    return 0;
  }
  return before - 1;
}

// ---------------------------------------------------------------------------
// IPluginBase

tresult IPlugVST3::initialize(FUnknown* context)
{
  // Hosts that treat us as two objects initialize twice; the second call only
  // identifies the host again.
  if (!context)
    return kResultOk;
  IHostApplication* app = nullptr;
  if (context->queryInterface(IHostApplication::kIid.bytes, reinterpret_cast<void**>(&app)) == kResultOk && app)
  {
    String128 name = {};
    if (app->getName(name) == kResultOk)
    {
      try
      {
        SetHost(Utf16ToUtf8(name, 128).c_str(), 0);
      }
      catch (...)
      {
      }
    }
    app->release();
  }
  return kResultOk;
}

tresult IPlugVST3::terminate()
{
  ReleaseComponentHandler();
  return kResultOk;
}

void IPlugVST3::ReleaseComponentHandler()
{
  if (IComponentHandler* old = mComponentHandler.exchange(nullptr))
    old->release();
}

// ---------------------------------------------------------------------------
// IComponent

tresult IPlugVST3::getControllerClassId(char*)
{
  // The controller is this object; hosts find it by asking for IEditController.
  return kNotImplemented;
}

tresult IPlugVST3::setIoMode(IoMode) { return kResultOk; }

int32 IPlugVST3::getBusCount(MediaType type, BusDirection dir)
{
  return type == kAudio && ValidDirection(dir) ? 1 : 0;
}

tresult IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus)
{
  if (!bus || type != kAudio || !ValidDirection(dir) || index != 0)
    return kInvalidArgument;
  std::memset(bus, 0, sizeof(*bus));
  bus->mediaType = kAudio;
  bus->direction = dir;
  bus->channelCount = mBusChannels[dir].load();
  CopyUtf8ToUtf16(dir == vst3::kInput ? "Input" : "Output", bus->name, 128);
  bus->busType = kMain;
  bus->flags = kDefaultActive;
  return kResultOk;
}

tresult IPlugVST3::getRoutingInfo(RoutingInfo*, RoutingInfo*) { return kNotImplemented; }

tresult IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
  if (type != kAudio || !ValidDirection(dir) || index != 0)
    return kInvalidArgument;
  mBusActive[dir] = state != 0;
  SetChannelConnections(dir == vst3::kInput ? ERoute::kInput : ERoute::kOutput, state ? mBusChannels[dir].load() : 0);
  return kResultOk;
}

tresult IPlugVST3::setActive(TBool state)
{
  if (state && !mActive.load() && mScratch.Capacity() > 0)
  {
    // A new bus layout (setBusArrangements, activateBus) may arrive with no new
    // set-up after it; it is prepared here, before processing starts, so the
    // audio thread never resets. The same layout costs a comparison.
    try
    {
      ConnectBusLayout();
      OnReset();
    }
    catch (const std::bad_alloc&)
    {
      return kOutOfMemory;
    }
    catch (...)
    {
      return kInternalError;
    }
  }
  mActive = state != 0;
  // A host may call this while a last block still runs on its audio thread,
  // so the clearing itself is left to that thread, before its next block.
  if (state)
    RequestSignalClear();
  return kResultOk;
}

tresult IPlugVST3::setState(IBStream* state)
{
  if (!state)
    return kInvalidArgument;
  const HostStateCall inHostCall(mHostStateThread);
  try
  {
    return ReadState(state);
  }
  catch (const std::bad_alloc&)
  {
    return kOutOfMemory;
  }
  catch (...)
  {
    return kInternalError;
  }
}

tresult IPlugVST3::getState(IBStream* state)
{
  if (!state)
    return kInvalidArgument;
  try
  {
    return WriteState(state);
  }
  catch (const std::bad_alloc&)
  {
    return kOutOfMemory;
  }
  catch (...)
  {
    return kInternalError;
  }
}

tresult IPlugVST3::ReadState(IBStream* stream)
{
  int64 start = 0;
  if (stream->tell(&start) != kResultOk || start < 0)
    start = 0;

  // Read to the end. Some hosts answer a short read with success, so the byte
  // count, not the result, says when the stream is exhausted.
  IByteChunk chunk;
  for (;;)
  {
    const int size = chunk.Size();
    if (size + int64{kStateReadStep} > kMaxStateBytes)
      return kResultFalse;
    chunk.Resize(size + kStateReadStep);
    int32 got = 0;
    const tresult r = stream->read(chunk.GetData() + size, kStateReadStep, &got);
    got = std::clamp(got, 0, kStateReadStep);
    chunk.Resize(size + got);
    if (r != kResultOk || got == 0)
      break;
  }

  // The bypass word follows the plug-in's chunk; taking it from our copy of the
  // stream is the same as seeking to start + pos and reading it. Both are
  // checked before anything is restored, so a refused stream changes nothing.
  const int pos = CheckState(chunk, 0);
  int32 bypassWord = 0;
  if (pos < 0 || chunk.Get(&bypassWord, pos) < 0 || UnserializeState(chunk, 0) != pos)
    return kResultFalse;
  // Leave the stream just past our data, as a reader that consumed exactly it.
  int64 ignored = 0;
  stream->seek(start + pos + static_cast<int64>(sizeof(bypassWord)), kIBSeekSet, &ignored);

  // The host's bypass has its own bit. A word without it (an older save) says
  // only whether the instance was bypassed; when the plug-in's own Bypass
  // parameter already says so, the host's bypass was not needed for it.
  const bool pluginBypassed = PluginBypassOn();
  const bool hostBypassed = (bypassWord & kBypassWordHost) != 0 || (bypassWord != 0 && !pluginBypassed);
  mHostBypassValue = hostBypassed ? 1.0 : 0.0;
  SetHostBypassed(hostBypassed);
  SetPluginBypassed(pluginBypassed);
  OnRestoreState();
  return kResultOk;
}

tresult IPlugVST3::WriteState(IBStream* stream)
{
  IByteChunk chunk;
  if (!SerializeState(chunk))
    return kResultFalse;
  // From the values the host and the editor set, not from the processor's
  // flags, which follow them only when a block runs.
  const bool hostBypassed = HostBypassOn(mHostBypassValue.load());
  const int32 bypassWord =
    (PluginBypassOn() || hostBypassed ? kBypassWordBypassed : 0) | (hostBypassed ? kBypassWordHost : 0);
  chunk.Put(&bypassWord);
  // Written where the stream stands: hosts put their own header in front.
  int32 written = 0;
  if (stream->write(chunk.GetData(), chunk.Size(), &written) != kResultOk || written != chunk.Size())
    return kResultFalse;
  return kResultOk;
}

// ---------------------------------------------------------------------------
// IAudioProcessor

tresult IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts)
{
  if (numIns != 1 || numOuts != 1 || !inputs || !outputs)
    return kResultFalse;
  const int nIn = ChannelsOf(inputs[0]);
  const int nOut = ChannelsOf(outputs[0]);
  if (!LegalIO(nIn, nOut))
    return kResultFalse; // the current arrangement stays; hosts read it back
  mBusChannels[vst3::kInput] = nIn;
  mBusChannels[vst3::kOutput] = nOut;
  // Known before setupProcessing or setActive, whichever comes next: the reset
  // there prepares for this count.
  ConnectBusLayout();
  return kResultTrue;
}

void IPlugVST3::ConnectBusLayout()
{
  for (const BusDirection dir : {vst3::kInput, vst3::kOutput})
  {
    SetChannelConnections(dir == vst3::kInput ? ERoute::kInput : ERoute::kOutput,
                          mBusActive[dir].load() ? mBusChannels[dir].load() : 0);
  }
}

tresult IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr)
{
  if (!arr || !ValidDirection(dir) || index != 0)
    return kInvalidArgument;
  *arr = ArrangementFor(mBusChannels[dir].load());
  return kResultOk;
}

tresult IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
  return ValidSampleSize(symbolicSampleSize) ? kResultTrue : kResultFalse;
}

uint32 IPlugVST3::getLatencySamples() { return static_cast<uint32>(std::max(GetLatency(), 0)); }

uint32 IPlugVST3::getTailSamples() { return static_cast<uint32>(std::max(GetTailSize(), 0)); }

tresult IPlugVST3::setupProcessing(ProcessSetup* setup)
{
  if (!setup || !ValidSampleSize(setup->symbolicSampleSize) || setup->maxSamplesPerBlock < 1 ||
      !std::isfinite(setup->sampleRate) || setup->sampleRate <= 0.0)
    return kInvalidArgument;
  if (mActive.load())
    return kResultFalse;
  try
  {
    mScratch.Prepare(setup->maxSamplesPerBlock);
    SetSampleRate(setup->sampleRate);
    SetBlockSize(setup->maxSamplesPerBlock);
    mOfflineSetUp = setup->processMode == kOffline;
    SetRenderingOffline(mOfflineSetUp.load());
    ConnectBusLayout();
    OnReset();
    mScratch.PrepareBypassDelay(GetLatency());
    mBypassFadeFrames = tqdsp::SwitchFadeFrames(setup->sampleRate);
    // The same format again is a restart too: what follows starts from silence.
    RequestSignalClear();
  }
  catch (const std::bad_alloc&)
  {
    return kOutOfMemory;
  }
  catch (...)
  {
    return kInternalError;
  }
  return kResultOk;
}

tresult IPlugVST3::setProcessing(TBool state)
{
  mProcessing = state != 0;
  if (state)
  {
    RequestSignalClear();
    return kResultOk;
  }
  try
  {
    // The layout the host arranged, not the buffers its last block happened to carry.
    ConnectBusLayout();
    OnReset();
  }
  catch (...)
  {
    return kInternalError;
  }
  return kResultOk;
}

tresult IPlugVST3::process(ProcessData* data)
{
  if (!data || !ValidSampleSize(data->symbolicSampleSize))
    return kInvalidArgument;
  ApplyParameterChanges(data->inputParameterChanges);
  // A block without frames only carries parameter changes.
  if (data->numSamples <= 0)
    return kResultOk;
  if (mScratch.Capacity() == 0)
    return kNotInitialized;
  // Ardour 7.3 sets up kRealtime and says kOffline only in the blocks of an
  // export, so each block's word counts as much as the set-up's.
  SetRenderingOffline(mOfflineSetUp.load() || data->processMode == kOffline);
  try
  {
    ProcessAudio(*data);
  }
  catch (...)
  {
    return kInternalError;
  }
  return kResultOk;
}

void IPlugVST3::ApplyParameterChanges(IParameterChanges* changes)
{
  if (!changes)
    return;
  const int32 count = changes->getParameterCount();
  for (int32 i = 0; i < count; ++i)
  {
    IParamValueQueue* queue = changes->getParameterData(i);
    if (!queue)
      continue;
    const int32 points = queue->getPointCount();
    int32 offset = 0;
    ParamValue value = 0.0;
    if (points < 1 || queue->getPoint(points - 1, &offset, &value) != kResultOk)
      continue;
    ApplyParameterChange(queue->getParameterId(), value, offset);
  }
}

void IPlugVST3::ApplyParameterChange(ParamID id, ParamValue value, int32 sampleOffset)
{
  if (id == kBypassParamId)
  {
    const bool bypassed = HostBypassOn(value);
    mHostBypassValue = bypassed ? 1.0 : 0.0;
    SetHostBypassed(bypassed);
    return;
  }
  if (IParam* param = ParamForId(id))
  {
    param->SetNormalized(value);
    OnParamChange(static_cast<int>(id), kHost, sampleOffset);
  }
}

int IPlugVST3::UsableChannels(const AudioBusBuffers* buses, int32 numBuses, int busChannels, bool busActive)
{
  if (!buses || numBuses < 1 || !busActive || !buses[0].channelBuffers32)
    return 0;
  return std::clamp(buses[0].numChannels, 0, std::min(busChannels, AudioScratch::kChannels));
}

void IPlugVST3::ProcessAudio(ProcessData& data)
{
  const bool is64 = data.symbolicSampleSize == kSample64;
  const int nIn = UsableChannels(data.inputs, data.numInputs, mBusChannels[vst3::kInput].load(), mBusActive[vst3::kInput].load());
  const int nOut = UsableChannels(data.outputs, data.numOutputs, mBusChannels[vst3::kOutput].load(), mBusActive[vst3::kOutput].load());
  AudioBusBuffers* inBus = nIn > 0 ? &data.inputs[0] : nullptr;
  AudioBusBuffers* outBus = data.outputs && data.numOutputs > 0 && data.outputs[0].channelBuffers32 ? &data.outputs[0] : nullptr;
  // Channels the host gave beyond ours get silence; a count beyond any bus we
  // offer is not trusted to come with that many pointers.
  const int hostOutChannels = outBus ? std::clamp(outBus->numChannels, 0, AudioScratch::kChannels) : 0;
  if (outBus)
    outBus->silenceFlags = 0;

  SetChannelConnections(ERoute::kInput, nIn);
  SetChannelConnections(ERoute::kOutput, nOut);

  if (TakeSignalClearRequest())
  {
    mScratch.ClearBypassDelay();
    OnSignalClear();
    // Both paths start from silence: nothing to fade from, so the output
    // starts as the switches stand (a restore before the first block included).
    mWetGain = GetBypassed() ? 0.0 : 1.0;
    mChainRan = true;
  }

  // A block larger than announced is processed in slices of our buffers' size.
  const int total = data.numSamples;
  for (int offset = 0; offset < total;)
  {
    const int frames = std::min(mScratch.Capacity(), total - offset);
    const bool bypassed = GetBypassed();
    // The plug-in runs while processing and for as long as a fade needs its output.
    const bool runChain = !bypassed || mWetGain > 0.0;
    if (runChain && !mChainRan)
      HandOverFromBypass();
    mChainRan = runChain;
    mScratch.LoadInputs(inBus, nIn, is64, offset, frames);
    // A bypassed plug-in keeps its reported latency, so the host's delay
    // compensation holds whichever way the switch stands.
    mScratch.DelayInputs(frames, GetLatency());
    if (runChain)
    {
      mScratch.ClearOutputs(frames);
      ProcessBlock(mScratch.Inputs(), mScratch.Outputs(), frames);
    }
    const double targetGain = bypassed ? 0.0 : 1.0;
    if (mWetGain != targetGain)
    {
      const double step = 1.0 / mBypassFadeFrames;
      mWetGain = mScratch.CrossfadeWithDry(frames, mWetGain, bypassed ? -step : step);
    }
    else if (bypassed)
    {
      mScratch.CopyDryToOutputs(frames);
    }
    mScratch.StoreOutputs(outBus, hostOutChannels, nOut, is64, offset, frames);
    offset += frames;
  }
}

void IPlugVST3::HandOverFromBypass()
{
  // The plug-in's look-ahead still holds what it heard when the bypass began.
  // The frames the bypass delay holds are the ones due out next, so they are
  // run through the plug-in before its first block: its output then carries on
  // from the bypassed output without a jump in time.
  OnSignalClear();
  const int held = mScratch.BypassDelayFrames();
  for (int first = 0; first < held;)
  {
    const int frames = std::min(mScratch.Capacity(), held - first);
    mScratch.LoadDelayed(first, frames);
    mScratch.ClearOutputs(frames);
    OnBypassEnded(mScratch.Inputs(), mScratch.Outputs(), frames);
    first += frames;
  }
}

// ---------------------------------------------------------------------------
// IEditController

tresult IPlugVST3::setComponentState(IBStream* state)
{
  return state ? kResultOk : kInvalidArgument;
}

int32 IPlugVST3::getParameterCount() { return NParams() + 1; }

IParam* IPlugVST3::ParamForId(ParamID id)
{
  return id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
}

tresult IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo* info)
{
  if (!info || paramIndex < 0 || paramIndex > NParams())
    return kInvalidArgument;
  std::memset(info, 0, sizeof(*info));
  info->unitId = kRootUnitId;
  if (paramIndex == NParams())
  {
    info->id = kBypassParamId;
    CopyUtf8ToUtf16(kHostBypassTitle, info->title, 128);
    CopyUtf8ToUtf16(kHostBypassTitle, info->shortTitle, 128);
    info->stepCount = 1;
    info->defaultNormalizedValue = 0.0;
    info->flags = kCanAutomate | kIsBypass;
    return kResultOk;
  }
  const IParam* param = GetParam(paramIndex);
  info->id = static_cast<ParamID>(paramIndex);
  CopyUtf8ToUtf16(param->GetName(), info->title, 128);
  CopyUtf8ToUtf16(param->GetName(), info->shortTitle, 128);
  CopyUtf8ToUtf16(param->GetLabel(), info->units, 128);
  if (param->Type() == IParam::kTypeBool)
    info->stepCount = 1;
  else if (param->GetStepped() && param->GetStep() > 0.0)
    info->stepCount = static_cast<int32>(std::lround(param->GetRange() / param->GetStep()));
  info->defaultNormalizedValue = param->GetDefault(true);
  info->flags = param->GetCanAutomate() ? kCanAutomate : kNoFlags;
  return kResultOk;
}

tresult IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string)
{
  if (!string)
    return kInvalidArgument;
  try
  {
    if (id == kBypassParamId)
    {
      CopyUtf8ToUtf16(HostBypassOn(valueNormalized) ? "on" : "off", string, 128);
      return kResultOk;
    }
    const IParam* param = ParamForId(id);
    if (!param)
      return kInvalidArgument;
    CopyUtf8ToUtf16(param->GetDisplayForValue(param->FromNormalized(valueNormalized)), string, 128);
    return kResultOk;
  }
  catch (...)
  {
    return kInternalError;
  }
}

tresult IPlugVST3::getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized)
{
  if (!string || !valueNormalized)
    return kInvalidArgument;
  try
  {
    const std::string text = Utf16ToUtf8(string, 128);
    if (id == kBypassParamId)
    {
      if (text != "on" && text != "off")
        return kResultFalse;
      *valueNormalized = text == "on" ? 1.0 : 0.0;
      return kResultOk;
    }
    const IParam* param = ParamForId(id);
    if (!param)
      return kInvalidArgument;
    double value = 0.0;
    if (!param->StringToValue(text, value))
      return kResultFalse;
    *valueNormalized = param->ToNormalized(value);
    return kResultOk;
  }
  catch (...)
  {
    return kInternalError;
  }
}

ParamValue IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
  if (id == kBypassParamId)
    return HostBypassOn(valueNormalized) ? 1.0 : 0.0;
  if (const IParam* param = ParamForId(id))
    return param->FromNormalized(valueNormalized);
  return valueNormalized;
}

ParamValue IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
  if (id == kBypassParamId)
    return HostBypassOn(plainValue) ? 1.0 : 0.0;
  if (const IParam* param = ParamForId(id))
    return param->ToNormalized(plainValue);
  return plainValue;
}

ParamValue IPlugVST3::getParamNormalized(ParamID id)
{
  if (id == kBypassParamId)
    return mHostBypassValue.load();
  if (const IParam* param = ParamForId(id))
    return param->GetNormalized();
  return 0.0;
}

tresult IPlugVST3::setParamNormalized(ParamID id, ParamValue value)
{
  if (id == kBypassParamId)
  {
    mHostBypassValue = HostBypassOn(value) ? 1.0 : 0.0;
    return kResultOk;
  }
  IParam* param = ParamForId(id);
  if (!param)
    return kInvalidArgument;
  param->SetNormalized(value);
  // The host moved a control: the editor follows, then the plug-in hears of it.
  SendParameterValueFromDelegate(static_cast<int>(id), param->GetNormalized(), true);
  OnParamChangeUI(static_cast<int>(id), kHost);
  return kResultOk;
}

tresult IPlugVST3::setComponentHandler(IComponentHandler* handler)
{
  if (handler)
    handler->addRef();
  if (IComponentHandler* old = mComponentHandler.exchange(handler))
    old->release();
  return kResultOk;
}

IPlugView* IPlugVST3::createView(FIDString name)
{
  if (!name || std::strcmp(name, "editor") != 0)
    return nullptr;
  return VST3EditorView::Create(*this);
}

bool IPlugVST3::EditorResizeFromDelegate(int widthPx, int heightPx)
{
  return mEditorView && mEditorView->RequestResize(widthPx, heightPx);
}

// ---------------------------------------------------------------------------
// IInfoListener

tresult IPlugVST3::setChannelContextInfos(IAttributeList* list)
{
  if (!list)
    return kInvalidArgument;
  try
  {
    // A String128 at least; more when the length attribute asks for it. The
    // attribute is only a hint: Ardour 7.3 sends the length of the channel's
    // ID under this key (3 for "Lead Vocal"), so it never shortens the buffer.
    int64 length = 0;
    int units = 128;
    if (list->getInt(kChannelNameLengthKey, &length) == kResultOk && length >= units && length < 4096)
      units = static_cast<int>(length) + 1;
    std::vector<char16> name(static_cast<size_t>(units), 0);
    if (list->getString(kChannelNameKey, name.data(), static_cast<uint32>(units * sizeof(char16))) == kResultOk)
    {
      name.back() = 0;
      std::string text = Utf16ToUtf8(name.data(), units);
      std::lock_guard<std::mutex> lock(mTrackNameMutex);
      mTrackName = std::move(text);
    }
  }
  catch (...)
  {
    return kInternalError;
  }
  return kResultOk;
}
} // namespace iplug

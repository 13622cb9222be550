#pragma once
// The VST3 plug-in base: one object that is the component, the audio processor
// and the edit controller, forwarding every host call to the plug-in class.
//
// A thin adapter: each entry point checks its arguments and the object's state,
// then forwards to the framework (IPlugAPIBase / IPlugProcessor), which the
// plug-in class overrides. Host errors come back as result codes, never as
// crashes or exceptions across the boundary.
//
// Decisions of this layer:
//  - Parameter IDs are the parameter indices; the host bypass parameter
//    (kBypassParamId, "Host Bypass") is listed last, flagged as the bypass, and
//    is on from 0.5 up, as the plug-in's own Bypass parameter and VST3's
//    mapping of a two-step value are (so both read "on" at 0.5).
//  - Two switches, one output: the host's bypass and the plug-in's Bypass
//    parameter each keep their own value (two processor flags); the output is
//    bypassed while either is on and processed only when both are off.
//  - Switching (either way, either switch) crossfades over tqdsp::kSwitchFadeMs
//    with equal gain between the processed output and the bypass path, the input
//    delayed by the reported latency. While the fade runs the plug-in keeps
//    processing; a switch back during a fade turns the fade around where it
//    stands. When the plug-in starts processing again after a bypass, the
//    frames the bypass delay holds are first run through it (the hand-over),
//    so both paths carry the same frames and none is lost or repeated.
//  - Buses: one main audio input and one main audio output, mono or stereo as
//    the channel I/O configuration allows ("1-1 2-2"); stereo by default.
//  - A block's parameter changes are applied before its audio, one change per
//    parameter: the last point of its queue, with that point's sample offset.
//  - setupProcessing is refused (kResultFalse) while the component is active:
//    it resizes the scratch buffers the audio thread uses.
//  - The plug-in's format (rate, block size, channel count from the bus
//    layout) is prepared by setupProcessing, by setActive(1) after a layout
//    change without a new set-up, and checked again by setProcessing(0);
//    process never prepares anything.
//  - A set-up or a block with processMode kOffline tells the plug-in the host
//    renders without a deadline (GetRenderingOffline), block by block: Ardour
//    7.3 exports with a kRealtime set-up and kOffline in each block's record.
//  - The state stream is the chunk from SerializeState followed by the 32-bit
//    bypass word: bit 0 (kBypassWordBypassed) when the host's bypass or the
//    plug-in's own bypass parameter is on, the whole of what older versions
//    wrote (0 or 1); bit 1 (kBypassWordHost) when the host's bypass is on. The
//    plug-in's own switch is in the chunk. A word with bit 0 alone is read as
//    older versions read it: bypassed, so when the chunk's Bypass is off it was
//    the host's bypass; with the chunk's Bypass on, the host's is taken as off.
//    Any other non-zero word without bit 1 is read the same way, and an older
//    version reads every word we write as "bypassed" or not, rightly.
//    setState reads the stream to its end and takes the bypass
//    word at the position the plug-in's chunk ends, counted from where the
//    stream was when setState began (a host may hand a stream that does not
//    start at 0); a stream without the whole chunk and word changes nothing.
//    A restore sets both switches. The host's own setState never calls the
//    host back (Ardour 7.3 holds the lock its restartComponent takes around
//    a preset load, so that would hang it): hosts read every value back
//    after it. A restore the plug-in starts itself (a preset chosen on its
//    page) tells the host that parameter values changed. After a session
//    load hosts also send their own copies of the values in the next block
//    (Ardour 7.3 sends every parameter, Host Bypass last); as each switch
//    only hears its own parameter, a plug-in saved bypassed stays so.
//  - setComponentState does nothing: the component and the controller are the
//    same object, so the component's setState has already restored it.
//  - setParamNormalized (the controller's view of a value) stores the value and
//    tells the editor; the processor side hears of host changes through process.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/plugin/IPlugAPIBase.h"
#include "platform/plugin/IPlugProcessor.h"
#include "platform/vst3/VST3AudioBuffers.h"
#include "platform/vst3/VST3Interfaces.h"

namespace iplug
{
class VST3EditorView;

class IPlugVST3 : public IPlugAPIBase,
                  public IPlugProcessor,
                  public vst3::IComponent,
                  public vst3::IAudioProcessor,
                  public vst3::IEditController,
                  public vst3::IInfoListener
{
public:
  static constexpr vst3::ParamID kBypassParamId = 65536;
  // The bypass word's bits (see the decisions above).
  static constexpr vst3::int32 kBypassWordBypassed = 1;
  static constexpr vst3::int32 kBypassWordHost = 2;
  IPlugVST3(const InstanceInfo& info, const Config& config);
  ~IPlugVST3() override;

  // [audio thread or setup thread] Stores the latency; a host is asked to restart
  // the component only when the value really changes.
  void SetLatency(int latency) override;

  // [main thread] Tells the editor and then, outside the host's own setState,
  // the host that every value may have changed.
  void OnRestoreState() override;

  // [main thread] Editor gestures, passed to the host's component handler.
  void BeginInformHostOfParamChange(int paramIdx) override;
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void EndInformHostOfParamChange(int paramIdx) override;

  // [main thread] The name of the track (channel) the host put us on, UTF-8;
  // empty until the host tells us. Treat it as data: it comes from outside.
  std::string GetTrackName() const;

  // --- FUnknown [any thread]
  vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
  vst3::uint32 addRef() override;
  vst3::uint32 release() override;

  // --- IPluginBase, shared by the component and the controller [main thread]
  vst3::tresult initialize(vst3::FUnknown* context) override;
  vst3::tresult terminate() override;

  // --- IComponent [main thread]
  vst3::tresult getControllerClassId(char* classId) override;
  vst3::tresult setIoMode(vst3::IoMode mode) override;
  vst3::int32 getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
  vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index, vst3::BusInfo* bus) override;
  vst3::tresult getRoutingInfo(vst3::RoutingInfo* inInfo, vst3::RoutingInfo* outInfo) override;
  vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index, vst3::TBool state) override;
  vst3::tresult setActive(vst3::TBool state) override;
  // Also the controller's setState/getState: one method fills both slots.
  // [main thread, possibly while the audio thread processes]
  vst3::tresult setState(vst3::IBStream* state) override;
  vst3::tresult getState(vst3::IBStream* state) override;

  // --- IAudioProcessor
  // [main thread]
  vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                   vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) override;
  vst3::tresult getBusArrangement(vst3::BusDirection dir, vst3::int32 index, vst3::SpeakerArrangement* arr) override;
  vst3::tresult canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
  vst3::uint32 getLatencySamples() override;
  vst3::tresult setupProcessing(vst3::ProcessSetup* setup) override;
  // [main thread or audio thread]
  vst3::tresult setProcessing(vst3::TBool state) override;
  // [audio thread]
  vst3::tresult process(vst3::ProcessData* data) override;
  vst3::uint32 getTailSamples() override;

  // --- IEditController
  // [main thread]
  vst3::tresult setComponentState(vst3::IBStream* state) override;
  vst3::int32 getParameterCount() override;
  vst3::tresult getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo* info) override;
  vst3::tresult getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized, vst3::char16* string) override;
  vst3::tresult getParamValueByString(vst3::ParamID id, vst3::char16* string, vst3::ParamValue* valueNormalized) override;
  // [any thread: hosts convert on the audio thread too] No allocation, no lock.
  vst3::ParamValue normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
  vst3::ParamValue plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
  vst3::ParamValue getParamNormalized(vst3::ParamID id) override;
  // [main thread]
  vst3::tresult setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
  vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) override;
  // A view for "editor" when the editor helper can run here; starts nothing.
  vst3::IPlugView* createView(vst3::FIDString name) override;

  // [main thread] The attached editor view, or null.
  void SetEditorView(VST3EditorView* view) { mEditorView = view; }

  // --- IInfoListener [main thread]
  vst3::tresult setChannelContextInfos(vst3::IAttributeList* list) override;

protected:
  // [main thread] The page's resize goes to the host's frame through the attached view.
  bool EditorResizeFromDelegate(int widthPx, int heightPx) override;

private:
  // The plug-in parameter an ID names, or null (the bypass ID included).
  IParam* ParamForId(vst3::ParamID id);
  // [any thread] Whether the plug-in's own bypass parameter is on.
  bool PluginBypassOn() const;
  // [audio thread]
  void ApplyParameterChanges(vst3::IParameterChanges* changes);
  void ApplyParameterChange(vst3::ParamID id, vst3::ParamValue value, vst3::int32 sampleOffset);
  void ProcessAudio(vst3::ProcessData& data);
  // [audio thread] Brings the plug-in up to the bypassed output when a bypass ends.
  void HandOverFromBypass();
  // Channels of a bus this block really supplies (0 when absent, inactive or null).
  static int UsableChannels(const vst3::AudioBusBuffers* buses, vst3::int32 numBuses, int busChannels, bool busActive);
  // [set-up calls, never process] The connected channel counts from the bus
  // layout the host arranged and activated.
  void ConnectBusLayout();
  // [main thread]
  vst3::tresult ReadState(vst3::IBStream* stream);
  vst3::tresult WriteState(vst3::IBStream* stream);
  void ReleaseComponentHandler();
  // [any thread] The host's component handler, or null on the thread that is
  // inside the host's own setState: nothing calls the host back from there.
  vst3::IComponentHandler* HandlerOutsideHostState() const;

  // Marks the calling thread as inside the host's setState for its lifetime.
  class HostStateCall
  {
  public:
    explicit HostStateCall(std::atomic<std::thread::id>& thread)
      : mThread(thread), mPrevious(thread.exchange(std::this_thread::get_id()))
    {
    }
    ~HostStateCall() { mThread = mPrevious; }
    HostStateCall(const HostStateCall&) = delete;
    HostStateCall& operator=(const HostStateCall&) = delete;

  private:
    std::atomic<std::thread::id>& mThread;
    std::thread::id mPrevious;
  };

  std::atomic<vst3::uint32> mRefCount{1};
  std::atomic<vst3::IComponentHandler*> mComponentHandler{nullptr};
  // The thread inside the host's setState, if any.
  std::atomic<std::thread::id> mHostStateThread{};

  // Bus layout: channel counts follow setBusArrangements; the audio thread reads them.
  std::atomic<int> mBusChannels[2];
  std::atomic<bool> mBusActive[2] = {true, true};
  std::atomic<bool> mActive{false};
  std::atomic<bool> mProcessing{false};
  // Whether the last set-up said kOffline.
  std::atomic<bool> mOfflineSetUp{false};

  // The host-visible value of the host bypass parameter (normalised 0 or 1).
  std::atomic<double> mHostBypassValue{0.0};

  vst3::AudioScratch mScratch;
  // [audio thread] The processed output's share of what goes out: 1 while
  // processing, 0 while bypassed, in between during a crossfade.
  double mWetGain = 1.0;
  // [audio thread] Whether the last slice ran the plug-in.
  bool mChainRan = true;
  // [set by setupProcessing while inactive; read by the audio thread] Frames
  // of a crossfade (tqdsp::SwitchFadeFrames).
  int mBypassFadeFrames = 1;

  VST3EditorView* mEditorView = nullptr;

  mutable std::mutex mTrackNameMutex;
  std::string mTrackName;
};
} // namespace iplug

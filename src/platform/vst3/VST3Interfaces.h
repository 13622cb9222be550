/*
 * Declares the COM-style interfaces that pass between a VST3 host and this plug-in: the factory,
 * component, processor, controller and editor view the plug-in implements, and the streams,
 * messages, handlers, frame and run loop the host supplies. Each interface carries its identifier
 * in kIid, which a queryInterface compares byte for byte against the TUID it is asked for. A
 * pointer that queryInterface or createInstance hands out holds one reference that its receiver
 * later releases. Within the VST3 protocol the host calls initialize before any other method of a
 * plug-in base object and terminate last.
 */
#pragma once
// Our own declarations of the VST3 interfaces, plug-in side and host side.
//
// Each interface is an abstract class: on the Itanium C++ ABI that gives an
// object whose first word points at a table of function pointers, base slots
// first, then the interface's methods in declaration order — exactly the
// layout the hosts call through. Rules that keep it so:
//  - no virtual destructors (they would add hidden slots); destructors are
//    protected so nobody deletes through an interface;
//  - no overloads inside an interface (keeps the slot order obvious);
//  - references in the published signatures are plain pointers here.
// The slot of every method is checked in tests/vst3 against the ABI table.
#include "platform/vst3/VST3Types.h"

namespace vst3
{
class FUnknown
{
public:
  // On a match, stores the matching interface pointer in *obj and adds a reference; an unknown iid
  // yields kNoInterface.
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 addRef() = 0;
  // Returns the count after the change; the release that brings it to zero destroys the object, so
  // the caller must not touch it afterwards.
  virtual uint32 release() = 0;
  // MakeUid stores each word big-endian, so Matches can compare these sixteen bytes directly with
  // the iid a caller passes.
  static constexpr Uid kIid = MakeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

protected:
  ~FUnknown() = default;
};

// --- Module and factory ------------------------------------------------------

class IPluginBase : public FUnknown
{
public:
  // context is the host's object; the plug-in asks it through queryInterface for host interfaces
  // such as IHostApplication.
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
  static constexpr Uid kIid = MakeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

protected:
  ~IPluginBase() = default;
};

class IPluginFactory : public FUnknown
{
public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 countClasses() = 0;
  virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
  // cid and iid each point at sixteen identifier bytes, though typed as strings; the new object
  // comes back in *obj with one reference.
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
  static constexpr Uid kIid = MakeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

protected:
  ~IPluginFactory() = default;
};

class IPluginFactory2 : public IPluginFactory
{
public:
  // Adds one slot after the three IPluginFactory methods, so a host that knows only IPluginFactory
  // still finds its slots where it expects them.
  virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
  static constexpr Uid kIid = MakeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

protected:
  ~IPluginFactory2() = default;
};

// --- Streams and messages (host objects) -----------------------------------

class IBStream : public FUnknown
{
public:
  // Reads up to numBytes into buffer and reports the count actually read, which can be smaller
  // near the end of the stream.
  virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  // mode is one of SeekModes; the position reached comes back in result.
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;
  static constexpr Uid kIid = MakeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

protected:
  ~IBStream() = default;
};

class ISizeableStream : public FUnknown
{
public:
  virtual tresult getStreamSize(int64* size) = 0;
  virtual tresult setStreamSize(int64 size) = 0;
  static constexpr Uid kIid = MakeUid(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);

protected:
  ~ISizeableStream() = default;
};

class IAttributeList : public FUnknown
{
public:
  using AttrID = const char*;
  virtual tresult setInt(AttrID id, int64 value) = 0;
  virtual tresult getInt(AttrID id, int64* value) = 0;
  virtual tresult setFloat(AttrID id, double value) = 0;
  virtual tresult getFloat(AttrID id, double* value) = 0;
  virtual tresult setString(AttrID id, const char16* string) = 0;
  // sizeInBytes counts bytes, not characters: a String128 buffer is 256 bytes, room for 127
  // characters and the terminator.
  virtual tresult getString(AttrID id, char16* string, uint32 sizeInBytes) = 0;
  virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
  virtual tresult getBinary(AttrID id, const void** data, uint32* sizeInBytes) = 0;
  static constexpr Uid kIid = MakeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);

protected:
  ~IAttributeList() = default;
};

class IMessage : public FUnknown
{
public:
  virtual FIDString getMessageID() = 0;
  virtual void setMessageID(FIDString id) = 0;
  // Attributes travel with the message; the receiving side reads them back by the same AttrID
  // keys.
  virtual IAttributeList* getAttributes() = 0;
  static constexpr Uid kIid = MakeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);

protected:
  ~IMessage() = default;
};

class IConnectionPoint : public FUnknown
{
public:
  // Two points are joined in both directions before notify can pass messages between them.
  virtual tresult connect(IConnectionPoint* other) = 0;
  virtual tresult disconnect(IConnectionPoint* other) = 0;
  virtual tresult notify(IMessage* message) = 0;
  static constexpr Uid kIid = MakeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);

protected:
  ~IConnectionPoint() = default;
};

class IHostApplication : public FUnknown
{
public:
  // Fills a buffer of 128 UTF-16 units, terminator included.
  virtual tresult getName(char16* name) = 0; // String128
  virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;
  static constexpr Uid kIid = MakeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

protected:
  ~IHostApplication() = default;
};

class IComponentHandler : public FUnknown
{
public:
  // An edit gesture is beginEdit, any number of performEdit calls, then endEdit, all for the same
  // id; performEdit carries the normalized value, 0 to 1.
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  // flags combine RestartFlags bits, for example kParamValuesChanged | kLatencyChanged gives 4 | 8
  // = 12.
  virtual tresult restartComponent(int32 flags) = 0;
  static constexpr Uid kIid = MakeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

protected:
  ~IComponentHandler() = default;
};

// --- Processing --------------------------------------------------------------

class IParamValueQueue : public FUnknown
{
public:
  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  // sampleOffset is the sample within the current block where value applies; index runs from 0 to
  // getPointCount() - 1.
  virtual tresult getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
  virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;
  static constexpr Uid kIid = MakeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

protected:
  ~IParamValueQueue() = default;
};

class IParameterChanges : public FUnknown
{
public:
  virtual int32 getParameterCount() = 0;
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  // Returns the queue for *id and reports its position in *index.
  virtual IParamValueQueue* addParameterData(const ParamID* id, int32* index) = 0;
  static constexpr Uid kIid = MakeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

protected:
  ~IParameterChanges() = default;
};

class IEventList : public FUnknown
{
public:
  virtual int32 getEventCount() = 0;
  virtual tresult getEvent(int32 index, Event* e) = 0;
  virtual tresult addEvent(Event* e) = 0;
  static constexpr Uid kIid = MakeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);

protected:
  ~IEventList() = default;
};

class IComponent : public IPluginBase
{
public:
  // Writes the sixteen bytes of the controller's class identifier into classId; the host then
  // creates that controller through the factory.
  virtual tresult getControllerClassId(char* classId) = 0; // TUID out
  virtual tresult setIoMode(IoMode mode) = 0;
  // type takes a MediaTypes value and dir a BusDirections value; getBusInfo then accepts index 0
  // up to this count minus one.
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  static constexpr Uid kIid = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

protected:
  ~IComponent() = default;
};

class IAudioProcessor : public FUnknown
{
public:
  // Each array holds one bitmask per bus, for example speaker::kStereo, which is 3, for a stereo
  // bus; kResultFalse refuses the arrangement.
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                     int32 numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
  // symbolicSampleSize is kSample32 or kSample64; kResultTrue, which equals 0, means supported.
  virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup* setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  // Handles one block described by data: audio buffers, parameter changes, events and the
  // transport context.
  virtual tresult process(ProcessData* data) = 0;
  virtual uint32 getTailSamples() = 0;
  static constexpr Uid kIid = MakeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

protected:
  ~IAudioProcessor() = default;
};

// --- Controller --------------------------------------------------------------

class IPlugView;

class IEditController : public IPluginBase
{
public:
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;
  // string is a String128 output; valueNormalized lies between 0 and 1.
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string) = 0;
  virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // Hosts pass kEditorViewType for the main editor; a returned view holds one reference that the
  // host releases.
  virtual IPlugView* createView(FIDString name) = 0;
  static constexpr Uid kIid = MakeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

protected:
  ~IEditController() = default;
};

// --- Editor and the host's Linux run loop ------------------------------------

class IPlugFrame;

class IPlugView : public FUnknown
{
public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  // On Linux type is kPlatformTypeX11EmbedWindowID and parent carries the X11 window ID to embed
  // into, not a real pointer.
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  // The host passes the rectangle it gave its window; getSize answers with the view's current one.
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  // The frame is how the view asks the host for a new size, through resizeView.
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  // May change rect in place to the nearest allowed size, which the host then uses.
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
  static constexpr Uid kIid = MakeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);

protected:
  ~IPlugView() = default;
};

class IPlugFrame : public FUnknown
{
public:
  // The host resizes its window to newSize and then calls the view's onSize.
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
  static constexpr Uid kIid = MakeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);

protected:
  ~IPlugFrame() = default;
};

class IPlugViewContentScaleSupport : public FUnknown
{
public:
  // factor is the host's scaling, 1.0 for none and 2.0 for double size.
  virtual tresult setContentScaleFactor(float factor) = 0;
  static constexpr Uid kIid = MakeUid(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);

protected:
  ~IPlugViewContentScaleSupport() = default;
};

// The platform type a Linux host passes to isPlatformTypeSupported and attached.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

namespace Linux
{
class IEventHandler : public FUnknown
{
public:
  // Called on the host's run-loop thread when fd, registered through IRunLoop, has something to
  // read.
  virtual void onFDIsSet(int fd) = 0;
  static constexpr Uid kIid = MakeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);

protected:
  ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown
{
public:
  virtual void onTimer() = 0;
  static constexpr Uid kIid = MakeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

protected:
  ~ITimerHandler() = default;
};

class IRunLoop : public FUnknown
{
public:
  virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  // The host calls onTimer about every `milliseconds` on its loop thread until unregisterTimer.
  virtual tresult registerTimer(ITimerHandler* handler, uint64 milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
  static constexpr Uid kIid = MakeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);

protected:
  ~IRunLoop() = default;
};
} // namespace Linux

// The host tells the controller about the channel (track) it sits on.
class IInfoListener : public FUnknown
{
public:
  // list holds attributes such as kChannelNameKey, read through the IAttributeList getters.
  virtual tresult setChannelContextInfos(IAttributeList* list) = 0;
  static constexpr Uid kIid = MakeUid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0);

protected:
  ~IInfoListener() = default;
};

// Attribute keys of the channel context the host sends through IInfoListener.
inline constexpr const char* kChannelNameKey = "channel name";
// The name's length as an integer, read with getInt before getString fetches the name itself.
inline constexpr const char* kChannelNameLengthKey = "channel name length";
} // namespace vst3

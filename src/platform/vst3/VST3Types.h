/*
 * Defines the scalar names, result codes, interface identifiers, enumerated constants and plain
 * records that the interface declarations and their implementations exchange with a host. Records
 * keep natural alignment, so the compiler inserts the same padding the host's side expects.
 * Identifiers are built at compile time by MakeUid and compared byte for byte by Uid::Matches,
 * which every queryInterface relies on.
 */
#pragma once
// Our own declarations of the VST3 binary interface on Linux x86_64: the basic
// types, result codes, identifiers, constants and the plain records that cross
// the boundary. Written from the ABI facts we collected, not from any SDK.
//
// Linux x86_64 facts this file relies on: no calling-convention macro (System V),
// small-integer result codes, identifiers laid out as four big-endian words, and
// natural alignment for every record (the static_asserts pin the layouts).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3
{
using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;

using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using String128 = char16[128];
using TUID = char[16];
using FIDString = const char*;
using ParamID = uint32;
using ParamValue = double;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using TSamples = int64;
using TQuarterNotes = double;

// Result codes as Linux and macOS use them (Windows uses COM values instead).
enum : tresult
{
  kNoInterface = -1,
  kResultOk = 0,
  // Equal to kResultOk, so a yes answer and plain success are both 0 while kResultFalse, 1, is the
  // no answer; a test for success compares against kResultOk rather than reading the value as a
  // boolean.
  kResultTrue = 0,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};

// A 16-byte identifier built from four 32-bit words. Off Windows each word is
// stored big-endian, in order, so the bytes read like the words written in hex.
struct Uid
{
  char bytes[16];

  // A null tuid never matches; otherwise exactly sixteen bytes are compared, so tuid must point at
  // that many.
  bool Matches(const char* tuid) const { return tuid && std::memcmp(bytes, tuid, 16) == 0; }
  void CopyTo(char* tuid) const { std::memcpy(tuid, bytes, 16); }
};

// Example: MakeUid(0x01020304, 0, 0, 0) gives the bytes 01 02 03 04 followed by twelve zeros;
// shifts of 24, 16, 8 and 0 take each word's bytes from highest to lowest.
constexpr Uid MakeUid(uint32 w1, uint32 w2, uint32 w3, uint32 w4)
{
  Uid uid{};
  const uint32 words[4] = {w1, w2, w3, w4};
  for (int w = 0; w < 4; ++w)
  {
    for (int b = 0; b < 4; ++b)
      uid.bytes[w * 4 + b] = static_cast<char>(static_cast<uint8>(words[w] >> (24 - 8 * b)));
  }
  return uid;
}

enum MediaTypes : int32
{
  kAudio = 0,
  kEvent = 1,
};

enum BusDirections : int32
{
  kInput = 0,
  kOutput = 1,
};

enum BusTypes : int32
{
  kMain = 0,
  kAux = 1,
};

enum IoModes : int32
{
  kSimple = 0,
  kAdvanced = 1,
  kOfflineProcessing = 2,
};

enum SymbolicSampleSizes : int32
{
  kSample32 = 0,
  kSample64 = 1,
};

enum ProcessModes : int32
{
  kRealtime = 0,
  kPrefetch = 1,
  kOffline = 2,
};

enum SeekModes : int32
{
  kIBSeekSet = 0,
  kIBSeekCur = 1,
  kIBSeekEnd = 2,
};

enum FactoryFlags : int32
{
  kFactoryNoFlags = 0,
  kClassesDiscardable = 1 << 0,
  kComponentNonDiscardable = 1 << 3,
  kUnicode = 1 << 4,
};

enum ComponentFlags : uint32
{
  kDistributable = 1 << 0,
  kSimpleModeSupported = 1 << 1,
};

// The largest int32, used as a class's cardinality when any number of instances may exist.
constexpr int32 kManyInstances = 0x7FFFFFFF;

enum BusFlags : uint32
{
  kDefaultActive = 1 << 0,
  kIsControlVoltage = 1 << 1,
};

enum ParameterFlags : int32
{
  kNoFlags = 0,
  kCanAutomate = 1 << 0,
  kIsReadOnly = 1 << 1,
  kIsWrapAround = 1 << 2,
  kIsList = 1 << 3,
  kIsHidden = 1 << 4,
  kIsProgramChange = 1 << 15,
  kIsBypass = 1 << 16,
};

enum RestartFlags : int32
{
  kReloadComponent = 1 << 0,
  kIoChanged = 1 << 1,
  kParamValuesChanged = 1 << 2,
  kLatencyChanged = 1 << 3,
  kParamTitlesChanged = 1 << 4,
};

namespace speaker
{
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kSpeakerL = uint64{1} << 0;
constexpr SpeakerArrangement kSpeakerR = uint64{1} << 1;
// Bit 19 is 0x80000; kStereo, bits 0 and 1, equals 3.
constexpr SpeakerArrangement kSpeakerM = uint64{1} << 19;
constexpr SpeakerArrangement kMono = kSpeakerM;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
} // namespace speaker

// The all-ones value, 4294967295, marks no parameter.
constexpr ParamID kNoParamId = 0xFFFFFFFF;
constexpr UnitID kRootUnitId = 0;
constexpr uint32 kNoTail = 0;

inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kEditorViewType = "editor";

// ---------------------------------------------------------------------------
// Records. Natural alignment everywhere; the asserts hold the measured layouts.

struct PFactoryInfo
{
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  // Follows 64 + 256 + 128 = 448 bytes of text, already 4-aligned, so there is no padding and the
  // record is 452 bytes.
  int32 flags;
};

struct PClassInfo
{
  // cardinality sits at 16, category from 20 to 52 and name from 52 to 116.
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};

struct PClassInfo2
{
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

struct BusInfo
{
  // Three int32 and 256 bytes of name put busType at 268 and flags at 272.
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo
{
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

struct ParameterInfo
{
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  // Before it sit 4 + 3 * 256 + 4 = 776 bytes, a multiple of 8, so the double needs no padding and
  // the record ends at 792.
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

struct ProcessSetup
{
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  // Three int32 fill 12 bytes, so four bytes of padding put this double at 16 and the record at
  // 24.
  SampleRate sampleRate;
};

struct AudioBusBuffers
{
  int32 numChannels;
  // One bit per channel, channel 0 in bit 0; padding after numChannels puts it at offset 8.
  uint64 silenceFlags;
  // A single pointer slot, read as 32- or 64-bit channels according to the block's
  // symbolicSampleSize.
  union
  {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct Chord
{
  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};

struct FrameRate
{
  uint32 framesPerSecond;
  uint32 flags;
};

struct ProcessContext
{
  uint32 state;
  SampleRate sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  // Four bytes at 88, followed by smpteOffsetSubframes at 92, so frameRate lands at 96.
  Chord chord;
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};

// We neither read nor write note events; the record is only sized so that a
// host-side event list can be declared.
struct Event
{
  int32 busIndex;
  int32 sampleOffset;
  TQuarterNotes ppqPosition;
  uint16 flags;
  uint16 type;
  // alignas keeps the payload at offset 24 and the record at 48 bytes.
  alignas(8) uint8 payload[24];
};

class IParameterChanges;
class IEventList;

struct ProcessData
{
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  // Five int32 take 20 bytes, so padding puts this first pointer at 24.
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

struct ViewRect
{
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
};

static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, shortTitle) == 260 &&
              offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
              offsetof(ParameterInfo, defaultNormalizedValue) == 776 && offsetof(ParameterInfo, unitId) == 784 &&
              offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
              offsetof(ProcessData, inputParameterChanges) == 40 && offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ProcessContext) == 112 && offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, frameRate) == 96 && offsetof(ProcessContext, samplesToNextClock) == 104);
static_assert(sizeof(Event) == 48);
static_assert(sizeof(ViewRect) == 16);
static_assert(sizeof(char16) == 2 && sizeof(String128) == 256 && sizeof(TBool) == 1);
} // namespace vst3

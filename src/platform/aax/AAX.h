#pragma once
// The AAX library's vocabulary as the AAX edition uses it: result codes, IDs,
// stem formats, the properties a component carries and the host's assertion
// service. Written for this program; values the AAX edition does not pass or
// rely on are this layer's own choice.
#include <cstdint>
#include <string>
#include <vector>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;
using AAX_CPropertyValue = int32_t;
using AAX_CFieldIndex = int32_t;
using AAX_CProcPtrID = int32_t;
using AAX_EStemFormat = int32_t;

inline constexpr AAX_Result AAX_SUCCESS = 0;
inline constexpr AAX_Result AAX_ERROR_NULL_OBJECT = -20004;
// This layer's values for the chunk errors.
inline constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_INDEX = -20005;
inline constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_ID = -20006;
inline constexpr AAX_Result AAX_ERROR_INCORRECT_CHUNK_SIZE = -20007;
inline constexpr AAX_Result AAX_ERROR_INVALID_ARGUMENT = -20008;

// Stem formats: channel count in the low 16 bits, format index in the high 16.
inline constexpr AAX_EStemFormat AAX_eStemFormat_Mono = 0x00000001;
inline constexpr AAX_EStemFormat AAX_eStemFormat_Stereo = 0x00010002;
inline constexpr AAX_EStemFormat AAX_eStemFormat_None = static_cast<AAX_EStemFormat>(0xff9c0000u);

// Channels of a stem format (its low 16 bits); 0 for none.
inline constexpr int AAX_STEM_FORMAT_CHANNEL_COUNT(AAX_EStemFormat format)
{
  return format == AAX_eStemFormat_None ? 0 : static_cast<int>(static_cast<uint32_t>(format) & 0xffffu);
}

// The four characters of a type ID, as written in the descriptions ("sKyA").
inline constexpr AAX_CTypeID AAX_TypeID(const char (&code)[5])
{
  return (static_cast<AAX_CTypeID>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<AAX_CTypeID>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<AAX_CTypeID>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<AAX_CTypeID>(static_cast<uint8_t>(code[3]));
}

// Component properties.
enum AAX_EProperty : int32_t
{
  AAX_eProperty_ManufacturerID = 1,
  AAX_eProperty_ProductID,
  AAX_eProperty_PlugInID_Native,
  AAX_eProperty_PlugInID_AudioSuite,
  AAX_eProperty_InputStemFormat,
  AAX_eProperty_OutputStemFormat,
  AAX_eProperty_CanBypass,
  AAX_eProperty_LatencyContribution,
  AAX_eProperty_HybridInputStemFormat,
  AAX_eProperty_HybridOutputStemFormat,
  AAX_eProperty_SupportsSideChainInput,
  AAX_eProperty_UsesTransport
};

enum AAX_EMIDINodeType : int32_t
{
  AAX_eMIDINodeType_LocalInput = 0,
  AAX_eMIDINodeType_LocalOutput,
  AAX_eMIDINodeType_Global,
  AAX_eMIDINodeType_Transport
};

// The host's assertion service: reports go to the host's log; nothing stops.
class AAX_CHostServices
{
public:
  struct Report
  {
    std::string file;
    int32_t line = 0;
    std::string text;
  };
  // [any thread]
  static void Assert(const char* file, int32_t line, const char* text);
  // What was reported so far, and a fresh start. [test thread]
  static std::vector<Report> Reports();
  static void ClearReports();
};

// Reports the condition's text to the host when it does not hold.
#define AAX_ASSERT(condition)                                                                                          \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!(condition))                                                                                                  \
      AAX_CHostServices::Assert(__FILE__, __LINE__, #condition);                                                       \
  } while (false)

#pragma once
// Text across the VST3 boundary: hosts speak UTF-16 (String128 and friends),
// our framework speaks UTF-8. Invalid sequences become U+FFFD, never a crash.
#include <string>
#include <string_view>

#include "platform/vst3/VST3Types.h"

namespace vst3
{
// Writes `text` into a UTF-16 buffer of `capacity` units, always terminated;
// a character that does not fit whole is dropped with everything after it. [any thread]
void CopyUtf8ToUtf16(std::string_view text, char16* out, int capacity);

// Reads a UTF-16 text up to its terminator or `maxUnits` units. Allocates. [main thread]
std::string Utf16ToUtf8(const char16* text, int maxUnits);

// Copies into a fixed 8-bit field, always terminated. [any thread]
void CopyAscii(std::string_view text, char8* out, int capacity);
} // namespace vst3

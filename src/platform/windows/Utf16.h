#pragma once
// UTF-8 and UTF-16 conversions for texts crossing into and out of the Windows
// web view. Malformed input (a lone surrogate, a bad UTF-8 sequence) becomes
// U+FFFD, so a conversion never fails and never reads past its input.
#include <string>
#include <string_view>

#include "platform/plugin/IPlugUTF8.h"
#include "platform/windows/WindowsApi.h"

namespace iplug
{
// A zero-terminated UTF-16 text, or the empty text for null. [any thread]
std::string UTF16AsUTF8(LPCWSTR utf16);
} // namespace iplug

/*
 * Forwards to the string_view overload; a null pointer gives the empty string.
 */
#include "platform/windows/Utf16.h"

namespace iplug
{
std::string UTF16AsUTF8(LPCWSTR utf16) { return utf16 ? UTF16AsUTF8(std::u16string_view(utf16)) : std::string(); }
} // namespace iplug

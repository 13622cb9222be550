/*
 * Converts between UTF-8 and the UTF-16 buffers of the VST3 interface and fills fixed 8-bit
 * fields; each writer truncates and terminates whenever it gets a buffer of at least one unit.
 */
#include "platform/vst3/VST3Strings.h"

#include <algorithm>

#include "platform/plugin/IPlugUTF8.h"

namespace vst3
{
void CopyUtf8ToUtf16(std::string_view text, char16* out, int capacity)
{
  if (!out || capacity < 1)
    return;
  int n = 0;
  size_t i = 0;
  bool wellFormed = true;
  while (i < text.size())
  {
    char16_t units[2];
    const int count = iplug::EncodeUTF16(iplug::NextUTF8(text, i, wellFormed), units);
    // With capacity 4, "a" and "é" take two units; a following two-unit surrogate pair would need
    // five with the terminator, so it is dropped.
    if (n + count > capacity - 1)
      break;
    for (int k = 0; k < count; ++k)
      out[n++] = units[k];
  }
  out[n] = 0;
}

std::string Utf16ToUtf8(const char16* text, int maxUnits)
{
  if (!text)
    return {};
  int length = 0;
  while (length < maxUnits && text[length] != 0)
    ++length;
  return iplug::UTF16AsUTF8(std::u16string_view(text, static_cast<size_t>(length)));
}

void CopyAscii(std::string_view text, char8* out, int capacity)
{
  if (!out || capacity < 1)
    return;
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}
} // namespace vst3

#include "platform/windows/Utf16.h"

#include <cstdint>

namespace iplug
{
namespace
{
constexpr char32_t kReplacement = 0xFFFD;

void AppendUTF8(std::string& out, char32_t cp)
{
  if (cp < 0x80)
    out += static_cast<char>(cp);
  else if (cp < 0x800)
  {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  else if (cp < 0x10000)
  {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  else
  {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUTF16(std::u16string& out, char32_t cp)
{
  if (cp < 0x10000)
    out += static_cast<char16_t>(cp);
  else
  {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// The code point starting at `i`, advancing `i`; U+FFFD for a malformed sequence.
char32_t NextUTF8(std::string_view s, size_t& i)
{
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i++);
  if (lead < 0x80)
    return lead;
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0)
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  else if ((lead & 0xF0) == 0xE0)
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  else if ((lead & 0xF8) == 0xF0)
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  else
    return kReplacement;
  for (int k = 0; k < extra; ++k)
  {
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80)
      return kReplacement;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return kReplacement;
  return cp;
}
} // namespace

std::u16string UTF8AsUTF16(std::string_view utf8)
{
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();)
    AppendUTF16(out, NextUTF8(utf8, i));
  return out;
}

std::string UTF16AsUTF8(std::u16string_view utf16)
{
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i)
  {
    const char16_t unit = utf16[i];
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    else if (unit >= 0xD800 && unit <= 0xDFFF)
      cp = kReplacement;
    AppendUTF8(out, cp);
  }
  return out;
}

std::string UTF16AsUTF8(LPCWSTR utf16) { return utf16 ? UTF16AsUTF8(std::u16string_view(utf16)) : std::string(); }
} // namespace iplug

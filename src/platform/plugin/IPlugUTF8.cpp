/*
 * Converts between UTF-8, UTF-16 and code points, with NextUTF8 decoding one sequence at a time
 * for IsValidUTF8 and UTF8AsUTF16. Malformed input becomes kReplacementChar, so conversions always
 * finish, and only IsValidUTF8 reports errors.
 */
#include "platform/plugin/IPlugUTF8.h"

#include <cstdint>

namespace iplug
{
// i must be below text.size(). It advances past the lead byte and every continuation byte
// consumed. On a bad continuation byte it stops before that byte, so a truncated sequence costs
// one replacement and the next character still decodes.
char32_t NextUTF8(std::string_view text, size_t& i, bool& wellFormed)
{
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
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
  {
    wellFormed = false;
    return kReplacementChar;
  }
  for (int k = 0; k < extra; ++k)
  {
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80)
    {
      wellFormed = false;
      return kReplacementChar;
    }
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  // Rejects overlong forms, values past the Unicode range, and surrogates. For example, C0 80
  // decodes to 0, which is below the minimum of 0x80, so it is replaced.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
  {
    wellFormed = false;
    return kReplacementChar;
  }
  return cp;
}

bool IsValidUTF8(std::string_view text)
{
  bool wellFormed = true;
  for (size_t i = 0; i < text.size() && wellFormed;)
    NextUTF8(text, i, wellFormed);
  return wellFormed;
}

// Expects a code point such as NextUTF8 returns; the value itself is not range-checked here.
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

int EncodeUTF16(char32_t cp, char16_t units[2])
{
  if (cp < 0x10000)
  {
    units[0] = static_cast<char16_t>(cp);
    return 1;
  }
  // For U+1F600, subtracting 0x10000 leaves 0xF600, which gives the units 0xD83D and 0xDE00.
  cp -= 0x10000;
  units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

std::u16string UTF8AsUTF16(std::string_view utf8)
{
  std::u16string out;
  out.reserve(utf8.size());
  bool wellFormed = true;
  for (size_t i = 0; i < utf8.size();)
  {
    char16_t units[2];
    out.append(units, static_cast<size_t>(EncodeUTF16(NextUTF8(utf8, i, wellFormed), units)));
  }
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
    // A high surrogate directly followed by a low one combines into one code point. A lone
    // surrogate of either kind becomes kReplacementChar.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    else if (unit >= 0xD800 && unit <= 0xDFFF)
      cp = kReplacementChar;
    AppendUTF8(out, cp);
  }
  return out;
}
} // namespace iplug

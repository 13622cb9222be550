#include "platform/vst3/VST3Strings.h"

#include <algorithm>

namespace vst3
{
namespace
{
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character starting at text[i]; advances i.
char32_t DecodeUtf8(std::string_view text, size_t& i)
{
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int extra = 0;
  char32_t cp = 0;
  if (lead < 0x80)
  {
    ++i;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0)
  {
    extra = 1;
    cp = lead & 0x1F;
  }
  else if ((lead & 0xF0) == 0xE0)
  {
    extra = 2;
    cp = lead & 0x0F;
  }
  else if ((lead & 0xF8) == 0xF0)
  {
    extra = 3;
    cp = lead & 0x07;
  }
  else
  {
    ++i;
    return kReplacement;
  }
  if (i + static_cast<size_t>(extra) >= text.size())
  {
    i = text.size();
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k)
  {
    const unsigned char c = byte(i + static_cast<size_t>(k));
    if ((c & 0xC0) != 0x80)
    {
      i += static_cast<size_t>(k);
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(extra) + 1;
  static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return kReplacement;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp)
{
  if (cp < 0x80)
  {
    out += static_cast<char>(cp);
  }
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
} // namespace

void CopyUtf8ToUtf16(std::string_view text, char16* out, int capacity)
{
  if (!out || capacity < 1)
    return;
  int n = 0;
  size_t i = 0;
  while (i < text.size())
  {
    const char32_t cp = DecodeUtf8(text, i);
    const int units = cp >= 0x10000 ? 2 : 1;
    if (n + units > capacity - 1)
      break;
    if (units == 2)
    {
      const char32_t v = cp - 0x10000;
      out[n++] = static_cast<char16>(0xD800 + (v >> 10));
      out[n++] = static_cast<char16>(0xDC00 + (v & 0x3FF));
    }
    else
    {
      out[n++] = static_cast<char16>(cp);
    }
  }
  out[n] = 0;
}

std::string Utf16ToUtf8(const char16* text, int maxUnits)
{
  std::string out;
  if (!text)
    return out;
  for (int i = 0; i < maxUnits && text[i] != 0; ++i)
  {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF)
    {
      const char32_t low = (i + 1 < maxUnits) ? text[i + 1] : 0;
      if (low >= 0xDC00 && low <= 0xDFFF)
      {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
      else
      {
        cp = kReplacement;
      }
    }
    else if (cp >= 0xDC00 && cp <= 0xDFFF)
    {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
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

/*
 * Decodes the embedded page into a zero-terminated buffer and reads decimal integers, either
 * saturating or strict. Both integer readers share one scanner that reports how many digits it saw
 * and whether the value left the int range. The file also gives the build date and a floor for
 * loudness readings.
 */
#include "ui/PageText.h"

#include <climits>
#include <cstdint>

#include "platform/webview/Base64.h"

std::vector<char> DecodeEmbeddedPage(std::string_view base64, size_t byteCount)
{
  // One byte beyond byteCount stays zero, so the buffer ends as a C string however much the
  // decoder writes.
  std::vector<char> buffer(byteCount + 1, '\0');
  iplug::Base64DecodeInto(base64, reinterpret_cast<uint8_t*>(buffer.data()), byteCount);
  return buffer;
}

namespace
{
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads sign and digits; `digits` counts them, `overflow` tells that the value left the int range.
int64_t ReadDigits(const char* text, int& digits, bool& overflow)
{
  digits = 0;
  overflow = false;
  if (!text)
    return 0;
  while (IsCSpace(*text))
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-')
    negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits)
  {
    // Once overflow is set, the loop still consumes digits so the count stays right, but it stops
    // accumulating so the int64 cannot itself overflow.
    if (!overflow)
    {
      value = value * 10 + (*text - '0');
      if (value > int64_t{INT_MAX} + 1)
        overflow = true;
    }
  }
  if (overflow)
    return negative ? INT_MIN : INT_MAX;
  value = negative ? -value : value;
  // Catches what the loop's bound lets through: "2147483648" reaches INT_MAX + 1, stays positive
  // and saturates to INT_MAX, while "-2147483648" negates to INT_MIN and is returned as is.
  if (value > INT_MAX || value < INT_MIN)
  {
    overflow = true;
    return value > 0 ? INT_MAX : INT_MIN;
  }
  return value;
}
} // namespace

int ReadDecimalInt(const char* text)
{
  int digits = 0;
  bool overflow = false;
  return static_cast<int>(ReadDigits(text, digits, overflow));
}

std::optional<int> ReadDecimalIntChecked(const char* text)
{
  int digits = 0;
  bool overflow = false;
  const int64_t value = ReadDigits(text, digits, overflow);
  if (digits == 0 || overflow)
    return std::nullopt;
  return static_cast<int>(value);
}

const char* BuildDateText() { return __DATE__; }

double FlooredLoudnessLufs(double lufs)
{
  constexpr double kFloorLufs = -120.0;
  // Written so that a NaN, which compares false, also takes the floor.
  return lufs >= kFloorLufs ? lufs : kFloorLufs;
}

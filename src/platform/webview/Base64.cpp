/*
 * Converts bytes to standard base64 text and back, using one 64-character alphabet and a reverse
 * lookup table built from it at compile time. Encoding pads its output, and decoding stops at the
 * first character the table rejects.
 */
#include "platform/webview/Base64.h"

#include <array>

namespace iplug
{
namespace
{
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable()
{
  std::array<int8_t, 256> table{};
  for (auto& v : table)
    v = -1;
  // Characters outside the alphabet keep -1, which is how the decoder recognises the end of its
  // input, padding included.
  for (int i = 0; i < 64; ++i)
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();
} // namespace

std::string Base64Encode(const void* data, size_t size)
{
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3)
  {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  // One leftover byte, for example "M", gives two characters and "=="; two leftover bytes give
  // three characters and "=".
  if (const size_t rest = size - i; rest > 0)
  {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0u);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

size_t Base64DecodeInto(std::string_view text, uint8_t* out, size_t capacity)
{
  size_t written = 0;
  uint32_t accumulator = 0;
  int pendingBits = 0;
  for (const char c : text)
  {
    if (written >= capacity)
      break;
    const int8_t value = kDecode[static_cast<uint8_t>(c)];
    if (value < 0)
      break;
    // After adding six, pending bits never exceed 12 before a byte is taken, so keeping only the
    // low 24 bits loses nothing.
    accumulator = ((accumulator << 6) | static_cast<uint32_t>(value)) & 0xFFFFFFu;
    pendingBits += 6;
    if (pendingBits >= 8)
    {
      pendingBits -= 8;
      out[written++] = static_cast<uint8_t>(accumulator >> pendingBits);
    }
  }
  return written;
}
} // namespace iplug

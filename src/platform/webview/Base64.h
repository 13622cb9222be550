#pragma once
// Standard base64 (alphabet A-Z, a-z, 0-9, "+", "/"; "=" padding): the encoding
// of every payload between the plug-in and its page, and of the embedded page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace iplug
{
// 4 * ceil(size / 3) characters. [any thread]
std::string Base64Encode(const void* data, size_t size);

// Decodes `text` from its first character into `out`, which holds `capacity`
// bytes: each character of the alphabet adds six bits, and every eight bits
// pending become the next byte. Stops at the first character outside the
// alphabet ("=" and a zero included) or when `out` is full. Bytes of `out` not
// written keep what they held; returns how many were written. [any thread]
size_t Base64DecodeInto(std::string_view text, uint8_t* out, size_t capacity);
} // namespace iplug

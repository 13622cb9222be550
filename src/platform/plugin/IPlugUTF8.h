#pragma once
// UTF-8 and UTF-16 text helpers of the framework layer. Malformed input (a bad
// UTF-8 sequence, a lone surrogate) reads as U+FFFD, so a conversion never fails
// and never reads past its input.
#include <string>
#include <string_view>

namespace iplug
{
inline constexpr char32_t kReplacementChar = 0xFFFD;

// The code point starting at text[i], advancing i past what it consumed (at least
// one byte); U+FFFD, with `wellFormed` cleared, for a malformed sequence. [any thread]
char32_t NextUTF8(std::string_view text, size_t& i, bool& wellFormed);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF;
// texts that reach the page's JSON must be. [any thread]
bool IsValidUTF8(std::string_view text);
void AppendUTF8(std::string& out, char32_t codePoint);
// The UTF-16 units of a code point: 1 or 2, written to units[0..].
int EncodeUTF16(char32_t codePoint, char16_t units[2]);

// Whole-text conversions; they allocate. [any thread but the audio thread]
std::u16string UTF8AsUTF16(std::string_view utf8);
std::string UTF16AsUTF8(std::u16string_view utf16);
} // namespace iplug

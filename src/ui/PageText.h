#pragma once
// Small readers and writers of the page's texts that the editor hooks share and
// the tests check on their own.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The embedded page decoded as LoadEmbeddedPage hands it on: a zero-filled buffer
// of byteCount + 1 bytes, filled from the first base64 character until a
// character outside the alphabet ("=" or the end included) or until byteCount
// bytes are written. The last byte is always zero. [any thread]
std::vector<char> DecodeEmbeddedPage(std::string_view base64, size_t byteCount);

// A decimal integer read as the C library's text-to-integer conversion reads it:
// leading white space (of the "C" locale) skipped, an optional sign, digits up to
// the first other character; no digits read as 0. A number that does not fit in
// an int saturates at the nearest limit instead of being undefined. [any thread]
int ReadDecimalInt(const char* text);

// The same reading, strict: nothing when the text holds no digit after the white
// space and sign, or when the number does not fit in an int. [any thread]
std::optional<int> ReadDecimalIntChecked(const char* text);

// The build date as "Mmm dd yyyy", the day blank-filled: "Aug  3 2026". [any thread]
const char* BuildDateText();

// A loudness reading as the page is sent it: never below -120 LUFS, and -120
// for a reading that is not a number. [any thread]
double FlooredLoudnessLufs(double lufs);

#pragma once
// A number as a person types it on a command line: the whole text, finite,
// in the C locale's form; a leading plus sign is taken ("+5" means 5), which
// std::from_chars alone refuses.
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

inline std::optional<double> ParseCommandLineNumber(std::string_view text)
{
  std::string_view digits = text;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+')
    digits.remove_prefix(1);
  double value = 0.0;
  const char* end = digits.data() + digits.size();
  const auto r = std::from_chars(digits.data(), end, value);
  if (text.empty() || r.ec != std::errc{} || r.ptr != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

#include "state/settings/Preferences.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <locale.h>
#include <nlohmann/json.hpp>

#include "platform/plugin/IPlugPaths.h"

using nlohmann::json;

namespace
{
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The leading base-10 integer of a text, as the standard text-to-int conversion
// reads it: white space, an optional sign, digits; the rest is ignored.
std::optional<int32_t> LeadingInt(const std::string& text)
{
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsCSpace(*p))
    ++p;
  if (p < end && *p == '+')
  {
    ++p;
    if (p == end || *p < '0' || *p > '9')
      return std::nullopt; // "+-5" is not a number
  }
  int32_t value = 0;
  const auto result = std::from_chars(p, end, value, 10);
  if (result.ec != std::errc())
    return std::nullopt; // no digits, or out of range
  return value;
}

// The leading floating-point number of a text as the standard conversion reads
// it (decimal, hexadecimal, inf and nan forms), but always in the "C" locale so a
// comma-decimal host cannot change the result.
std::optional<double> LeadingDouble(const std::string& text)
{
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!cLocale)
    return std::nullopt;
  char* stop = nullptr;
  errno = 0;
  const double value = strtod_l(text.c_str(), &stop, cLocale);
  if (stop == text.c_str() || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<int32_t> NumberToInt32(const json& value)
{
  switch (value.type())
  {
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
    {
      const int64_t v = value.get<int64_t>();
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
      return static_cast<int32_t>(v);
    }
    case json::value_t::number_unsigned:
    {
      const uint64_t v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
      return static_cast<int32_t>(v);
    }
    case json::value_t::number_float:
    {
      const double v = std::trunc(value.get<double>());
      // Checked before the cast, which would be undefined outside the range.
      if (!(v >= -2147483648.0 && v <= 2147483647.0))
        return std::nullopt;
      return static_cast<int32_t>(v);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> NumberToDouble(const json& value)
{
  if (value.is_boolean())
    return value.get<bool>() ? 1.0 : 0.0;
  const double v = value.get<double>();
  if (!std::isfinite(v))
    return std::nullopt;
  return v;
}

bool IsReadableType(const json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }
} // namespace

Preferences ParsePreferences(std::string_view text)
{
  Preferences prefs;
  json doc;
  try
  {
    doc = json::parse(text.begin(), text.end());
  }
  catch (const json::exception&)
  {
    return prefs;
  }
  if (!doc.is_object())
    return prefs;

  const Preferences defaults;
  auto readInt = [&](const char* key, int32_t& field, int32_t fallback) {
    const auto it = doc.find(key);
    if (it == doc.end())
      return true;
    if (!IsReadableType(*it))
      return false;
    const auto v = it->is_string() ? LeadingInt(it->get<std::string>()) : NumberToInt32(*it);
    field = v.value_or(fallback);
    return true;
  };
  auto readDouble = [&](const char* key, double& field, double fallback) {
    const auto it = doc.find(key);
    if (it == doc.end())
      return true;
    if (!IsReadableType(*it))
      return false;
    const auto v = it->is_string() ? LeadingDouble(it->get<std::string>()) : NumberToDouble(*it);
    field = v.value_or(fallback);
    return true;
  };

  // A value of a type that cannot be a number stops the reading and resets the theme.
  if (!readInt("dark", prefs.dark, defaults.dark) || !readDouble("tilt", prefs.tilt, defaults.tilt) ||
      !readInt("dbRange", prefs.dbRange, defaults.dbRange))
    prefs.dark = 0;
  return prefs;
}

std::string PreferencesText(const Preferences& prefs)
{
  json doc = json::object();
  doc["dark"] = prefs.dark;
  doc["tilt"] = std::isfinite(prefs.tilt) ? prefs.tilt : Preferences{}.tilt;
  doc["dbRange"] = prefs.dbRange;
  return doc.dump();
}

Preferences ReadPreferencesFile(const std::string& folder)
{
  if (folder.empty())
    return {};
  std::string text;
  if (!iplug::ReadWholeFile(folder + "/" + kPreferencesFileName, text, kMaxPreferencesBytes))
    return {};
  return ParsePreferences(text);
}

bool WritePreferencesFile(const std::string& folder, const Preferences& prefs)
{
  if (folder.empty())
    return false;
  const std::string text = PreferencesText(prefs);
  return iplug::WriteFileAtomically(folder + "/" + kPreferencesFileName, text.data(), text.size());
}

/*
 * Sets up parameters and converts between real, normalised and display values. Constrain is the
 * shared gate: NaN takes the default, stepped values snap, and everything is clamped to the range.
 * Both normalised conversions pass through it, as do parsed numbers. Display text is either a
 * bool's display texts or a fixed-decimal number whose precision comes from the step.
 */
#include "platform/plugin/IParam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace iplug
{
namespace
{
// Finds the fewest decimals that show the step exactly, for example 0.25 gives 2 (0.25 and 2.5 are
// not whole, 25 is) and 0.001 gives 3; a step like 1/3 never lands on a whole number and gets 6.
int DecimalsForStep(double step)
{
  for (int decimals = 0; decimals < 6; ++decimals)
  {
    const double scaled = step * std::pow(10.0, decimals);
    if (std::fabs(scaled - std::round(scaled)) < 1e-6)
      return decimals;
  }
  return 6;
}
} // namespace

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText)
{
  mName = name;
  mLabel = label;
  mGroup = group;
  mType = kTypeBool;
  mUnit = kUnitCustom;
  // The stepped flag is forced on, so a stored bool value is always snapped to 0 or 1.
  mFlags = flags | kFlagStepped;
  mMin = 0.0;
  mMax = 1.0;
  mStep = 1.0;
  mDefault = defaultValue ? 1.0 : 0.0;
  mDisplayPrecision = 0;
  mDisplayTexts = {offText, onText};
  Set(mDefault);
}

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, int flags, const char* group, const ShapeLinear&, EParamUnit unit)
{
  mName = name;
  mLabel = label;
  mGroup = group;
  mType = kTypeDouble;
  mUnit = unit;
  mFlags = flags;
  // A reversed range is swapped, so min <= max holds from here on.
  mMin = std::min(minVal, maxVal);
  mMax = std::max(minVal, maxVal);
  // A step of zero or below falls back to 0.001, which shows with 3 decimals.
  mStep = step > 0.0 ? step : 0.001;
  mDefault = defaultVal;
  mDisplayPrecision = DecimalsForStep(mStep);
  mDisplayTexts.clear();
  Set(mDefault);
}

double IParam::Constrain(double v) const
{
  if (std::isnan(v))
    return mDefault;
  if (GetStepped())
    v = std::round(v / mStep) * mStep; // std::round takes halves away from zero
  return std::clamp(v, mMin, mMax);
}

double IParam::ToNormalized(double nonNormalizedValue) const
{
  // Only an empty range (min equal to max) gets here; this avoids dividing by zero.
  if (mMax <= mMin)
    return 0.0;
  return std::clamp((Constrain(nonNormalizedValue) - mMin) / (mMax - mMin), 0.0, 1.0);
}

double IParam::FromNormalized(double normalizedValue) const
{
  if (std::isnan(normalizedValue))
    return mDefault;
  normalizedValue = std::clamp(normalizedValue, 0.0, 1.0);
  return Constrain(mMin + normalizedValue * (mMax - mMin));
}

const char* IParam::GetDisplayText(int index) const
{
  if (index < 0 || index >= NDisplayTexts())
    return "";
  return mDisplayTexts[static_cast<size_t>(index)].c_str();
}

std::string IParam::GetDisplayForValue(double value) const
{
  if (!mDisplayTexts.empty())
  {
    // Constrain snaps the bool first, so 0.7 becomes 1 and shows the second text.
    const int index = std::clamp(static_cast<int>(std::lround(Constrain(value) - mMin)), 0, NDisplayTexts() - 1);
    return mDisplayTexts[static_cast<size_t>(index)];
  }
  if (!std::isfinite(value))
    value = mDefault;
  // Round first so a value that rounds to zero does not show as "-0.0".
  const double scale = std::pow(10.0, mDisplayPrecision);
  double shown = std::round(value * scale) / scale;
  // Negative zero compares equal to 0.0, so this assignment drops its sign.
  if (shown == 0.0)
    shown = 0.0;
  char text[64];
  auto r = std::to_chars(text, text + sizeof(text), shown, std::chars_format::fixed, mDisplayPrecision);
  return std::string(text, r.ptr);
}

bool IParam::StringToValue(const std::string& text, double& value) const
{
  for (int i = 0; i < NDisplayTexts(); ++i)
  {
    if (text == mDisplayTexts[static_cast<size_t>(i)])
    {
      // A matched display text gives mMin plus its index and is not passed through Constrain.
      value = mMin + i;
      return true;
    }
  }
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts neither leading spaces nor a plus sign, so "+3.5" is read as 3.5 only
  // because these are skipped.
  while (begin < end && (*begin == ' ' || *begin == '+'))
    ++begin;
  double parsed = 0.0;
  auto r = std::from_chars(begin, end, parsed);
  if (r.ec != std::errc() || !std::isfinite(parsed))
    return false;
  value = Constrain(parsed);
  return true;
}
} // namespace iplug

#include "platform/linux/PageUpdateFilter.h"

namespace iplug
{
namespace
{
// What a script sets, when it is a control value or a page record: its call and
// tag ("SCVFD(1001", "SAMFD(-901"); empty for anything else.
std::string_view RepeatKey(std::string_view script)
{
  if (script.substr(0, 6) != "SCVFD(" && script.substr(0, 6) != "SAMFD(")
    return {};
  const size_t comma = script.find(',');
  return comma == std::string_view::npos ? std::string_view{} : script.substr(0, comma);
}
} // namespace

bool PageUpdateFilter::Skips(std::string_view script, bool meter, Clock::time_point now)
{
  const std::string_view key = RepeatKey(script);
  if (key.empty())
    return false;
  SentScript& last = mLastSent[std::string(key)];
  if (last.script == script && now - last.when < kRepeatInterval)
    return true;
  if (meter)
  {
    if (now - mMeterTick >= kMeterInterval)
      mMeterTick = now;
    else if (now - mMeterTick > kSameTick)
      return true;
  }
  last.script.assign(script);
  last.when = now;
  return false;
}
} // namespace iplug

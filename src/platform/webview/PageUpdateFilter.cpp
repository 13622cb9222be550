/*
 * Decides per script whether to send it. It looks up the rule for the call and tag, then compares
 * the script with the last one remembered for that update.
 */
#include "platform/webview/PageUpdateFilter.h"

#include <algorithm>

namespace iplug
{
namespace
{
bool IsMessage(ScriptCall call) { return call != ScriptCall::kParameterValue && call != ScriptCall::kControlValue; }
} // namespace

Thinning PageUpdateFilter::ThinningOf(PageUpdate update) const
{
  const auto rule = std::find_if(mRules.begin(), mRules.end(), [&](const ThinningRule& r) { return r.update == update; });
  return rule == mRules.end() ? Thinning::kNever : rule->thinning;
}

bool PageUpdateFilter::Skips(PageUpdate update, std::string_view script, Clock::time_point now)
{
  const Thinning thinning = ThinningOf(update);
  if (thinning == Thinning::kNever)
  {
    if (IsMessage(update.call))
      Clear();
    return false;
  }
  auto last = std::find_if(mLastSent.begin(), mLastSent.end(), [&](const SentState& s) { return s.update == update; });
  if (last != mLastSent.end() && last->script == script && now - last->when < kRepeatInterval)
    return true;
  if (thinning == Thinning::kMeter)
  {
    // Example: meters at 0 ms and 2 ms both go, being in the same tick. One at 50 ms is skipped,
    // and one at 100 ms opens a new tick. A skipped script leaves its remembered state unchanged.
    if (!mMeterTickSet || now - mMeterTick >= kMeterInterval)
    {
      mMeterTick = now;
      mMeterTickSet = true;
    }
    else if (now - mMeterTick > kSameTick)
      return true;
  }
  if (last == mLastSent.end())
    last = mLastSent.insert(mLastSent.end(), SentState{update, {}, {}});
  last->script.assign(script);
  last->when = now;
  return false;
}

void PageUpdateFilter::Clear()
{
  mLastSent.clear();
  mMeterTickSet = false;
}
} // namespace iplug

// Which scripts are left unsent, on a clock the test sets, under rules of the
// test's own: which updates may be thinned is the rules' business alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/webview/PageUpdateFilter.h"

using iplug::PageUpdate;
using iplug::PageUpdateFilter;
using iplug::ScriptCall;
using iplug::Thinning;
using namespace std::chrono_literals;

namespace
{
constexpr PageUpdate kMeterA{ScriptCall::kControlValue, 1001};
constexpr PageUpdate kMeterB{ScriptCall::kControlValue, 1002};
constexpr PageUpdate kStatus{ScriptCall::kArbitraryMessage, -901};
constexpr PageUpdate kEvent{ScriptCall::kArbitraryMessage, -900};
constexpr PageUpdate kParameter{ScriptCall::kParameterValue, 0};
constexpr PageUpdate kOther{ScriptCall::kOther, 0};

struct Offer
{
  std::chrono::milliseconds at; // since the first offer
  PageUpdate update;
  const char* script;
  bool sent;
};

PageUpdateFilter Filter()
{
  PageUpdateFilter filter;
  filter.SetRules({{kMeterA, Thinning::kMeter}, {kMeterB, Thinning::kMeter}, {kStatus, Thinning::kRepeatedState}});
  return filter;
}

void Check(PageUpdateFilter& filter, const std::vector<Offer>& offers, PageUpdateFilter::Clock::time_point start)
{
  for (const Offer& o : offers)
    EXPECT_EQ(!filter.Skips(o.update, o.script, start + o.at), o.sent) << o.script << " at " << o.at.count() << " ms";
}
} // namespace

TEST(PageUpdateFilter, SendsChangesAtOnceAndRepeatsOnlyAfterTheirInterval)
{
  PageUpdateFilter filter = Filter();
  Check(filter,
        {
            // One idle tick: the meters go together, repeats of one tag are
            // dropped, other tags, values and other scripts pass.
            {0ms, kMeterA, "SCVFD(1001, -20.0)", true},
            {0ms, kMeterA, "SCVFD(1001, -20.0)", false},
            {1ms, kMeterB, "SCVFD(1002, -30.0)", true},
            {1ms, kStatus, "SAMFD(-901, 1, \"a\")", true},
            {1ms, kStatus, "SAMFD(-901, 1, \"a\")", false},
            {1ms, kStatus, "SAMFD(-901, 1, \"b\")", true},
            {1ms, kParameter, "SPVFD(0, 0.5)", true},
            {1ms, kParameter, "SPVFD(0, 0.5)", true},
            // A later tick within the meters' interval: a changed meter waits,
            // a changed record does not.
            {20ms, kMeterA, "SCVFD(1001, -19.0)", false},
            {20ms, kStatus, "SAMFD(-901, 1, \"c\")", true},
            // Past the meters' interval: changed meters go, unchanged ones stay.
            {150ms, kMeterA, "SCVFD(1001, -18.0)", true},
            {150ms, kMeterB, "SCVFD(1002, -30.0)", false},
            {151ms, kStatus, "SAMFD(-901, 1, \"c\")", false},
            // Past the repeats' interval: the unchanged values go once more.
            {3200ms, kMeterB, "SCVFD(1002, -30.0)", true},
            {3200ms, kMeterA, "SCVFD(1001, -18.0)", true},
            {3201ms, kStatus, "SAMFD(-901, 1, \"c\")", true},
            {3202ms, kStatus, "SAMFD(-901, 1, \"c\")", false},
        },
        PageUpdateFilter::Clock::now());
}

TEST(PageUpdateFilter, EventsAlwaysGoAndEveryStateGoesAgainAfterOne)
{
  PageUpdateFilter filter = Filter();
  Check(filter,
        {
            {0ms, kStatus, "SAMFD(-901, 1, \"confirm\")", true},
            {1ms, kEvent, "SAMFD(-900, 1, \"done\")", true},
            {20ms, kStatus, "SAMFD(-901, 1, \"confirm\")", true},
            {40ms, kStatus, "SAMFD(-901, 1, \"confirm\")", false},
            {60ms, kEvent, "SAMFD(-900, 1, \"done\")", true},
            {61ms, kEvent, "SAMFD(-900, 1, \"done\")", true},
            {62ms, kOther, "echo('1')", true},
            {63ms, kOther, "echo('1')", true},
            {64ms, kStatus, "SAMFD(-901, 1, \"confirm\")", true},
            // A value sets only its own control: the state stays known.
            {80ms, kParameter, "SPVFD(0, 0.5)", true},
            {81ms, kStatus, "SAMFD(-901, 1, \"confirm\")", false},
        },
        PageUpdateFilter::Clock::now());
}

TEST(PageUpdateFilter, AfterAClearTheSameValuesAreSentAgain)
{
  PageUpdateFilter filter = Filter();
  const auto start = PageUpdateFilter::Clock::now();
  Check(filter, {{0ms, kMeterA, "SCVFD(1001, -20.0)", true}, {0ms, kStatus, "SAMFD(-901, 1, \"b\")", true}}, start);
  filter.Clear();
  Check(filter,
        {{500ms, kMeterA, "SCVFD(1001, -20.0)", true},
         {500ms, kStatus, "SAMFD(-901, 1, \"b\")", true},
         {501ms, kStatus, "SAMFD(-901, 1, \"b\")", false}},
        start);
}

TEST(PageUpdateFilter, WithoutRulesNothingIsLeftUnsent)
{
  PageUpdateFilter filter;
  Check(filter,
        {{0ms, kMeterA, "SCVFD(1001, -20.0)", true},
         {0ms, kMeterA, "SCVFD(1001, -20.0)", true},
         {1ms, kStatus, "SAMFD(-901, 1, \"a\")", true},
         {1ms, kStatus, "SAMFD(-901, 1, \"a\")", true}},
        PageUpdateFilter::Clock::now());
}

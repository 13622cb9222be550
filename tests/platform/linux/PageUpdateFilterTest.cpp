// Which scripts the Linux web view leaves unsent, on a clock the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/PageUpdateFilter.h"

using iplug::PageUpdateFilter;
using namespace std::chrono_literals;

namespace
{
struct Offer
{
  std::chrono::milliseconds at; // since the first offer
  const char* script;
  bool meter;
  bool sent;
};

void Check(PageUpdateFilter& filter, const std::vector<Offer>& offers, PageUpdateFilter::Clock::time_point start)
{
  for (const Offer& o : offers)
    EXPECT_EQ(!filter.Skips(o.script, o.meter, start + o.at), o.sent) << o.script << " at " << o.at.count() << " ms";
}
} // namespace

TEST(PageUpdateFilter, SendsChangesAtOnceAndRepeatsOnlyAfterTheirInterval)
{
  PageUpdateFilter filter;
  Check(filter,
        {
            // One idle tick: the meters go together, repeats of one tag are
            // dropped, other tags, records and every other script pass.
            {0ms, "SCVFD(1001, -20.0)", true, true},
            {0ms, "SCVFD(1001, -20.0)", true, false},
            {1ms, "SCVFD(1002, -30.0)", true, true},
            {1ms, "SAMFD(-901, 1, \"a\")", false, true},
            {1ms, "SAMFD(-901, 1, \"a\")", false, false},
            {1ms, "SAMFD(-901, 1, \"b\")", false, true},
            {1ms, "SAMFD(200, 1, \"x\")", false, true},
            {1ms, "SPVFD(0, 0.5)", false, true},
            {1ms, "SPVFD(0, 0.5)", false, true},
            {1ms, "echo('1')", false, true},
            {1ms, "echo('1')", false, true},
            // A later tick within the meters' interval: a changed meter waits,
            // a changed record does not.
            {20ms, "SCVFD(1001, -19.0)", true, false},
            {20ms, "SAMFD(-901, 1, \"c\")", false, true},
            // Past the meters' interval: changed meters go, unchanged ones stay.
            {150ms, "SCVFD(1001, -18.0)", true, true},
            {150ms, "SCVFD(1002, -30.0)", true, false},
            {151ms, "SAMFD(-901, 1, \"c\")", false, false},
            // Past the repeats' interval: the unchanged values go once more.
            {3200ms, "SCVFD(1002, -30.0)", true, true},
            {3200ms, "SCVFD(1001, -18.0)", true, true},
            {3201ms, "SAMFD(-901, 1, \"c\")", false, true},
            {3202ms, "SAMFD(-901, 1, \"c\")", false, false},
        },
        PageUpdateFilter::Clock::now());
}

TEST(PageUpdateFilter, AfterAClearTheSameValuesAreSentAgain)
{
  PageUpdateFilter filter;
  const auto start = PageUpdateFilter::Clock::now();
  Check(filter, {{0ms, "SCVFD(1001, -20.0)", true, true}, {0ms, "SAMFD(-901, 1, \"b\")", false, true}}, start);
  filter.Clear();
  Check(filter,
        {{500ms, "SCVFD(1001, -20.0)", true, true},
         {500ms, "SAMFD(-901, 1, \"b\")", false, true},
         {501ms, "SAMFD(-901, 1, \"b\")", false, false}},
        start);
}

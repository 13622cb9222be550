#pragma once
// Which of the editor's scripts are left unsent. The plug-in repeats its meters
// and status every idle tick, and where each script the page runs costs (the
// Linux helper's page repaints in software for every update), repeats of what
// the page already shows are left out. What may be left out is told per call and
// tag by the plug-in's rules; everything else is sent as it comes.
//  - A repeated state ("SAMFD(-901, ..." of every tick) identical to the last
//    one sent for its call and tag is sent again only after kRepeatInterval, so a
//    page whose own state ran ahead of the plug-in is set right again.
//  - A meter is a repeated state that goes at most once per kMeterInterval,
//    those of one idle tick (within kSameTick of each other) together.
//  - A message without a rule is an event ({"msg":"done"}, a preset list): it
//    always goes, and since the page may change anything it shows on it, every
//    state goes again afterwards.
//  - A parameter or control value without a rule always goes and sets only
//    its own control.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace iplug
{
// The page bridge's functions a script calls.
enum class ScriptCall : uint8_t
{
  kParameterValue,   // SPVFD(paramIdx, ...)
  kControlValue,     // SCVFD(ctrlTag, ...)
  kControlMessage,   // SCMFD(ctrlTag, msgTag, ...): tagged by its message tag
  kArbitraryMessage, // SAMFD(msgTag, ...)
  kMidiMessage,      // SMMFD(...): no tag
  kOther,            // any other script: no tag
};

// What a script sets in the page: the call and its tag.
struct PageUpdate
{
  ScriptCall call = ScriptCall::kOther;
  int tag = 0;
  bool operator==(const PageUpdate& o) const { return call == o.call && tag == o.tag; }
};

enum class Thinning : uint8_t
{
  kNever,          // an event or a value: always sent
  kRepeatedState,  // unchanged repeats wait kRepeatInterval
  kMeter,          // as a repeated state, and at most once per kMeterInterval
};

struct ThinningRule
{
  PageUpdate update;
  Thinning thinning;
};

class PageUpdateFilter
{
public:
  using Clock = std::chrono::steady_clock;
  using TimeSource = Clock::time_point (*)();
  static constexpr std::chrono::milliseconds kRepeatInterval{3000};
  static constexpr std::chrono::milliseconds kMeterInterval{100};
  static constexpr std::chrono::milliseconds kSameTick{3};

  // The updates that may be thinned; every other one is kNever. [editor thread]
  void SetRules(std::vector<ThinningRule> rules) { mRules = std::move(rules); }
  Thinning ThinningOf(PageUpdate update) const;

  // Whether `script`, setting `update`, is left unsent at `now`. Remembers what is sent. [editor thread]
  bool Skips(PageUpdate update, std::string_view script, Clock::time_point now);
  // The same at the time source's present.
  bool Skips(PageUpdate update, std::string_view script) { return Skips(update, script, mNow()); }
  // Where the present comes from: the steady clock, or a test's own. [editor thread]
  void SetTimeSource(TimeSource now) { mNow = now ? now : &Clock::now; }
  // Forgets what was sent: the page starts empty, or may have changed anything. [editor thread]
  void Clear();

private:
  struct SentState
  {
    PageUpdate update;
    std::string script;
    Clock::time_point when;
  };
  std::vector<ThinningRule> mRules;
  // The last script sent per thinned update: a handful, so a list.
  std::vector<SentState> mLastSent;
  // When the meters last went to the page.
  Clock::time_point mMeterTick{};
  bool mMeterTickSet = false;
  TimeSource mNow = &Clock::now;
};
} // namespace iplug

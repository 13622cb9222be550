#pragma once
// Which of the editor's scripts the Linux web view leaves unsent. The plug-in
// repeats its meters and status every idle tick, and each script the page runs
// costs the helper and WebKit's processes time even when nothing changes; every
// update the page shows is a repaint in software.
//  - A control value ("SCVFD(<tag>, ...") or page record ("SAMFD(<tag>, ...")
//    identical to the last one sent for its tag is sent again only after
//    kRepeatInterval, so a page whose own state ran ahead of the plug-in is set
//    right again.
//  - Meter values go at most once per kMeterInterval, those of one idle tick
//    (within kSameTick of each other) together.
//  - Everything else is always sent.
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

namespace iplug
{
class PageUpdateFilter
{
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRepeatInterval{3000};
  static constexpr std::chrono::milliseconds kMeterInterval{100};
  static constexpr std::chrono::milliseconds kSameTick{3};

  // Whether `script`, offered at `now`, is left unsent; `meter` says it carries a
  // meter value. Remembers what is sent.
  bool Skips(std::string_view script, bool meter, Clock::time_point now);
  // Forgets what was sent: the page reloaded and starts empty.
  void Clear() { mLastSent.clear(); }

private:
  struct SentScript
  {
    std::string script;
    Clock::time_point when;
  };
  // The last script sent per control value or record kind ("SCVFD(1001", "SAMFD(-901").
  std::unordered_map<std::string, SentScript> mLastSent;
  // When the meters last went to the page.
  Clock::time_point mMeterTick{};
};
} // namespace iplug

// Scripts sent from threads other than the editor's: handed over, never sent
// to the view from their own thread, delivered by the editor thread in the
// order they were sent (the thread sanitizer's build runs this).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview/DelegateTestSupport.h"

using namespace iplug;

namespace
{
// Builds the script a step is expected to produce; for example, step 1500 gives "SPVFD(0,
// 1.500000)", since the parameter is step % 2.
std::string ValueScript(int paramIdx, int step)
{
  return "SPVFD(" + std::to_string(paramIdx) + ", " + FixedNumberText(step / 1000.0) + ")";
}

struct Attached
{
  // The page-ready message makes the view live, so scripts go straight to it. TakeScripts then
  // clears the handshake's scripts, so tests see only their own.
  Attached()
  {
    delegate.OpenWebView(view);
    view.PostMessageFromPage(R"({"msg":"JSREADY"})");
    view.TakeScripts();
  }
  HeadlessWebView view;
  RecordingDelegate delegate;
};
} // namespace

TEST(HandOver, AnotherThreadsScriptWaitsForTheEditorThreadAndGoesBeforeItsNext)
{
  Attached a;
  // A script sent from another thread is held, not evaluated, until the editor thread's next send,
  // which delivers it ahead of the editor thread's own script.
  std::thread([&] { a.delegate.SendParameterValueFromDelegate(1, 0.25, true); }).join();
  EXPECT_TRUE(a.view.Scripts().empty());
  a.delegate.SendControlValueFromDelegate(1001, -23.0);
  EXPECT_EQ(a.view.TakeScripts(), (std::vector<std::string>{"SPVFD(1, 0.250000)", "SCVFD(1001, -23.000000)"}));

  std::thread([&] { a.delegate.SendParameterValueFromDelegate(2, 0.5, true); }).join();
  // This delivers the held script without sending one of its own.
  a.delegate.DeliverScriptsFromOtherThreads();
  EXPECT_EQ(a.view.TakeScripts(), std::vector<std::string>{"SPVFD(2, 0.500000)"});
}

TEST(HandOver, WithoutAViewOrAfterItClosesNothingIsKept)
{
  Attached a;
  a.delegate.CloseWebView();
  // This script is sent while no view is open, so it is dropped, and reopening the view does not
  // bring it back.
  std::thread([&] { a.delegate.SendParameterValueFromDelegate(1, 0.25, true); }).join();
  a.delegate.OpenWebView(a.view);
  a.delegate.DeliverScriptsFromOtherThreads();
  EXPECT_TRUE(a.view.TakeScripts().empty());

  std::thread([&] { a.delegate.SendParameterValueFromDelegate(1, 0.25, true); }).join();
  // Closing discards a script that was held but not yet delivered.
  a.delegate.CloseWebView();
  a.delegate.OpenWebView(a.view);
  a.delegate.DeliverScriptsFromOtherThreads();
  EXPECT_TRUE(a.view.TakeScripts().empty());
}

TEST(HandOver, ARestoreThreadAgainstTheEditorsTicksLosesNothingAndKeepsItsOrder)
{
  Attached a;
  constexpr int kSteps = 2000;
  std::atomic<bool> done{false};
  // The restorer alternates between parameters 0 and 1 over 2000 values while the loop below
  // delivers held scripts and sends its meter.
  std::thread restorer([&] {
    for (int step = 0; step < kSteps; ++step)
      a.delegate.SendParameterValueFromDelegate(step % 2, step / 1000.0, true);
    done = true;
  });
  // The editor thread's ticks: what was handed over, then its own meter.
  int ticks = 0;
  while (!done.load())
  {
    a.delegate.DeliverScriptsFromOtherThreads();
    a.delegate.SendControlValueFromDelegate(1001, -20.0);
    ++ticks;
    std::this_thread::yield();
  }
  restorer.join();
  // Picks up any scripts handed over after the last tick.
  a.delegate.DeliverScriptsFromOtherThreads();

  std::vector<std::string> values;
  for (const std::string& s : a.view.Scripts())
    if (s.rfind("SPVFD(", 0) == 0)
      values.push_back(s);
  ASSERT_EQ(values.size(), static_cast<size_t>(kSteps));
  for (int step = 0; step < kSteps; ++step)
    ASSERT_EQ(values[static_cast<size_t>(step)], ValueScript(step % 2, step)) << "step " << step;
  EXPECT_GT(ticks, 0);
}

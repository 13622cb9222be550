// The editor's channel belongs to the host's run loop thread. A state thread
// restoring over and over while the loop ticks and reads must never touch it
// (the thread sanitizer's build runs this), and what it restores still reaches
// the page. And an analysis waiting for confirmation: its "done" reaches the
// helper after APPLY, however soon APPLY follows the opening.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/plugin/IPlugLogger.h"
#include "platform/webview/Base64.h"
#include "support/PluginTestAccess.h"
#include "ui/MessageTags.h"
#include "vst3host/HostObjects.h"

using namespace vst3;
using namespace std::chrono_literals;

namespace
{
using SteadyClock = std::chrono::steady_clock;

// The host's run loop on the test's thread, offered through the frame as Ardour
// offers it: poll(2) on the registered descriptor and one periodic timer.
class RunLoop final : public IPlugFrame, public Linux::IRunLoop
{
public:
  tresult queryInterface(const TUID iid, void** obj) override
  {
    if (!obj || !iid)
      return kInvalidArgument;
    *obj = nullptr;
    if (FUnknown::kIid.Matches(iid) || IPlugFrame::kIid.Matches(iid))
      *obj = static_cast<IPlugFrame*>(this);
    else if (Linux::IRunLoop::kIid.Matches(iid))
      *obj = static_cast<Linux::IRunLoop*>(this);
    else
      return kNoInterface;
    return kResultOk;
  }
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }
  tresult resizeView(IPlugView*, ViewRect*) override { return kResultFalse; }

  tresult registerEventHandler(Linux::IEventHandler* handler, int fd) override
  {
    mHandler = handler;
    mFd = fd;
    return kResultOk;
  }
  tresult unregisterEventHandler(Linux::IEventHandler* handler) override
  {
    if (handler == mHandler)
      mHandler = nullptr;
    return kResultOk;
  }
  tresult registerTimer(Linux::ITimerHandler* handler, uint64 milliseconds) override
  {
    mTimer = handler;
    mInterval = std::chrono::milliseconds(milliseconds);
    return kResultOk;
  }
  tresult unregisterTimer(Linux::ITimerHandler* handler) override
  {
    if (handler == mTimer)
      mTimer = nullptr;
    return kResultOk;
  }

  // Runs until `done` holds or `limit` passes; whether it holds. The limit only
  // turns a hang into a failure: far above what a busy machine needs.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s)
  {
    const auto end = SteadyClock::now() + limit;
    auto nextTick = SteadyClock::now() + mInterval;
    while (!done())
    {
      const auto now = SteadyClock::now();
      if (now >= end)
        return false;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count();
      pollfd fd{mHandler ? mFd : -1, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(std::max<long long>(wait, 0))) > 0 && mHandler && fd.revents)
        mHandler->onFDIsSet(mFd);
      if (SteadyClock::now() >= nextTick)
      {
        if (mTimer)
          mTimer->onTimer();
        nextTick += mInterval;
      }
    }
    return true;
  }
  void RunFor(std::chrono::milliseconds time)
  {
    RunUntil([] { return false; }, time);
  }

private:
  Linux::IEventHandler* mHandler = nullptr;
  int mFd = -1;
  Linux::ITimerHandler* mTimer = nullptr;
  std::chrono::milliseconds mInterval{20};
};

// A plug-in with its editor open on the stand-in helper, which logs every frame it reads.
class EditorThreads : public ::testing::Test
{
protected:
  EditorThreads()
  {
    std::string path = testing::TempDir() + "tq-editor-frames-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0)
      close(fd);
    mLogPath = path;
    setenv("TQ_FAKE_HELPER_LOG", mLogPath.c_str(), 1);
    if (!std::getenv("TQ_TEST_LOG"))
      iplug::SetLogSink([](std::string_view) {});
    plug = MakePreparedPlug(48000.0, 512, 2);
    access = std::make_unique<TavrinQuorvaneTestAccess>(*plug);
  }
  ~EditorThreads() override
  {
    CloseEditor();
    plug.reset();
    iplug::SetLogSink({});
    unsetenv("TQ_FAKE_HELPER_LOG");
    std::remove(mLogPath.c_str());
  }

  IEditController& Controller() { return *plug; }

  // Opens the editor and waits for the page's handshake.
  bool OpenEditor()
  {
    view = Controller().createView("editor");
    if (!view)
      return false;
    view->setFrame(&loop);
    if (view->attached(reinterpret_cast<void*>(uintptr_t{1}), kPlatformTypeX11EmbedWindowID) != kResultOk)
      return false;
    return loop.RunUntil([&] { return access->UIOpen(); });
  }
  void CloseEditor()
  {
    if (!view)
      return;
    view->removed();
    view->release();
    view = nullptr;
  }

  // The scripts the helper was given, in order.
  std::vector<std::string> Scripts() const
  {
    std::vector<std::string> scripts;
    std::ifstream log(mLogPath);
    for (std::string line; std::getline(log, line);)
      if (line.rfind("E ", 0) == 0)
        scripts.push_back(line.substr(2));
    return scripts;
  }

  std::unique_ptr<TavrinQuorvane> plug;
  std::unique_ptr<TavrinQuorvaneTestAccess> access;
  RunLoop loop;
  IPlugView* view = nullptr;

private:
  std::string mLogPath;
};

// The plug-in's state with the target at `targetLufs`.
std::vector<uint8> StateWithTarget(IEditController& controller, double targetLufs)
{
  controller.setParamNormalized(kParamTargetLoudness, (targetLufs + 30.0) / 25.0);
  tqhost::MemoryStream stream;
  EXPECT_EQ(controller.getState(&stream), kResultOk);
  return stream.Bytes();
}

std::string TargetScript(double targetLufs)
{
  char text[64];
  std::snprintf(text, sizeof(text), "SPVFD(%d, %f)", static_cast<int>(kParamTargetLoudness), (targetLufs + 30.0) / 25.0);
  return text;
}

std::string DoneScript()
{
  const std::string done = R"({"msg":"done"})";
  const std::string encoded = iplug::Base64Encode(done.data(), done.size());
  return "SAMFD(" + std::to_string(kMsgTagAnalysis) + ", " + std::to_string(encoded.size() + 1) + ", \"" + encoded +
         "\")";
}

std::string ApplyMessage()
{
  return nlohmann::json{{"msg", "SAMFUI"}, {"msgTag", kMsgTagAnalysis}, {"ctrlTag", -1},
                        {"data", iplug::Base64Encode("1", 1)}}
    .dump();
}
} // namespace

TEST_F(EditorThreads, RestoresOnTheStateThreadReachThePageThroughTheRunLoop)
{
  const std::vector<uint8> low = StateWithTarget(Controller(), -20.0);
  const std::vector<uint8> high = StateWithTarget(Controller(), -10.0);
  ASSERT_TRUE(OpenEditor());
  const std::string targetCall = "SPVFD(" + std::to_string(kParamTargetLoudness) + ",";
  auto targets = [&] {
    std::vector<std::string> found;
    for (const std::string& s : Scripts())
      if (s.rfind(targetCall, 0) == 0)
        found.push_back(s);
    return found;
  };
  // The handshake's value, once the helper has read it.
  ASSERT_TRUE(loop.RunUntil([&] { return !targets().empty(); }));
  const size_t before = targets().size();

  constexpr int kRestores = 200;
  std::atomic<bool> done{false};
  std::thread stateThread([&] {
    for (int i = 0; i < kRestores; ++i)
    {
      tqhost::MemoryStream stream(i % 2 == 0 ? low : high);
      Controller().setState(&stream);
      // A host moving a control from its own thread, too.
      Controller().setParamNormalized(kParamCeiling, ((i % 2 == 0 ? -1.0 : -2.0) + 6.0) / 6.0);
      std::this_thread::sleep_for(1ms);
    }
    done = true;
  });
  const bool finished = loop.RunUntil([&] { return done.load(); });
  stateThread.join();
  ASSERT_TRUE(finished);
  // The last restores have been handed over; a few ticks take them to the helper.
  ASSERT_TRUE(loop.RunUntil([&] { return targets().size() >= before + kRestores; }))
    << targets().size() - before << " of " << kRestores;
  loop.RunFor(100ms);

  // Each restore's value reached the page once, in the order restored.
  const std::vector<std::string> all = targets();
  ASSERT_EQ(all.size(), before + kRestores);
  for (int i = 0; i < kRestores; ++i)
    ASSERT_EQ(all[before + static_cast<size_t>(i)], TargetScript(i % 2 == 0 ? -20.0 : -10.0)) << "restore " << i;
}

TEST_F(EditorThreads, DoneReachesTheHelperAfterApplyHoweverSoon)
{
  for (const auto delay : {0ms, 40ms, 1000ms})
  {
    SCOPED_TRACE(delay.count());
    CloseEditor();
    plug = MakePreparedPlug(48000.0, 512, 2);
    access = std::make_unique<TavrinQuorvaneTestAccess>(*plug);
    access->AnalysisState() = kAnalysisConfirm;
    access->AnalysisStarted() = true;
    access->CalcThrustGain() = 1.5;
    access->CalcLimiterGain() = 2.0;
    const size_t before = Scripts().size();
    ASSERT_TRUE(OpenEditor());
    loop.RunFor(delay);
    // APPLY, as the page posts it on the run loop's thread.
    plug->OnMessageFromWebView(ApplyMessage());
    ASSERT_TRUE(loop.RunUntil([&] { return plug->GetAnalysisState() == kAnalysisIdle; }));
    loop.RunFor(100ms);
    const std::vector<std::string> all = Scripts();
    const std::vector<std::string> scripts(all.begin() + static_cast<long>(before), all.end());
    // The opening shows the confirmation; only APPLY ends it.
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), DoneScript()), 1) << "APPLY's alone";
    const auto lastDone = std::find(scripts.rbegin(), scripts.rend(), DoneScript());
    EXPECT_TRUE(std::none_of(scripts.rbegin(), lastDone, [](const std::string& s) { return s.rfind("SAMFD(-901", 0) == 0; }))
      << "a status after the last done";
  }
}

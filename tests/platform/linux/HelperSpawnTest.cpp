// How the plug-in starts and ends its editor helper, with a stand-in helper
// that reports what it was given: a clean environment, default signals, only
// the channel open; a bounded end even for a helper that ignores the quit.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/HelperWatchdog.h"
#include "platform/linux/HelperWebView.h"

using iplug::HelperWebView;
using nlohmann::json;

namespace
{
// Reads the channel until the stand-in's report has come.
json Report(HelperWebView& view)
{
  json report;
  view.SetMessageHandler([&](std::string_view text) { report = json::parse(text, nullptr, false); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (report.is_null() && std::chrono::steady_clock::now() < end)
  {
    pollfd fd{view.Fd(), POLLIN, 0};
    poll(&fd, 1, 100);
    if (view.OnReadable() != HelperWebView::ChannelState::kOpen)
      break;
  }
  return report;
}

bool HasVariable(const json& report, const std::string& prefix)
{
  for (const auto& e : report["env"])
    if (e.get<std::string>().rfind(prefix, 0) == 0)
      return true;
  return false;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
} // namespace

TEST(HelperSpawn, TheHelperStartsCleanWhateverTheHostLeftBehind)
{
  // What a host such as Ardour leaves in its process.
  setenv("LD_LIBRARY_PATH", "/usr/lib/ardour7", 1);
  setenv("LD_PRELOAD", "libtq-no-such-preload.so", 1);
  setenv("GTK_PATH", "/usr/lib/ardour7", 1);
  setenv("GTK_MODULES", "tq-no-such-module", 1);
  setenv("GDK_SCALE", "2", 1);
  setenv("GDK_DPI_SCALE", "1.5", 1);
  setenv("GDK_BACKEND", "wayland", 1);
  setenv("TQ_KEPT", "yes", 1);
  struct sigaction ignore{}, oldPipe{}, oldInt{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGINT, &ignore, &oldInt);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  HelperWebView view;
  const bool started = view.Start(TQ_FAKE_HELPER, 0x1234, 640, 480, 1.5);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  for (const char* name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "GTK_PATH", "GTK_MODULES", "GDK_SCALE", "GDK_DPI_SCALE",
                           "GDK_BACKEND", "TQ_KEPT"})
    unsetenv(name);
  ASSERT_TRUE(started);

  const json report = Report(view);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["argv"], json({TQ_FAKE_HELPER, "--parent", "4660", "--size", "640x480", "--scale-milli", "1500",
                                  "--host-pid", std::to_string(getpid())}));
  for (const char* name : {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "GTK_PATH=", "GTK_MODULES=", "GDK_SCALE=",
                           "GDK_DPI_SCALE=", "GDK_BACKEND=wayland"})
    EXPECT_FALSE(HasVariable(report, name)) << name;
  EXPECT_TRUE(HasVariable(report, "GDK_BACKEND=x11"));
  EXPECT_TRUE(HasVariable(report, "TQ_KEPT=yes"));
  // Standard streams and the channel, nothing of the host's.
  EXPECT_EQ(report["fds"], json({0, 1, 2, 3}));
  // Signals 1 to 31 at their defaults and none blocked. (The C library's own
  // real-time signals, 32 and 33, are its business.)
  EXPECT_EQ(std::stoull(report["SigIgn"].get<std::string>(), nullptr, 16) & 0x7FFFFFFFull, 0u);
  EXPECT_EQ(report["SigBlk"], "0000000000000000");

  const pid_t pid = view.Pid();
  view.Stop();
  EXPECT_FALSE(view.Running());
  EXPECT_EQ(view.Fd(), -1);
  EXPECT_TRUE(Gone(pid));
}

TEST(HelperSpawn, AHelperThatDoesNotAnswerIsEndedInBoundedTime)
{
  HelperWebView view;
  ASSERT_TRUE(view.Start(TQ_FAKE_HELPER, 1, 1, 1, 1.0));
  ASSERT_TRUE(Report(view).is_object());
  const pid_t pid = view.Pid();
  // Stopped, it neither reads the quit nor exits at the channel's end: only the kill ends it.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Stop returns without the helper's help (the watchdog would have woken it),
  // and the helper is gone: killed, as nothing else ends a stopped process.
  EXPECT_FALSE(NeededWaking(pid, 120.0, [&] { view.Stop(200); })) << "Stop waited for the helper";
  EXPECT_TRUE(Gone(pid));
}

TEST(HelperSpawn, AMissingHelperIsNoViewAndStartsNothing)
{
  EXPECT_FALSE(HelperWebView::CanRun("/nonexistent/tavrinquorvane-editor"));
  EXPECT_FALSE(HelperWebView::CanRun(""));
  EXPECT_TRUE(HelperWebView::CanRun(TQ_FAKE_HELPER));
  HelperWebView view;
  EXPECT_FALSE(view.Start("/nonexistent/tavrinquorvane-editor", 1, 1, 1, 1.0));
  EXPECT_FALSE(view.Running());
  // Scripts for a view without a helper go nowhere, quietly.
  view.EvaluateJavaScript("SCVFD(1001, -23.000000)");
  EXPECT_EQ(view.Flush(), HelperWebView::ChannelState::kClosed);
}

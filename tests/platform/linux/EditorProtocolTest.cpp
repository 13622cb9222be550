// The editor helper and its channel with a page of the test's own, in a plain
// X11 parent: bursts of scripts and page messages arrive whole and in order,
// large and non-ASCII texts arrive intact. And the editor opened through the
// bundle in a hostile environment, and without writing under HOME.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Before Xlib, whose Bool macro would break IParam.
#include "platform/plugin/WebViewEditorDelegate.h"
#include "editorhost/EditorHost.h"
#include "platform/linux/HelperWebView.h"
#include "platform/linux/PageStates.h"
#include "platform/linux/XDisplayTest.h"
#include "platform/plugin/TempFolder.h"

using namespace tqeditor;
using nlohmann::json;
namespace fs = std::filesystem;

namespace
{
// The bound of every wait on an end state: only there to turn a hang into a
// failure, so far above what a busy machine needs.
constexpr double kSeconds = 120.0;

// Posts back whatever it is given, and tells when it is ready.
constexpr const char* kEchoPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#3050d0;color:white;font:20px sans-serif">echo page
<script>function echo(v) { IPlugSendMsg({msg: 'echo', v: v}); }
function SCVFD(tag, v) { echo('SCVFD ' + tag + ' ' + v); }
function SAMFD(tag, size, text) { echo('SAMFD ' + tag + ' ' + text); }
function SPVFD(index, v) { echo('SPVFD ' + index + ' ' + v); }
document.addEventListener('visibilitychange', function() { IPlugSendMsg({msg: 'visibility', v: document.visibilityState}); });
</script></body></html>)";

class EchoParent
{
public:
  EchoParent()
  {
    mDisplay = XOpenDisplay(nullptr);
    if (!mDisplay)
      return;
    // The editor's parent sits inside a top-level window, as in a host.
    mTop = MakeParentWindow(mDisplay, 400, 300);
    WaitMapped(mDisplay, mTop, kSeconds);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kParentColour;
    mWindow = XCreateWindow(mDisplay, mTop, 0, 0, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel, &attributes);
    XMapWindow(mDisplay, mWindow);
    XFlush(mDisplay);
    mLoop = MakePollLoop(mDisplay);
  }
  ~EchoParent()
  {
    mView.Stop();
    if (mDisplay)
    {
      XDestroyWindow(mDisplay, mTop);
      XCloseDisplay(mDisplay);
    }
  }

  void ShowTop(bool show)
  {
    if (show)
      XMapWindow(mDisplay, mTop);
    else
      XUnmapWindow(mDisplay, mTop);
    XFlush(mDisplay);
  }

  // The page's messages come to the test (again, after an editor took them).
  void Listen()
  {
    mView.SetMessageHandler([this](std::string_view text) {
      const json message = json::parse(text, nullptr, false);
      if (message.is_object() && message.value("msg", "") == "JSREADY")
        ++mReady;
      else
        mMessages.push_back(message);
    });
  }

  bool Start()
  {
    const std::string helper = std::string(TQ_VST3_BUNDLE) + "/Contents/x86_64-linux/" + iplug::HelperWebView::kHelperName;
    Listen();
    if (!mView.Start(helper, mWindow, 400, 300, 1.0))
      return false;
    mLoop->AddFd(mView.Fd(), [this] { mView.OnReadable(); });
    mTimer = mLoop->AddTimer(20, [this] { mView.Flush(); });
    mView.LoadHTML(kEchoPage);
    if (!mLoop->RunUntil([this] { return mReady > 0; }, kSeconds))
      return false;
    // The page has all it shows: as the plug-in does, the view is told to show it,
    // and the page hears that it became visible.
    mView.ShowPage();
    const bool shown = mLoop->RunUntil([this] { return !mMessages.empty(); }, kSeconds);
    const bool visible = shown && mMessages.front().value("v", "") == "visible";
    mMessages.clear();
    return visible;
  }

  bool WaitMessages(size_t count) { return mLoop->RunUntil([&] { return mMessages.size() >= count; }, kSeconds); }
  bool RunUntil(const std::function<bool()>& done) { return mLoop->RunUntil(done, kSeconds); }

  iplug::HelperWebView mView;
  std::vector<json> mMessages;
  int mReady = 0;

private:
  Display* mDisplay = nullptr;
  Window mTop = 0;
  Window mWindow = 0;
  std::unique_ptr<Loop> mLoop;
  int mTimer = 0;
};
} // namespace

class EditorProtocol : public XDisplayTest
{
};

TEST_F(EditorProtocol, ABurstOfTwoThousandScriptsArrivesWholeAndInOrder)
{
  EchoParent parent;
  ASSERT_TRUE(parent.Start());
  for (int i = 0; i < 2000; ++i)
    parent.mView.EvaluateJavaScript("echo(" + std::to_string(i) + ")");
  ASSERT_TRUE(parent.WaitMessages(2000)) << parent.mMessages.size() << " of 2000";
  ASSERT_EQ(parent.mMessages.size(), 2000u);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(parent.mMessages[i].value("v", -1), i) << "message " << i;
}

// The view carries every script it is given; the editor leaves unchanged states
// unsent by its rules, sends every event, and after a reload the same record again.
TEST_F(EditorProtocol, TheViewCarriesEverythingAndTheEditorLeavesOnlyRepeatedStatesUnsent)
{
  EchoParent parent;
  ASSERT_TRUE(parent.Start());
  auto& view = parent.mView;
  iplug::WebViewEditorDelegate editor(1);
  editor.GetParam(0)->InitDouble("Target Loudness", -14.0, -30.0, -5.0, 0.1, "LUFS");
  editor.PageUpdates().SetRules({{{iplug::ScriptCall::kControlValue, 1001}, iplug::Thinning::kMeter},
                                 {{iplug::ScriptCall::kArbitraryMessage, -901}, iplug::Thinning::kRepeatedState}});
  editor.OpenWebView(view);
  // The page's echoes come to the test, which tells the editor the page is ready.
  parent.Listen();
  editor.OnWebContentLoaded();
  auto received = [&] {
    std::vector<std::string> texts;
    for (const json& m : parent.mMessages)
      if (m.value("msg", "") == "echo" && m.value("v", "").rfind("SAMFD -1 ", 0) != 0)
        texts.push_back(m.value("v", ""));
    parent.mMessages.clear();
    return texts;
  };
  auto waitEnd = [&] {
    view.EvaluateJavaScript("echo('end')");
    EXPECT_TRUE(parent.RunUntil(
      [&] { return !parent.mMessages.empty() && parent.mMessages.back().value("v", "") == "end"; }));
  };
  using V = std::vector<std::string>;

  for (const char* script : {"SCVFD(1001, -20.0)", "SCVFD(1001, -20.0)", "SAMFD(-900, 1, \"x\")", "SAMFD(-900, 1, \"x\")"})
    view.EvaluateJavaScript(script);
  waitEnd();
  EXPECT_EQ(received(), (V{"SCVFD 1001 -20", "SCVFD 1001 -20", "SAMFD -900 x", "SAMFD -900 x", "end"}));

  editor.SendControlValueFromDelegate(1001, -20.0);
  editor.SendControlValueFromDelegate(1001, -20.0);
  editor.SendArbitraryMsgFromDelegate(-901, 1, "a");
  editor.SendArbitraryMsgFromDelegate(-901, 1, "a");
  editor.SendArbitraryMsgFromDelegate(-901, 1, "b");
  editor.SendArbitraryMsgFromDelegate(-900, 1, "d");
  editor.SendArbitraryMsgFromDelegate(-900, 1, "d");
  editor.SendParameterValueFromDelegate(0, 0.5, true);
  editor.SendParameterValueFromDelegate(0, 0.5, true);
  editor.EvaluateJavaScript("echo('1')");
  editor.EvaluateJavaScript("echo('1')");
  waitEnd();
  EXPECT_EQ(received(), (V{"SCVFD 1001 -20", "SAMFD -901 YQ==", "SAMFD -901 Yg==", "SAMFD -900 ZA==",
                           "SAMFD -900 ZA==", "SPVFD 0 0.5", "SPVFD 0 0.5", "1", "1", "end"}));

  // A reloaded page starts empty: it gets the same record again at once.
  parent.mReady = 0;
  editor.LoadHTML(kEchoPage);
  ASSERT_TRUE(parent.RunUntil([&] { return parent.mReady > 0; }));
  editor.OnWebContentLoaded();
  editor.SendArbitraryMsgFromDelegate(-901, 1, "b");
  editor.SendArbitraryMsgFromDelegate(-901, 1, "b");
  waitEnd();
  EXPECT_EQ(received(), (V{"SAMFD -901 Yg==", "end"}));
}

// The helper paints in software, where endless animations cost a core: it asks for
// reduced motion, which the page answers by holding its decoration still.
TEST_F(EditorProtocol, ThePageIsAskedForReducedMotion)
{
  EchoParent parent;
  ASSERT_TRUE(parent.Start());
  parent.mView.EvaluateJavaScript("echo(String(matchMedia('(prefers-reduced-motion: reduce)').matches))");
  ASSERT_TRUE(parent.WaitMessages(1));
  EXPECT_EQ(parent.mMessages.back().value("v", ""), "true");
}

TEST_F(EditorProtocol, LargeAndNonAsciiTextsArriveIntact)
{
  EchoParent parent;
  ASSERT_TRUE(parent.Start());
  std::string large;
  while (large.size() < 100 * 1024)
    large += "Lautheit 音量 – 😀 \"quoted\" \\ back\n";
  const std::vector<std::string> texts = {large, "Größe", "\xE2\x80\xA8 line separator", std::string(1, '\x7f')};
  for (const std::string& text : texts)
    parent.mView.EvaluateJavaScript("echo(" + json(text).dump() + ")");
  ASSERT_TRUE(parent.WaitMessages(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(parent.mMessages[i].value("v", std::string()), texts[i]) << "text " << i;
}

TEST_F(EditorProtocol, AHiddenHostWindowHidesThePage)
{
  EchoParent parent;
  ASSERT_TRUE(parent.Start());
  // A host that closes its editor window by hiding it: the page is told, and
  // WebKit stops drawing it.
  parent.ShowTop(false);
  ASSERT_TRUE(parent.WaitMessages(1));
  EXPECT_EQ(parent.mMessages[0].value("msg", ""), "visibility");
  EXPECT_EQ(parent.mMessages[0].value("v", ""), "hidden");
  parent.ShowTop(true);
  ASSERT_TRUE(parent.WaitMessages(2));
  EXPECT_EQ(parent.mMessages[1].value("v", ""), "visible");
}

TEST_F(EditorProtocol, ThePageCanNeitherNavigateNorOpenWindows)
{
  EchoParent parent;
  ASSERT_TRUE(parent.Start());
  parent.mView.EvaluateJavaScript("location.href = 'https://example.invalid/';");
  parent.mView.EvaluateJavaScript("echo(String(window.open('about:blank')));");
  // Half a second later inside the page: a navigation let through would have
  // replaced the document (and its script) by then.
  parent.mView.EvaluateJavaScript("setTimeout(function() { echo(location.href); }, 500);");
  ASSERT_TRUE(parent.WaitMessages(2));
  EXPECT_EQ(parent.mMessages[0].value("v", std::string()), "null");
  EXPECT_EQ(parent.mMessages[1].value("v", std::string()), "about:blank");
  EXPECT_EQ(parent.mReady, 1) << "the page was loaded again";
}

namespace
{
// The editor of the real bundle in a plain parent, for the environment tests.
struct BundleEditor
{
  Display* display = XOpenDisplay(nullptr);
  Window window = 0;
  std::unique_ptr<Loop> loop;
  std::unique_ptr<Frame> frame;
  std::unique_ptr<Plugin> plugin;
  std::string error;

  BundleEditor()
  {
    window = MakeParentWindow(display, 800, 600);
    WaitMapped(display, window, kSeconds);
    loop = MakePollLoop(display);
    frame = std::make_unique<Frame>(*loop);
    plugin = Plugin::Load(TQ_VST3_BUNDLE, error);
    // Past the first ten seconds: the page asks for the target, with controls to click.
    if (plugin)
      plugin->Process(11.0);
  }
  ~BundleEditor()
  {
    plugin.reset();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  // Opens, waits for the page to settle, returns its picture; closes.
  Snapshot OpenAndShoot(bool clickPlus, bool& clicked)
  {
    Editor editor(plugin->Controller(), *frame);
    if (!editor.Open(window, error))
      return {};
    loop->RunUntil(
      [&] {
        const Snapshot s = TakeSnapshot(display, window);
        return s.PagePainted() && TargetSelectionShown(s);
      },
      kSeconds);
    Snapshot last = TakeSnapshot(display, window), now;
    loop->RunUntil(
      [&] {
        loop->RunUntil([] { return false; }, 0.25);
        now = TakeSnapshot(display, window);
        const bool same = now.OutlineMismatch(last) < 0.01;
        last = now;
        return same;
      },
      kSeconds);
    if (clickPlus)
    {
      int rx = 0, ry = 0;
      Window child;
      // The target's "+" button.
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 245, 455, &rx, &ry, &child);
      std::system(("xdotool mousemove --sync " + std::to_string(rx) + " " + std::to_string(ry) + " click 1").c_str());
      clicked = loop->RunUntil(
        [&] {
          for (const auto& e : plugin->Handler().Edits())
            if (e.kind == 'p' && e.id == 0)
              return true;
          return false;
        },
        kSeconds);
    }
    return now;
  }
};

std::vector<std::string> Listing(const fs::path& root)
{
  std::vector<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    entries.push_back(it->path().string() + (it->is_regular_file() ? " " + std::to_string(it->file_size()) : ""));
  std::sort(entries.begin(), entries.end());
  return entries;
}
} // namespace

TEST_F(EditorProtocol, AHostileEnvironmentChangesNeitherSizeNorInputPositions)
{
  bool unused = false;
  Snapshot plain;
  {
    BundleEditor editor;
    ASSERT_TRUE(editor.plugin) << editor.error;
    plain = editor.OpenAndShoot(false, unused);
  }
  ASSERT_TRUE(plain.PagePainted());

  // What hosts leave in their environment: Ardour's library and module paths,
  // a scale, a preload, SIGPIPE ignored.
  const std::map<std::string, std::string> hostile = {
    {"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", "1.5"}, {"LD_LIBRARY_PATH", "/usr/lib/ardour7"},
    {"GTK_PATH", "/usr/lib/ardour7"}, {"GTK_MODULES", "tq-no-such-module"}, {"LD_PRELOAD", "libtq-no-such-preload.so"},
    {"GDK_BACKEND", "wayland"}};
  for (const auto& [name, value] : hostile)
    setenv(name.c_str(), value.c_str(), 1);
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  bool clicked = false;
  Snapshot shot;
  {
    BundleEditor editor;
    ASSERT_TRUE(editor.plugin) << editor.error;
    // xdotool runs with the hostile environment too; the preload only warns.
    shot = editor.OpenAndShoot(true, clicked);
  }
  for (const auto& [name, value] : hostile)
    unsetenv(name.c_str());
  sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_TRUE(shot.PagePainted());
  // The same page at the same size: a scale would have cropped or zoomed it.
  EXPECT_EQ(shot.width, plain.width);
  EXPECT_EQ(shot.height, plain.height);
  EXPECT_LT(shot.OutlineMismatch(plain), 0.05);
  // The click at the button's place reached the button.
  EXPECT_TRUE(clicked);
}

TEST_F(EditorProtocol, AnOpenAndCloseCycleWritesNothingUnderHome)
{
  const TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const fs::path home = folder.Path();
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  const std::vector<std::string> xdg = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
  std::map<std::string, std::string> savedXdg;
  for (const std::string& name : xdg)
    if (const char* v = std::getenv(name.c_str()))
    {
      savedXdg[name] = v;
      unsetenv(name.c_str());
    }
  std::vector<std::string> before, after;
  {
    BundleEditor editor;
    ASSERT_TRUE(editor.plugin) << editor.error;
    before = Listing(home);
    bool unused = false;
    EXPECT_TRUE(editor.OpenAndShoot(false, unused).PagePainted());
    after = Listing(home);
  }
  setenv("HOME", savedHome.c_str(), 1);
  for (const auto& [name, value] : savedXdg)
    setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(after, before);
}

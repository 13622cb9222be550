// The editor end to end in a test host under Xvfb: the bundle loaded with
// dlopen, our real view attached to a parent X window, the host's run loop
// offered through the frame. Built twice: a plain Xlib parent with a poll loop,
// and (TQ_EDITOR_HOST_GTK2) a GTK 2 socket parent with the GLib main loop, the
// shape of Ardour's editor window.
//
// Every wait is for an end state with a generous bound; nothing sleeps and
// then checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>

#include "editorhost/EditorHost.h"
#include "platform/linux/HelperWatchdog.h"
#include "platform/linux/PageStates.h"
#include "platform/linux/XDisplayTest.h"
#include "platform/plugin/TempFolder.h"
#ifdef TQ_EDITOR_HOST_GTK2
#include "editorhost/Gtk2Host.h"
#endif

using namespace tqeditor;
using vst3::IEditController;
namespace fs = std::filesystem;

namespace
{
#ifdef TQ_EDITOR_HOST_GTK2
constexpr const char* kHostName = "gtk2";
#else
constexpr const char* kHostName = "x11";
#endif
constexpr int kWidth = 800;
constexpr int kHeight = 600;
// The one bound for every wait on an end state, a page's first paint and a
// mere click's effect alike: each is only there to turn a hang into a failure.
// A page loaded in a new web process under a load average of 28 took 28 s; a
// shorter bound for "quick" events fails a busy machine, never a fault.
constexpr double kSeconds = 120.0;

// The page after the plug-in has heard its first ten seconds asks for the
// target loudness: where its controls sit at 800 x 600.
constexpr int kTargetInputX = 270, kTargetInputY = 388;
constexpr int kTargetInputLeft = 182, kTargetInputTop = 350, kTargetInputWidth = 178, kTargetInputHeight = 78;
constexpr int kPlusX = 245, kPlusY = 455;
constexpr vst3::ParamID kTargetParam = 0;
constexpr vst3::ParamID kTrimParam = 1;

std::string ShotDir()
{
  const char* dir = std::getenv("TQ_EDITOR_SHOTS");
  return dir ? dir : "";
}

// The state letter of a process, or 0 when it does not exist.
char ProcessState(int pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool Gone(int pid)
{
  const char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

std::set<int> Pids(const std::vector<std::pair<int, std::string>>& processes)
{
  std::set<int> pids;
  for (const auto& p : processes)
    pids.insert(p.first);
  return pids;
}

int FindProcess(int root, const std::string& namePrefix)
{
  for (const auto& [pid, name] : Descendants(root))
    if (name.rfind(namePrefix, 0) == 0)
      return pid;
  return 0;
}

double CpuSeconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec * 1e-6;
}

bool Xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// One host: its parent window, its loop, its frame and a loaded plug-in.
class Host
{
public:
  explicit Host(const std::string& bundle = TQ_VST3_BUNDLE)
  {
#ifdef TQ_EDITOR_HOST_GTK2
    if (!InitGtk2())
      return;
    mGtk = std::make_unique<Gtk2Parent>(kWidth, kHeight);
    mDisplay = mGtk->XDisplay();
    mLoop = MakeGlibLoop();
#else
    mDisplay = XOpenDisplay(nullptr);
    if (!mDisplay)
      return;
    mWindow = MakeParentWindow(mDisplay, kWidth, kHeight);
    if (!WaitMapped(mDisplay, mWindow, kSeconds))
      return;
    mLoop = MakePollLoop(mDisplay);
#endif
    mFrame = std::make_unique<Frame>(*mLoop);
    mFrame->onResizeRequest = [this](int w, int h) { ResizeParent(w, h); };
    mPlugin = Plugin::Load(bundle, mError);
  }

  ~Host()
  {
    mEditor.reset();
    mPlugin.reset();
#ifdef TQ_EDITOR_HOST_GTK2
    mGtk.reset();
    mLoop->RunUntil([] { return false; }, 0.05);
#else
    if (mDisplay)
    {
      if (mWindow)
        XDestroyWindow(mDisplay, mWindow);
      XCloseDisplay(mDisplay);
    }
#endif
  }

  bool Ready() const { return mPlugin != nullptr; }
  const std::string& Error() const { return mError; }
  Loop& GetLoop() { return *mLoop; }
  Plugin& GetPlugin() { return *mPlugin; }
  Display* XDisplay() const { return mDisplay; }

  Window Parent() const
  {
#ifdef TQ_EDITOR_HOST_GTK2
    return mGtk->Xid();
#else
    return mWindow;
#endif
  }

  void ResizeParent(int w, int h)
  {
#ifdef TQ_EDITOR_HOST_GTK2
    mGtk->Resize(w, h);
#else
    XResizeWindow(mDisplay, mWindow, w, h);
    XFlush(mDisplay);
#endif
  }

  void DestroyParent()
  {
#ifdef TQ_EDITOR_HOST_GTK2
    mGtk->Destroy();
#else
    XDestroyWindow(mDisplay, mWindow);
    XFlush(mDisplay);
    mWindow = 0;
#endif
  }

  bool Open()
  {
    mEditor = std::make_unique<Editor>(mPlugin->Controller(), *mFrame);
    return mEditor->Open(Parent(), mError);
  }
  void Close() { mEditor.reset(); }
  Editor* GetEditor() { return mEditor.get(); }

  Snapshot Shot() { return TakeSnapshot(mDisplay, Parent()); }

  bool WaitFor(const std::function<bool()>& done, double seconds = kSeconds)
  {
    return mLoop->RunUntil(done, seconds);
  }

  bool WaitPainted(double seconds = kSeconds)
  {
    return WaitFor([this] { return Shot().PagePainted(); }, seconds);
  }

  // Waits until the page's outlines and text stand still between two snapshots
  // a quarter second apart (its colour background moves all the time).
  Snapshot Settled()
  {
    Snapshot last = Shot();
    Snapshot now;
    WaitFor(
      [&] {
        mLoop->RunUntil([] { return false; }, 0.25);
        now = Shot();
        const bool same = now.width == last.width && now.OutlineMismatch(last) < 0.01;
        last = now;
        return same;
      },
      kSeconds);
    return now;
  }

  void Keep(const Snapshot& shot, const std::string& name)
  {
    if (!ShotDir().empty())
      shot.WritePPM(ShotDir() + "/" + kHostName + "-" + name + ".ppm");
  }

  // Clicks at a point of the parent window, in its own coordinates.
  bool Click(int x, int y) { return Xdotool(MoveTo(x, y) + " click 1"); }

  // Presses at one point of the parent window, moves to another in a few
  // steps and releases there, as a hand drags.
  bool Drag(int fromX, int fromY, int toX, int toY)
  {
    std::string steps = MoveTo(fromX, fromY) + " mousedown 1";
    for (int i = 1; i <= 4; ++i)
      steps += " " + MoveTo(fromX + (toX - fromX) * i / 4, fromY + (toY - fromY) * i / 4) + " sleep 0.05";
    return Xdotool(steps + " mouseup 1");
  }

  // The size of an X window, or 0 x 0 when it is gone.
  std::pair<int, int> WindowSize(Window window) const
  {
    XWindowAttributes attributes{};
    if (!window || !XGetWindowAttributes(mDisplay, window, &attributes))
      return {0, 0};
    return {attributes.width, attributes.height};
  }

  // The helper's window: the one child of the parent.
  Window HelperWindow() const
  {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(mDisplay, Parent(), &root, &parent, &children, &count))
      return 0;
    const Window helper = count == 1 ? children[0] : 0;
    if (children)
      XFree(children);
    return helper;
  }

  bool HasEdit(char kind, vst3::ParamID id)
  {
    for (const auto& e : mPlugin->Handler().Edits())
      if (e.kind == kind && e.id == id)
        return true;
    return false;
  }

  // Idle CPU of this host over `seconds` of its loop: a spinning loop uses all of it.
  double CpuShareWhileIdle(double seconds)
  {
    const double before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    mLoop->RunUntil([] { return false; }, seconds);
    const double wall = MsSince(start) / 1000.0;
    return (CpuSeconds() - before) / wall;
  }

private:
  std::string MoveTo(int x, int y) const
  {
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(mDisplay, Parent(), DefaultRootWindow(mDisplay), x, y, &rx, &ry, &child);
    return "mousemove --sync " + std::to_string(rx) + " " + std::to_string(ry);
  }

  Display* mDisplay = nullptr;
#ifdef TQ_EDITOR_HOST_GTK2
  std::unique_ptr<Gtk2Parent> mGtk;
#else
  Window mWindow = 0;
#endif
  std::unique_ptr<Loop> mLoop;
  std::unique_ptr<Frame> mFrame;
  std::unique_ptr<Plugin> mPlugin;
  std::unique_ptr<Editor> mEditor;
  std::string mError;
};

// The page's resize corner: 8-pixel yellow borders along the page's bottom
// right, 48 pixels long.
bool CornerAt(const Snapshot& s, int width, int height)
{
  if (s.width < width || s.height < height)
    return false;
  const auto yellow = [&](int x, int y) {
    const unsigned p = s.At(x, y);
    return ((p >> 16) & 0xFF) > 230 && ((p >> 8) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 230 && (p & 0xFF) < 110;
  };
  return yellow(width - 4, height - 24) && yellow(width - 24, height - 4) && yellow(width - 4, height - 44) &&
         !yellow(width - 4, height - 60);
}

// The helper and the web processes of an open editor, to follow after close.
std::set<int> EditorProcesses() { return Pids(Descendants(getpid())); }

bool AllGone(Host& host, const std::set<int>& pids)
{
  return host.WaitFor(
    [&] {
      for (int pid : pids)
        if (!Gone(pid))
          return false;
      return true;
    },
    kSeconds);
}
} // namespace

class EditorHost : public XDisplayTest
{
};

TEST_F(EditorHost, ThePageAppearsInTheParentAndEveryTraceGoesOnClose)
{
  Host host;
  ASSERT_TRUE(host.Ready()) << host.Error();
  // The host's own window first (a GTK socket is drawn on the loop's next turns).
  EXPECT_TRUE(host.WaitFor([&] { return host.Shot().ShareNot(kParentColour) < 0.05; }));
  const int fds = OpenFdCount(), threads = ThreadCount();

  const auto opening = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.Open()) << host.Error();
  ASSERT_TRUE(host.WaitPainted());
  // attached() starts the helper and returns: it waits for nothing of WebKit's
  // start, which the first paint includes. A busy machine slows both alike, so
  // the one is held against the other, not against a clock.
  const double paintedMs = MsSince(opening);
  EXPECT_LT(host.GetEditor()->AttachedMs() * 4.0, paintedMs)
    << "attached() took " << host.GetEditor()->AttachedMs() << " ms of the " << paintedMs << " ms to the first paint";
  // The whole page, however long its painting takes.
  Snapshot page;
  EXPECT_TRUE(host.WaitFor([&] {
    page = host.Shot();
    return page.ShareNot(kParentColour) > 0.97;
  })) << "the page covers " << page.ShareNot(kParentColour) << " of the window";
  host.Keep(host.Settled(), "open");
  EXPECT_EQ(page.width, kWidth);
  EXPECT_EQ(page.height, kHeight);

  const std::set<int> processes = EditorProcesses();
  EXPECT_GE(processes.size(), 2u); // the helper and WebKit's own processes
  host.Close();
  EXPECT_TRUE(AllGone(host, processes));
  EXPECT_EQ(host.GetLoop().FdCount(), 0);
  EXPECT_EQ(host.GetLoop().TimerCount(), 0);
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(host.WaitFor([&] { return host.Shot().ShareNot(kParentColour) < 0.05; }));
  host.Keep(host.Shot(), "closed");
}

TEST_F(EditorHost, ClicksTypingScriptsAndResizesReachThePage)
{
  Host host;
  ASSERT_TRUE(host.Ready()) << host.Error();
  host.GetPlugin().Process(11.0);
  ASSERT_TRUE(host.Open()) << host.Error();
  ASSERT_TRUE(host.WaitPainted());
  ASSERT_TRUE(host.WaitFor([&] { return TargetSelectionShown(host.Shot()); }));
  host.Keep(host.Settled(), "target-selection");

  // A click on "+" reaches OnMessageFromWebView, which tells the host.
  ASSERT_TRUE(host.Click(kPlusX, kPlusY));
  EXPECT_TRUE(host.WaitFor([&] { return host.HasEdit('p', kTargetParam); })) << "no performEdit after the click";

  // A script from the plug-in changes the page: the host sets the target, and
  // the figures in the page's field change.
  const Snapshot before = host.Settled();
  IEditController* controller = host.GetPlugin().Controller();
  controller->setParamNormalized(kTargetParam, controller->plainParamToNormalized(kTargetParam, -20.0));
  EXPECT_TRUE(host.WaitFor([&] {
    return host.Shot().OutlineMismatch(before, kTargetInputLeft, kTargetInputTop, kTargetInputWidth,
                                       kTargetInputHeight) > 0.2;
  })) << "the page did not follow the host's value";
  host.Keep(host.Settled(), "target-from-host");

  // Typing reaches a page input: a new target, confirmed with Return.
  ASSERT_TRUE(host.Click(kTargetInputX, kTargetInputY));
  ASSERT_TRUE(Xdotool("key --clearmodifiers ctrl+a"));
  ASSERT_TRUE(Xdotool("type --delay 20 -- -18.5"));
  ASSERT_TRUE(Xdotool("key Return"));
  EXPECT_TRUE(host.WaitFor([&] {
    for (const auto& e : host.GetPlugin().Handler().Edits())
      if (e.kind == 'p' && e.id == kTargetParam &&
          std::fabs(controller->normalizedParamToPlain(kTargetParam, e.value) + 18.5) < 1e-6)
        return true;
    return false;
  })) << "the typed value did not reach the plug-in";
  host.Keep(host.Settled(), "typed");

  // The host resizes its window and tells the view: the page fills the new size.
  host.ResizeParent(1000, 700);
  vst3::ViewRect large{0, 0, 1000, 700};
  EXPECT_EQ(host.GetEditor()->View()->onSize(&large), vst3::kResultOk);
  EXPECT_TRUE(host.WaitFor([&] {
    const Snapshot s = host.Shot();
    // The page's own corner in the window's: laid out at the new size, not a
    // larger helper window around the old layout (what a busy machine shows for a while).
    return s.width == 1000 && s.height == 700 && s.ShareNot(kParentColour) > 0.97 && s.DistinctColours(64) >= 64 &&
           CornerAt(s, 1000, 700);
  })) << "the page did not follow the larger window";
  host.Keep(host.Settled(), "1000x700");
  vst3::ViewRect size{};
  host.GetEditor()->View()->getSize(&size);
  EXPECT_EQ(size.right - size.left, 1000);
  EXPECT_EQ(size.bottom - size.top, 700);

  // The host's content scale becomes the page's zoom: the page's figures grow.
  {
    const Snapshot plain = host.Settled();
    auto* scale = static_cast<vst3::IPlugViewContentScaleSupport*>(nullptr);
    ASSERT_EQ(host.GetEditor()->View()->queryInterface(vst3::IPlugViewContentScaleSupport::kIid.bytes,
                                                        reinterpret_cast<void**>(&scale)),
              vst3::kResultOk);
    EXPECT_EQ(scale->setContentScaleFactor(1.5f), vst3::kResultOk);
    EXPECT_TRUE(host.WaitFor([&] { return host.Shot().OutlineMismatch(plain) > 0.3; })) << "no zoom";
    host.Keep(host.Settled(), "scale-1.5");
    EXPECT_EQ(scale->setContentScaleFactor(1.0f), vst3::kResultOk);
    Snapshot back;
    const bool undone = host.WaitFor([&] {
      back = host.Shot();
      return back.OutlineMismatch(plain) < 0.05;
    });
    EXPECT_TRUE(undone) << "zoom not undone: outlines " << back.OutlineMismatch(plain) << " away";
    if (!undone)
    {
      host.Keep(plain, "scale-1.0-before");
      host.Keep(back, "scale-1.0-after");
    }
    scale->release();
  }

#ifndef TQ_EDITOR_HOST_GTK2
  // onSize alone (a GtkSocket would size its plug itself): the view takes the
  // new size inside a parent that stays larger.
  vst3::ViewRect small{0, 0, 640, 480};
  EXPECT_EQ(host.GetEditor()->View()->onSize(&small), vst3::kResultOk);
  EXPECT_TRUE(host.WaitFor([&] {
    const Snapshot s = host.Shot();
    long green = 0, total = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 660; x < s.width; ++x, ++total)
        green += s.At(x, y) == kParentColour;
    return total > 0 && green > total * 95 / 100 && s.At(320, 240) != kParentColour;
  })) << "onSize did not reach the helper";
  host.Keep(host.Settled(), "onsize-640x480");
#endif
  host.Close();
}

// ---------------------------------------------------------------------------
// The recording overlay covers the page in light and dark mode: WebKitGTK here
// draws no backdrop blur, so the overlay is the page's background colour, opaque,
// and not one pixel of the meters and knobs under it shows. A new instance opens on it.

struct ThemeCase
{
  const char* name;
  int dark;             // the "dark" preference: 1 light, 2 dark
  unsigned background;  // the page's background colour in that mode (theme.css)
};
void PrintTo(const ThemeCase& c, std::ostream* out) { *out << c.name; }

class EditorOverlay : public EditorHost, public testing::WithParamInterface<ThemeCase>
{
protected:
  void SetUp() override
  {
    EditorHost::SetUp();
    if (IsSkipped())
      return;
    // A private settings folder holding the colour mode, read when the plug-in is made.
    const char* previous = std::getenv("XDG_DATA_HOME");
    mPreviousDataHome = previous ? previous : "";
    mHadDataHome = previous != nullptr;
    mDataHome = fs::path(testing::TempDir()) / ("tq-overlay-" + std::string(GetParam().name) + "-" +
                                                 std::to_string(getpid()));
    fs::remove_all(mDataHome);
    fs::create_directories(mDataHome / "TavrinQuorvane");
    std::ofstream(mDataHome / "TavrinQuorvane" / "preferences.json") << "{\"dark\":" << GetParam().dark << "}";
    setenv("XDG_DATA_HOME", mDataHome.c_str(), 1);
  }
  void TearDown() override
  {
    if (mHadDataHome)
      setenv("XDG_DATA_HOME", mPreviousDataHome.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    fs::remove_all(mDataHome);
  }

private:
  fs::path mDataHome;
  std::string mPreviousDataHome;
  bool mHadDataHome = false;
};

// Text and outlines of the page in a colour mode: black on light, white on dark.
bool Ink(unsigned p, bool dark)
{
  const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return dark ? r > 0xB0 && g > 0xB0 && b > 0xB0 : NearBlack(p);
}

// Runs of three or more ink pixels along the rows of a rectangle: a figure's
// strokes or a knob's outline, which a blurred or half-covered page still shows.
int InkRuns(const Snapshot& s, bool dark, int left, int top, int width, int height)
{
  int runs = 0;
  for (int y = top; y < top + height; ++y)
  {
    int length = 0;
    for (int x = left; x < left + width; ++x)
    {
      length = Ink(s.At(x, y), dark) ? length + 1 : 0;
      runs += length == 3;
    }
  }
  return runs;
}

// Share of a snapshot's pixels that are dark.
double DarkShare(const Snapshot& s)
{
  long dark = 0;
  for (unsigned p : s.pixels)
    dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x60;
  return static_cast<double>(dark) / static_cast<double>(s.pixels.size());
}

// Where the page has its meters and knobs at 800 x 600, clear of the overlay's
// own logo, texts, status box and progress bar.
struct Area
{
  const char* name;
  int left, top, width, height;
};
constexpr Area kCoveredAreas[] = {
  {"TRIM knob", 100, 40, 200, 100},
  {"CEILING knob, above the status box", 100, 290, 240, 30},
  {"CEILING knob, beside the status", 130, 339, 215, 80},
  {"meter labels and MOM LUFS box, above the logo", 400, 55, 385, 88},
  {"MOM and SHORT LUFS boxes, right of the logo", 605, 55, 180, 265},
  {"SHORT LUFS box, below the logo", 510, 224, 275, 96},
  {"INT LUFS box, right of the status", 470, 339, 315, 80},
  {"RESET METER, right of the progress bar", 705, 420, 80, 70},
};

// Every pixel of the areas is the overlay's background: the count of those that
// are not, and the first of them, named.
std::string PageShowingThrough(const Snapshot& s, unsigned background)
{
  std::ostringstream out;
  for (const Area& a : kCoveredAreas)
  {
    long foreign = 0;
    int firstX = 0, firstY = 0;
    for (int y = a.top; y < a.top + a.height; ++y)
      for (int x = a.left; x < a.left + a.width; ++x)
        if (s.At(x, y) != background && foreign++ == 0)
        {
          firstX = x;
          firstY = y;
        }
    if (foreign > 0)
      out << a.name << ": " << foreign << " pixels differ from the background, the first at " << firstX << ","
          << firstY << " is #" << std::hex << std::setw(6) << std::setfill('0') << s.At(firstX, firstY) << std::dec
          << std::setfill(' ') << "\n";
  }
  return out.str();
}

// The recording overlay up and its entrance fade over, in either colour mode
// (a page in auto mode follows the system or the clock).
bool RecordingOverlayWhole(const Snapshot& s)
{
  return RecordingShown(s) && (PageShowingThrough(s, 0xFFFFFF).empty() || PageShowingThrough(s, 0x222222).empty());
}

TEST_P(EditorOverlay, TheRecordingOverlayHidesTheMetersAndKnobsUnderIt)
{
  const bool dark = GetParam().dark == 2;
  const unsigned background = GetParam().background;
  Host host;
  ASSERT_TRUE(host.Ready()) << host.Error();
  ASSERT_TRUE(host.Open()) << host.Error();
  // The page's first paint already has the user's colour mode: the page stays
  // out of sight until it has its state.
  Snapshot first;
  ASSERT_TRUE(host.WaitFor(
    [&] {
      first = host.Shot();
      return first.PagePainted();
    },
    kSeconds));
  host.Keep(first, std::string("first-paint-") + GetParam().name);
  EXPECT_EQ(DarkShare(first) > 0.5, dark) << "first paint in the wrong colour mode, dark share " << DarkShare(first);
  // The overlay's own "Recording..." is written in the mode's ink.
  constexpr int kStatusLeft = 350, kStatusTop = 340, kStatusWidth = 100, kStatusHeight = 25;
  ASSERT_TRUE(host.WaitFor(
    [&] { return InkRuns(host.Shot(), dark, kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight) > 20; }))
    << "no recording overlay";
  // Once the overlay's 0.6 s entrance fade is over (later on a busy machine,
  // where the fade can stall long enough to look settled), nothing of the page
  // shows. An overlay that lets the page through never gets there.
  Snapshot shot;
  std::string through;
  EXPECT_TRUE(host.WaitFor([&] {
    shot = host.Shot();
    through = PageShowingThrough(shot, background);
    return through.empty() && InkRuns(shot, dark, kStatusLeft, kStatusTop, kStatusWidth, kStatusHeight) > 20;
  })) << "the page shows through the overlay:\n"
      << through;
  host.Keep(shot, std::string("overlay-") + GetParam().name);
  host.Close();
}

INSTANTIATE_TEST_SUITE_P(Themes, EditorOverlay,
                         testing::Values(ThemeCase{"light", 1, 0xFFFFFF}, ThemeCase{"dark", 2, 0x222222}),
                         [](const testing::TestParamInfo<ThemeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The editor's size, whoever changes it: the host's window, the helper's
// window and the page (its resize corner sits in the window's corner) agree.

enum class ResizedBy
{
  kPageCorner,
  kHost,
};

struct ResizeCase
{
  const char* name;
  ResizedBy by;
  int dragToX; // where the corner is dragged; the page keeps its proportions
  int width;
  int height;
};

TEST_F(EditorHost, TheResizeCornerAndTheHostResizeWindowHelperAndPageAlike)
{
  Host host;
  ASSERT_TRUE(host.Ready()) << host.Error();
  ASSERT_TRUE(host.Open()) << host.Error();
  ASSERT_TRUE(host.WaitPainted());
  vst3::IPlugView* view = host.GetEditor()->View();
  EXPECT_EQ(view->canResize(), vst3::kResultTrue);
  ASSERT_TRUE(host.WaitFor([&] { return CornerAt(host.Shot(), kWidth, kHeight); })) << "no resize corner";

  const ResizeCase cases[] = {
    {"corner dragged out", ResizedBy::kPageCorner, 1000, 1000, 750},
    {"corner dragged in", ResizedBy::kPageCorner, 600, 600, 450},
    {"host grows", ResizedBy::kHost, 0, 900, 700},
    {"host shrinks", ResizedBy::kHost, 0, 700, 500},
    // The page's minimum is half its width at setup.
    {"corner dragged past the minimum", ResizedBy::kPageCorner, 300, 400, 300},
  };
  int width = kWidth, height = kHeight;
  for (const ResizeCase& c : cases)
  {
    if (c.by == ResizedBy::kPageCorner)
    {
      // From inside the corner to where the new corner is to be.
      ASSERT_TRUE(host.Drag(width - 20, height - 20, c.dragToX, c.height - 20)) << c.name;
    }
    else
    {
      // As Ardour does: the window first, then onSize with its new size.
      host.ResizeParent(c.width, c.height);
      vst3::ViewRect rect{0, 0, c.width, c.height};
      EXPECT_EQ(view->onSize(&rect), vst3::kResultOk) << c.name;
    }
    Snapshot shot;
    std::pair<int, int> parent, helper;
    vst3::ViewRect size{};
    const bool agree = host.WaitFor([&] {
      parent = host.WindowSize(host.Parent());
      helper = host.WindowSize(host.HelperWindow());
      view->getSize(&size);
      shot = host.Shot();
      return parent == std::make_pair(c.width, c.height) && helper == parent &&
             size.right - size.left == c.width && size.bottom - size.top == c.height &&
             CornerAt(shot, c.width, c.height) && shot.PagePainted();
    });
    EXPECT_TRUE(agree) << c.name << ": window " << parent.first << "x" << parent.second << ", helper " << helper.first
                       << "x" << helper.second << ", editor " << size.right - size.left << "x"
                       << size.bottom - size.top << ", page corner "
                       << (CornerAt(shot, c.width, c.height) ? "in place" : "elsewhere");
    host.Keep(shot, "resized-" + std::to_string(c.width) + "x" + std::to_string(c.height));
    width = c.width;
    height = c.height;
  }

  // A host asking first is kept within the editor's minimum and maximum.
  vst3::ViewRect tiny{10, 20, 110, 120}, huge{0, 0, 5000, 5000};
  EXPECT_EQ(view->checkSizeConstraint(&tiny), vst3::kResultTrue);
  EXPECT_EQ(tiny.right - tiny.left, 266);
  EXPECT_EQ(tiny.bottom - tiny.top, 200);
  EXPECT_EQ(tiny.left, 10);
  EXPECT_EQ(view->checkSizeConstraint(&huge), vst3::kResultTrue);
  EXPECT_EQ(huge.right - huge.left, 2400);
  EXPECT_EQ(huge.bottom - huge.top, 1800);
  host.Close();
}

TEST_F(EditorHost, TenOpenAndCloseCyclesLeaveNothingBehind)
{
  Host host;
  ASSERT_TRUE(host.Ready()) << host.Error();
  // One cycle first: the host's own libraries settle (X, GLib) before counting.
  ASSERT_TRUE(host.Open()) << host.Error();
  ASSERT_TRUE(host.WaitPainted());
  host.Close();
  const int fds = OpenFdCount(), threads = ThreadCount();
  for (int cycle = 0; cycle < 10; ++cycle)
  {
    ASSERT_TRUE(host.Open()) << host.Error();
    ASSERT_TRUE(host.WaitPainted()) << "cycle " << cycle;
    const std::set<int> processes = EditorProcesses();
    host.Close();
    ASSERT_TRUE(AllGone(host, processes)) << "cycle " << cycle;
    EXPECT_EQ(host.GetLoop().FdCount(), 0);
    EXPECT_EQ(host.GetLoop().TimerCount(), 0);
  }
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(Descendants(getpid()).empty());
}

// ---------------------------------------------------------------------------
// Failures: whatever breaks, the host neither hangs nor spins, and no helper
// or web process outlives the editor.

enum class Failure
{
  kHelperMissing,
  kHostKilled,
  kParentDestroyed,
  kHelperKilled,
  kHelperHung,
  kWebProcessKilled,
};

struct FailureCase
{
  const char* name;
  Failure failure;
};

class EditorHostFailure : public EditorHost, public testing::WithParamInterface<FailureCase>
{
};

// A copy of the bundle whose helper is missing (`helperScript` empty) or is
// the given shell script. The copy holds the whole .so (tens of megabytes), so
// it lives in a temporary folder that goes with it.
class BundleCopy
{
public:
  explicit BundleCopy(const std::string& helperScript)
  {
    if (mFolder.Path().empty())
      return;
    const fs::path dir = fs::path(Path()) / "Contents" / "x86_64-linux";
    fs::create_directories(dir);
    fs::copy_file(fs::path(TQ_VST3_BUNDLE) / "Contents" / "x86_64-linux" / "TavrinQuorvane.so", dir / "TavrinQuorvane.so");
    if (!helperScript.empty())
    {
      std::ofstream(dir / "tavrinquorvane-editor") << "#!/bin/sh\n" << helperScript << "\n";
      fs::permissions(dir / "tavrinquorvane-editor", fs::perms::owner_all);
    }
  }
  std::string Path() const { return mFolder.Path().empty() ? std::string() : mFolder / "TavrinQuorvane.vst3"; }

private:
  TempFolder mFolder;
};

void HelperMissing()
{
  {
    const BundleCopy copy("");
    Host host(copy.Path());
    ASSERT_TRUE(host.Ready()) << host.Error();
    // No helper: no view, and the host shows its own editor.
    EXPECT_EQ(host.GetPlugin().Controller()->createView("editor"), nullptr);
  }
  {
    // A helper that cannot start (as with a missing shared library): the view
    // opens, the helper ends, is started once more, ends again, and is left alone.
    const BundleCopy copy("exit 127");
    Host host(copy.Path());
    ASSERT_TRUE(host.Ready()) << host.Error();
    ASSERT_TRUE(host.Open()) << host.Error();
    EXPECT_TRUE(host.WaitFor([&] { return host.GetLoop().FdCount() == 0; }));
    EXPECT_LT(host.CpuShareWhileIdle(1.0), 0.5);
    host.Close();
    EXPECT_TRUE(Descendants(getpid()).empty());
  }
}

// A host process killed with the editor open takes the helper and the web
// processes with it.
void HostKilled()
{
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0)
  {
    dup2(out[1], 1);
    close(out[0]);
    execl(TQ_EDITORHOST_TOOL, TQ_EDITORHOST_TOOL, TQ_VST3_BUNDLE, "--seconds", "600", nullptr);
    _exit(127);
  }
  close(out[1]);
  // The tool prints its "painted" line once the page is on the screen.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (text.find("page painted") == std::string::npos && (n = read(out[0], buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  ASSERT_NE(text.find("page painted"), std::string::npos) << text;
  EXPECT_EQ(text.find("NOT"), std::string::npos) << text;
  const std::set<int> processes = Pids(Descendants(host));
  EXPECT_GE(processes.size(), 2u);
  kill(host, SIGKILL);
  int status = 0;
  waitpid(host, &status, 0);
  close(out[0]);
  // No loop to run here: wait on the processes themselves.
  const auto start = std::chrono::steady_clock::now();
  bool gone = false;
  while (!gone && MsSince(start) < kSeconds * 1000.0)
  {
    gone = true;
    for (int pid : processes)
      gone = gone && Gone(pid);
    if (!gone)
      usleep(10000);
  }
  EXPECT_TRUE(gone) << "a helper or web process outlived its host";
}

TEST_P(EditorHostFailure, TheHostStaysResponsiveAndNothingOutlivesTheEditor)
{
  if (GetParam().failure == Failure::kHelperMissing)
    return HelperMissing();
  if (GetParam().failure == Failure::kHostKilled)
    return HostKilled();
  Host host;
  ASSERT_TRUE(host.Ready()) << host.Error();
  ASSERT_TRUE(host.Open()) << host.Error();
  ASSERT_TRUE(host.WaitPainted());
  const int helper = FindProcess(getpid(), "tavrinquorvane");
  ASSERT_GT(helper, 0);
  std::set<int> processes = EditorProcesses();

  switch (GetParam().failure)
  {
    case Failure::kHelperMissing:
    case Failure::kHostKilled: break;
    case Failure::kParentDestroyed:
      host.DestroyParent();
      // The helper says its parent is gone and ends; it is not started again.
      EXPECT_TRUE(AllGone(host, processes));
      EXPECT_TRUE(host.WaitFor([&] { return host.GetLoop().FdCount() == 0; }));
      break;
    case Failure::kHelperKilled:
    {
      kill(helper, SIGKILL);
      // Started once more, and the page comes back.
      int second = 0;
      ASSERT_TRUE(host.WaitFor([&] {
        second = FindProcess(getpid(), "tavrinquorvane");
        return second > 0 && second != helper;
      }));
      EXPECT_TRUE(host.WaitPainted());
      for (int pid : EditorProcesses())
        processes.insert(pid);
      kill(second, SIGKILL);
      // Not a third time: the channel is no longer watched, so the loop cannot spin on it.
      EXPECT_TRUE(host.WaitFor([&] { return host.GetLoop().FdCount() == 0; }));
      EXPECT_TRUE(AllGone(host, processes));
      break;
    }
    case Failure::kHelperHung:
    {
      kill(helper, SIGSTOP);
      // The plug-in keeps sending; nothing blocks the host's thread.
      // The plug-in keeps sending; nothing blocks the host's thread.
      EXPECT_FALSE(NeededWaking(helper, kSeconds, [&] {
        for (int i = 0; i < 20000; ++i)
          host.GetPlugin().Controller()->setParamNormalized(kTrimParam, (i % 100) / 100.0);
      })) << "the host's thread waited for the stopped helper";
      break;
    }
    case Failure::kWebProcessKilled:
    {
      // The page as the plug-in's state made it: the recording overlay is up,
      // its entrance fade over. A picture that merely stands still can be a
      // fade stalled on a busy machine, which the page after the reload, its
      // fade over, would never match.
      Snapshot before;
      ASSERT_TRUE(host.WaitFor([&] {
        before = host.Shot();
        return RecordingOverlayWhole(before);
      }));
      // Process names are cut to 15 characters.
      const int web = FindProcess(helper, "WebKitWebProc");
      ASSERT_GT(web, 0);
      kill(web, SIGKILL);
      // The helper loads the page again in a new web process, and the page's
      // handshake gives it its state back.
      EXPECT_TRUE(host.WaitFor([&] {
        const int now = FindProcess(helper, "WebKitWebProc");
        return now > 0 && now != web;
      }));
      // The new page shows its bare markup until its scripts have run and the
      // plug-in has answered its handshake (the old frame may stay up until then).
      EXPECT_TRUE(host.WaitFor([&] { return !RecordingShown(host.Shot()); }));
      Snapshot back;
      EXPECT_TRUE(host.WaitFor([&] {
        back = host.Shot();
        return back.PagePainted() && RecordingOverlayWhole(back) && back.OutlineMismatch(before) < 0.05;
      }));
      host.Keep(back, "after-web-process-killed");
      for (int pid : EditorProcesses())
        processes.insert(pid);
      break;
    }
  }

  // The host's loop returns on time and does not spin.
  EXPECT_LT(host.CpuShareWhileIdle(1.0), 0.5);
  // Closing asks the helper to quit and ends it after a short grace: it never
  // waits for a helper that does not answer (the stopped one above).
  EXPECT_FALSE(NeededWaking(helper, kSeconds, [&] { host.Close(); })) << "closing waited for the helper";
  for (int pid : EditorProcesses())
    processes.insert(pid);
  EXPECT_TRUE(AllGone(host, processes));
  EXPECT_EQ(host.GetLoop().FdCount(), 0);
  EXPECT_EQ(host.GetLoop().TimerCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, EditorHostFailure,
                         testing::Values(FailureCase{"HelperMissing", Failure::kHelperMissing},
                                         FailureCase{"HostKilled", Failure::kHostKilled},
                                         FailureCase{"ParentDestroyed", Failure::kParentDestroyed},
                                         FailureCase{"HelperKilled", Failure::kHelperKilled},
                                         FailureCase{"HelperHung", Failure::kHelperHung},
                                         FailureCase{"WebProcessKilled", Failure::kWebProcessKilled}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

#pragma once
// Test hosts for the plug-in's editor on Linux: a parent X11 window, the host's
// run loop offered through the IPlugFrame, and the plug-in loaded from its
// bundle with dlopen, as Ardour does it. Two shapes of host share this: a plain
// Xlib window with a poll loop, and a GTK 2 socket with the GLib main loop.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "vst3host/Host.h"

namespace tqeditor
{
using namespace vst3;

// The host's event loop, as the run loop the plug-in registers with sees it.
class Loop
{
public:
  virtual ~Loop() = default;
  virtual void AddFd(int fd, std::function<void()> onReadable) = 0;
  virtual void RemoveFd(int fd) = 0;
  virtual int AddTimer(unsigned milliseconds, std::function<void()> onTimer) = 0;
  virtual void RemoveTimer(int id) = 0;
  // Runs the loop until `done` holds or `seconds` pass; whether it holds.
  virtual bool RunUntil(const std::function<bool()>& done, double seconds) = 0;
  // Registered descriptors and timers (0 and 0 once the editor is closed).
  virtual int FdCount() const = 0;
  virtual int TimerCount() const = 0;
};

// Xlib window and poll(2): the plain host.
std::unique_ptr<Loop> MakePollLoop(Display* display);

// IPlugFrame and IRunLoop on one object, as Ardour offers them.
class Frame final : public IPlugFrame, public Linux::IRunLoop
{
public:
  explicit Frame(Loop& loop) : mLoop(loop) {}
  tresult queryInterface(const TUID iid, void** obj) override;
  uint32 addRef() override { return ++mRefs; }
  uint32 release() override { return --mRefs; }

  // Ardour resizes its window and calls onSize inside this call.
  tresult resizeView(IPlugView* view, ViewRect* newSize) override;

  tresult registerEventHandler(Linux::IEventHandler* handler, int fd) override;
  tresult unregisterEventHandler(Linux::IEventHandler* handler) override;
  tresult registerTimer(Linux::ITimerHandler* handler, uint64 milliseconds) override;
  tresult unregisterTimer(Linux::ITimerHandler* handler) override;

  // Called with the new size when the plug-in asks to be resized.
  std::function<void(int, int)> onResizeRequest;
  int ResizeRequests() const { return mResizeRequests; }

private:
  Loop& mLoop;
  uint32 mRefs = 0;
  int mResizeRequests = 0;
  std::vector<std::pair<Linux::IEventHandler*, int>> mFds;
  std::vector<std::pair<Linux::ITimerHandler*, int>> mTimers;
};

// One plug-in instance from a bundle, ready to open its editor.
class Plugin
{
public:
  static std::unique_ptr<Plugin> Load(const std::string& bundle, std::string& error);
  ~Plugin();
  IEditController* Controller() const { return mInstance->Controller(); }
  tqhost::ComponentHandler& Handler() { return mHandler; }
  // Processes `seconds` of a stereo sine of the given peak, continuing where
  // the last call stopped, as a playing host would (the plug-in records its
  // first ten seconds to learn the material).
  void Process(double seconds, double peak = 0.25);

private:
  Plugin() = default;
  std::unique_ptr<tqhost::Module> mModule;
  std::unique_ptr<tqhost::PluginInstance> mInstance;
  tqhost::HostApplication mApp{"TQ Editor Host"};
  tqhost::ComponentHandler mHandler;
  bool mProcessing = false;
  long mPlayed = 0;
};

// The editor opened in a parent window: createView, setFrame, attached; and
// removed, setFrame(null), release on Close.
class Editor
{
public:
  Editor(IEditController* controller, Frame& frame) : mController(controller), mFrame(frame) {}
  ~Editor() { Close(); }
  // False, with `error` filled, when the view is missing or refuses.
  bool Open(Window parent, std::string& error);
  void Close();
  IPlugView* View() const { return mView; }
  // How long attached() took.
  double AttachedMs() const { return mAttachedMs; }

private:
  IEditController* mController;
  Frame& mFrame;
  IPlugView* mView = nullptr;
  bool mAttached = false;
  double mAttachedMs = 0.0;
};

// The plain host's window colour, which no page uses.
constexpr unsigned kParentColour = 0x20C040;

// Pixels of a window, as 0xRRGGBB, read from the screen (children included).
struct Snapshot
{
  int width = 0;
  int height = 0;
  std::vector<unsigned> pixels;
  unsigned At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Share of pixels that differ from `colour`.
  double ShareNot(unsigned colour) const;
  // Distinct colours, counted up to `cap`: a toolkit's plain background has
  // one, a painted page hundreds.
  int DistinctColours(int cap = 1000) const;
  // The page is on the screen: the parent is covered and not by one plain colour.
  bool PagePainted() const { return ShareNot(kParentColour) > 0.9 && DistinctColours(64) >= 64; }
  // Share of pixels in a rectangle that differ between two snapshots of one size.
  double ShareChanged(const Snapshot& other, int x, int y, int w, int h) const;
  // Outlines and text (near-black pixels) that are not in the same place in
  // `other`, as a share of this snapshot's near-black pixels in the rectangle.
  // The page's animated colour background does not count.
  double OutlineMismatch(const Snapshot& other, int x, int y, int w, int h) const;
  double OutlineMismatch(const Snapshot& other) const { return OutlineMismatch(other, 0, 0, width, height); }
  bool WritePPM(const std::string& path) const;
};
Snapshot TakeSnapshot(Display* display, Window window);

// A top-level window of the plain host, in kParentColour.
Window MakeParentWindow(Display* display, int width, int height);
// Waits for the window's MapNotify (the window selected StructureNotifyMask).
bool WaitMapped(Display* display, Window window, double seconds);

// Processes of this host's children and their children: pid and name. [any thread]
std::vector<std::pair<int, std::string>> Descendants(int pid);
int ThreadCount();
int OpenFdCount();

double MsSince(std::chrono::steady_clock::time_point start);
} // namespace tqeditor

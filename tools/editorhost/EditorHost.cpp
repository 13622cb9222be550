/*
 * Hosts a plug-in's editor under X11 for tests. Plugin::Load opens a bundle, creates and
 * initializes its first class at 48 kHz with 1024-frame 32-bit blocks, and activates it. Process
 * turns processing on at its first call and feeds a swelling sine. An Editor attaches the
 * controller's view to an X window through a Frame. The Frame passes the plug-in's fd and timer
 * registrations to a Loop and keeps each handler's ids so it can unregister them. The Editor holds
 * the Plugin's raw controller pointer, so the Plugin must outlive it. Snapshot helpers read screen
 * pixels, and /proc helpers count descendant processes, threads and descriptors.
 */
#include "editorhost/EditorHost.h"

#include <X11/Xutil.h>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace tqeditor
{
using Clock = std::chrono::steady_clock;

// Returns milliseconds as a double, so sub-millisecond timings are kept.
double MsSince(Clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

namespace
{
class PollLoop final : public Loop
{
public:
  explicit PollLoop(Display* display) : mDisplay(display) {}

  // Registering an fd that is already present replaces its callback.
  void AddFd(int fd, std::function<void()> onReadable) override { mFds[fd] = std::move(onReadable); }
  void RemoveFd(int fd) override { mFds.erase(fd); }
  int AddTimer(unsigned ms, std::function<void()> onTimer) override
  {
    // Timer ids start at 1 and are never reused within one loop.
    const int id = ++mNextTimer;
    mTimers[id] = Timer{std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms), std::move(onTimer)};
    return id;
  }
  void RemoveTimer(int id) override { mTimers.erase(id); }
  int FdCount() const override { return static_cast<int>(mFds.size()); }
  int TimerCount() const override { return static_cast<int>(mTimers.size()); }

  // Each turn drains X, tests done, then sleeps until the earliest timer, the deadline or 10 ms.
  // It then runs the ready fd callbacks and the due timers. done is tested before the deadline, so
  // it wins a tie.
  bool RunUntil(const std::function<bool()>& done, double seconds) override
  {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;)
    {
      DrainX();
      if (done())
        return true;
      const auto now = Clock::now();
      if (now >= end)
        return false;
      auto wake = end;
      for (const auto& [id, t] : mTimers)
        wake = std::min(wake, t.due);
      std::vector<pollfd> fds;
      if (mDisplay)
        fds.push_back({ConnectionNumber(mDisplay), POLLIN, 0});
      // Records which fd sits in each pollfd slot, because handlers may change mFds during
      // dispatch.
      std::vector<int> order;
      for (const auto& [fd, cb] : mFds)
      {
        fds.push_back({fd, POLLIN, 0});
        order.push_back(fd);
      }
      // The wait is rounded up, so a timer due in 3.2 ms gives a 4 ms wait.
      const auto waitMs = std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
      // A short cap keeps X events flowing even when they arrive queued inside Xlib.
      poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(waitMs, 10)));
      // When a display is present, slot 0 is the X connection. Its readiness only wakes the poll;
      // the next DrainX empties it.
      const size_t first = mDisplay ? 1 : 0;
      for (size_t i = 0; i < order.size(); ++i)
      {
        if (!(fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        // A handler may unregister itself or others while this runs.
        const auto it = mFds.find(order[i]);
        if (it != mFds.end())
        {
          // The callback is copied so it stays alive even if it unregisters its own fd.
          auto cb = it->second;
          cb();
        }
      }
      const auto after = Clock::now();
      // Due ids are collected first, because callbacks may add or remove timers while the map is
      // being walked.
      std::vector<int> dueTimers;
      for (const auto& [id, t] : mTimers)
        if (t.due <= after)
          dueTimers.push_back(id);
      for (int id : dueTimers)
      {
        auto it = mTimers.find(id);
        if (it == mTimers.end())
          continue;
        // The next due time counts from this pass, not from the old due time, so a late timer
        // fires once rather than catching up.
        it->second.due = after + it->second.interval;
        auto cb = it->second.callback;
        cb();
      }
    }
  }

private:
  // X events are taken off the queue and dropped; none is handled.
  void DrainX()
  {
    if (!mDisplay)
      return;
    while (XPending(mDisplay))
    {
      XEvent event;
      XNextEvent(mDisplay, &event);
    }
  }

  struct Timer
  {
    std::chrono::milliseconds interval;
    Clock::time_point due;
    std::function<void()> callback;
  };
  Display* mDisplay;
  std::map<int, std::function<void()>> mFds;
  std::map<int, Timer> mTimers;
  int mNextTimer = 0;
};
} // namespace

std::unique_ptr<Loop> MakePollLoop(Display* display) { return std::make_unique<PollLoop>(display); }

// ---------------------------------------------------------------------------

tresult Frame::queryInterface(const TUID iid, void** obj)
{
  if (!obj || !iid)
    return kInvalidArgument;
  *obj = nullptr;
  // Both the FUnknown and IPlugFrame ids yield the IPlugFrame base. Any other id leaves obj null.
  if (FUnknown::kIid.Matches(iid) || IPlugFrame::kIid.Matches(iid))
    *obj = static_cast<IPlugFrame*>(this);
  else if (Linux::IRunLoop::kIid.Matches(iid))
    *obj = static_cast<Linux::IRunLoop*>(this);
  else
    return kNoInterface;
  // addRef only counts references; the Frame's lifetime belongs to its owner.
  addRef();
  return kResultOk;
}

tresult Frame::resizeView(IPlugView* view, ViewRect* newSize)
{
  if (!view || !newSize)
    return kInvalidArgument;
  ++mResizeRequests;
  if (onResizeRequest)
    onResizeRequest(newSize->right - newSize->left, newSize->bottom - newSize->top);
  return view->onSize(newSize);
}

namespace
{
// Removes every registration of `handler` from `list` and from the loop; an
// unknown handler is an invalid argument.
template <class Handler, class RemoveFromLoop>
tresult Unregister(std::vector<std::pair<Handler*, int>>& list, Handler* handler, RemoveFromLoop remove)
{
  const auto mine = [handler](const std::pair<Handler*, int>& entry) { return entry.first == handler; };
  bool found = false;
  for (const auto& entry : list)
    if (mine(entry))
    {
      // A handler registered on several fds or timers has every one of them removed.
      remove(entry.second);
      found = true;
    }
  // The entries are erased only after the loop, so the list is not changed while it is being
  // iterated.
  list.erase(std::remove_if(list.begin(), list.end(), mine), list.end());
  return found ? kResultOk : kInvalidArgument;
}
} // namespace

tresult Frame::registerEventHandler(Linux::IEventHandler* handler, int fd)
{
  if (!handler || fd < 0)
    return kInvalidArgument;
  // The lambda holds the raw handler, which must stay valid until it is unregistered.
  mFds.emplace_back(handler, fd);
  mLoop.AddFd(fd, [handler, fd] { handler->onFDIsSet(fd); });
  return kResultOk;
}

tresult Frame::unregisterEventHandler(Linux::IEventHandler* handler)
{
  return Unregister(mFds, handler, [this](int fd) { mLoop.RemoveFd(fd); });
}

tresult Frame::registerTimer(Linux::ITimerHandler* handler, uint64 milliseconds)
{
  // A zero-period timer is refused.
  if (!handler || milliseconds == 0)
    return kInvalidArgument;
  const int id = mLoop.AddTimer(static_cast<unsigned>(milliseconds), [handler] { handler->onTimer(); });
  mTimers.emplace_back(handler, id);
  return kResultOk;
}

tresult Frame::unregisterTimer(Linux::ITimerHandler* handler)
{
  return Unregister(mTimers, handler, [this](int id) { mLoop.RemoveTimer(id); });
}

// ---------------------------------------------------------------------------

std::unique_ptr<Plugin> Plugin::Load(const std::string& bundle, std::string& error)
{
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->mModule = tqhost::Module::Load(bundle, error);
  if (!plugin->mModule)
    return nullptr;
  const auto classes = plugin->mModule->Classes();
  if (classes.empty())
  {
    error = "no class in the bundle";
    return nullptr;
  }
  // Only the bundle's first class is used.
  plugin->mInstance = tqhost::PluginInstance::Create(plugin->mModule->Factory(), classes.front().cid, error);
  if (!plugin->mInstance)
    return nullptr;
  // A controller is required because Editor needs it.
  if (plugin->mInstance->Initialize(&plugin->mApp) != kResultOk || !plugin->mInstance->Controller())
  {
    error = "initialize failed";
    return nullptr;
  }
  plugin->mInstance->SetHandler(&plugin->mHandler);
  // The rate and block size match the constants in Process.
  plugin->mInstance->Setup(48000.0, 1024, kSample32);
  plugin->mInstance->Component()->setActive(1);
  return plugin;
}

void Plugin::Process(double seconds, double peak)
{
  constexpr int kBlock = 1024;
  tqhost::AudioBlock block(2, 2, kBlock, false);
  if (!mProcessing)
    mInstance->Processor()->setProcessing(1);
  mProcessing = true;
  // The loop runs in whole blocks, so it rounds up: 0.1 s is 4800 frames, which gives 5 blocks
  // (5120 frames), and mPlayed advances by 5120.
  const long frames = static_cast<long>(seconds * 48000.0);
  for (long done = 0; done < frames; done += kBlock, mPlayed += kBlock)
  {
    for (int i = 0; i < kBlock; ++i)
    {
      // A slow swell, so the loudness readings keep moving.
      const double t = static_cast<double>(mPlayed + i) / 48000.0;
      // The level swells between 0.2 and 1.0 times peak at 0.3 Hz, on a 440 Hz tone.
      const double v = peak * (0.6 + 0.4 * std::sin(2.0 * 3.14159265358979 * 0.3 * t)) *
                       std::sin(2.0 * 3.14159265358979 * 440.0 * t);
      block.SetInput(0, i, v);
      block.SetInput(1, i, v);
    }
    mInstance->Processor()->process(&block.Data(kBlock));
  }
}

Plugin::~Plugin()
{
  // Teardown reverses Load: processing off, deactivate, terminate. The instance is freed before
  // the module that holds its code.
  if (mInstance)
  {
    if (mProcessing)
      mInstance->Processor()->setProcessing(0);
    mInstance->Component()->setActive(0);
    mInstance->Terminate();
  }
  mInstance.reset();
  mModule.reset();
}

bool Editor::Open(Window parent, std::string& error)
{
  // Opening again closes the earlier view first.
  Close();
  mView = mController->createView("editor");
  if (!mView)
  {
    error = "createView returned no view";
    return false;
  }
  // A refused view stays in mView until Close or the destructor releases it.
  if (mView->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
  {
    error = "X11EmbedWindowID not supported";
    return false;
  }
  mView->setFrame(&mFrame);
  const auto start = Clock::now();
  const tresult r = mView->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID);
  // The time covers only the attached() call and is recorded even when that call fails.
  mAttachedMs = MsSince(start);
  if (r != kResultOk)
  {
    error = "attached failed";
    return false;
  }
  mAttached = true;
  return true;
}

void Editor::Close()
{
  if (!mView)
    return;
  // removed() is called only when attached() succeeded.
  if (mAttached)
    mView->removed();
  mAttached = false;
  // The frame is cleared before release, so the view keeps no pointer to it.
  mView->setFrame(nullptr);
  mView->release();
  mView = nullptr;
}

// ---------------------------------------------------------------------------

double Snapshot::ShareNot(unsigned colour) const
{
  if (pixels.empty())
    return 0.0;
  const auto n = std::count_if(pixels.begin(), pixels.end(), [colour](unsigned p) { return p != colour; });
  return static_cast<double>(n) / static_cast<double>(pixels.size());
}

// Distinct colours are found by linear search and the search stops at cap. A non-empty snapshot
// with cap ≤ 1 returns 1.
int Snapshot::DistinctColours(int cap) const
{
  std::vector<unsigned> seen;
  for (unsigned p : pixels)
    if (std::find(seen.begin(), seen.end(), p) == seen.end())
    {
      seen.push_back(p);
      if (static_cast<int>(seen.size()) >= cap)
        break;
    }
  return static_cast<int>(seen.size());
}

double Snapshot::ShareChanged(const Snapshot& other, int x, int y, int w, int h) const
{
  // Different sizes or an empty rectangle count as fully changed.
  if (other.width != width || other.height != height || w <= 0 || h <= 0)
    return 1.0;
  long changed = 0;
  for (int j = y; j < y + h && j < height; ++j)
    for (int i = x; i < x + w && i < width; ++i)
      changed += At(i, j) != other.At(i, j);
  // The rectangle is clipped at the right and bottom edges, but the divisor stays w×h. If 5 of 10
  // columns lie inside the window and all of them changed, the result is 0.5.
  return static_cast<double>(changed) / (static_cast<double>(w) * h);
}

double Snapshot::OutlineMismatch(const Snapshot& other, int x, int y, int w, int h) const
{
  if (other.width != width || other.height != height)
    return 1.0;
  // A pixel counts as dark when each of its channels is below 0x50.
  auto dark = [](unsigned p) { return ((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50; };
  long outline = 0, moved = 0;
  for (int j = std::max(y, 0); j < y + h && j < height; ++j)
    for (int i = std::max(x, 0); i < x + w && i < width; ++i)
    {
      const bool a = dark(At(i, j)), b = dark(other.At(i, j));
      outline += a;
      moved += a != b;
    }
  // moved counts dark pixels that vanished as well as ones that appeared, so the result can exceed
  // 1. Example: 100 dark pixels, 30 gone and 30 new elsewhere gives 0.6.
  return static_cast<double>(moved) / static_cast<double>(std::max(outline, 1L));
}

bool Snapshot::WritePPM(const std::string& path) const
{
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  // Binary PPM: the header, then 3 bytes per pixel in R, G, B order from 0xRRGGBB.
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (unsigned p : pixels)
  {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  return std::fclose(f) == 0;
}

Snapshot TakeSnapshot(Display* display, Window window)
{
  Snapshot shot;
  XWindowAttributes attributes;
  // On failure the snapshot is empty (0×0).
  if (!XGetWindowAttributes(display, window, &attributes))
    return shot;
  // Read from the root window over the window's area: what is on the screen,
  // the embedded helper's window included.
  int x = 0, y = 0;
  Window child;
  // Finds the window's origin in root coordinates.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  XImage* image = XGetImage(display, attributes.root, x, y, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image)
    return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (int j = 0; j < shot.height; ++j)
    for (int i = 0; i < shot.width; ++i)
      shot.pixels[static_cast<size_t>(j) * shot.width + i] = static_cast<unsigned>(XGetPixel(image, i, j) & 0xFFFFFF);
  XDestroyImage(image);
  return shot;
}

Window MakeParentWindow(Display* display, int width, int height)
{
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kParentColour;
  // StructureNotifyMask is needed for WaitMapped to see MapNotify.
  attributes.event_mask = StructureNotifyMask | ExposureMask;
  const Window window =
    XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                  CWBackPixel | CWEventMask, &attributes);
  XStoreName(display, window, "TQ editor host");
  XMapWindow(display, window);
  // Flushes so the map request reaches the server before any wait.
  XFlush(display);
  return window;
}

bool WaitMapped(Display* display, Window window, double seconds)
{
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end)
  {
    XEvent event;
    // A non-blocking check with a 10 ms poll between checks. Other events stay queued.
    if (XCheckTypedWindowEvent(display, window, MapNotify, &event))
      return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 10);
  }
  return false;
}

std::vector<std::pair<int, std::string>> Descendants(int pid)
{
  // Parent of every process, from /proc.
  std::map<int, std::pair<int, std::string>> table;
  if (DIR* dir = opendir("/proc"))
  {
    while (dirent* entry = readdir(dir))
    {
      // Non-numeric entries give 0 from atoi and are skipped.
      const int p = std::atoi(entry->d_name);
      if (p <= 0)
        continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The name runs from the first '(' to the last ')', since names may contain parentheses. The
      // state and parent pid follow ") ".
      const size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos)
        continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      int parent = 0;
      rest >> state >> parent;
      // Zombies are dead already; only their reaping is missing.
      if (state == 'Z')
        continue;
      table[p] = {parent, text.substr(open + 1, close - open - 1)};
    }
    closedir(dir);
  }
  std::vector<std::pair<int, std::string>> found;
  std::vector<int> frontier{pid};
  // Walks the tree depth-first from a stack, scanning the whole table for each parent. The result
  // excludes pid itself.
  while (!frontier.empty())
  {
    const int parent = frontier.back();
    frontier.pop_back();
    for (const auto& [p, info] : table)
      if (info.first == parent)
      {
        found.emplace_back(p, info.second);
        frontier.push_back(p);
      }
  }
  return found;
}

int ThreadCount()
{
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task"))
  {
    while (dirent* entry = readdir(dir))
      n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

int OpenFdCount()
{
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd"))
  {
    while (dirent* entry = readdir(dir))
      n += entry->d_name[0] != '.';
    closedir(dir);
    // opendir's own descriptor is listed in /proc/self/fd, so it is subtracted.
    --n; // the directory's own descriptor
  }
  return n;
}
} // namespace tqeditor

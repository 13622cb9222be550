#include "platform/linux/HelperWebView.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/plugin/IPlugLogger.h"

extern char** environ;

namespace iplug
{
namespace
{
using editorchannel::Frame;
using editorchannel::Outbox;

// The descriptor the helper finds its channel on.
constexpr int kChannelFd = 3;

// Variables of the host's environment that would load the host's libraries or
// modules into the helper, or change the page's size and input positions.
constexpr const char* kDroppedVariables[] = {
  "LD_LIBRARY_PATH", "LD_PRELOAD", "LD_AUDIT", "GTK_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK2_RC_FILES",
  "GTK_RC_FILES", "GTK_IM_MODULE_FILE", "GTK_EXE_PREFIX", "GTK_DATA_PREFIX", "GDK_PIXBUF_MODULE_FILE",
  "GDK_PIXBUF_MODULEDIR", "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "GDK_BACKEND", "GDK_SCALE", "GDK_DPI_SCALE",
  "MESA_SHADER_CACHE_DISABLE", "WEBKIT_DISABLE_DMABUF_RENDERER"};

// Set for the helper: an X11 window even under Wayland (the parent is an X11
// window), no shader cache on disk, and no GPU buffer renderer: the page is
// painted in software anyway, and setting that renderer up costs about a
// tenth of a second in each of the helper and WebKit's web process.
constexpr const char* kAddedVariables[] = {"GDK_BACKEND=x11", "MESA_SHADER_CACHE_DISABLE=true",
                                           "WEBKIT_DISABLE_DMABUF_RENDERER=1"};

bool Dropped(const char* entry)
{
  for (const char* name : kDroppedVariables)
  {
    const size_t n = std::strlen(name);
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=')
      return true;
  }
  return false;
}

std::vector<std::string> HelperEnvironment()
{
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!Dropped(*e))
      env.emplace_back(*e);
  for (const char* added : kAddedVariables)
    env.emplace_back(added);
  return env;
}

void SleepMs(int ms)
{
  timespec t{0, ms * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR)
  {
  }
}

// Waits for `pid` without blocking; true once it is gone (reaped here or by someone else).
bool Reaped(pid_t pid)
{
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}
} // namespace

HelperWebView::~HelperWebView() { Stop(0); }

std::string HelperWebView::HelperPathBesideModule()
{
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HelperWebView::HelperPathBesideModule), &info) || !info.dli_fname)
    return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved))
    return {};
  std::string path(resolved);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return {};
  return path.substr(0, slash + 1) + kHelperName;
}

bool HelperWebView::CanRun(const std::string& path)
{
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool HelperWebView::Start(const std::string& helperPath, unsigned long parent, int widthPx, int heightPx, double scale)
{
  Stop(0);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
    return false;
  // The child's end must not already sit on the descriptor it is moved to.
  int childFd = fds[1];
  if (childFd <= kChannelFd)
  {
    childFd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    if (childFd < 0)
    {
      close(fds[0]);
      return false;
    }
  }
  // The helper's end blocks: it reads in its own loop.
  fcntl(childFd, F_SETFL, fcntl(childFd, F_GETFL) & ~O_NONBLOCK);

  char parentText[32], sizeText[48], scaleText[32], pidText[32];
  std::snprintf(parentText, sizeof(parentText), "%lu", parent);
  std::snprintf(sizeText, sizeof(sizeText), "%dx%d", widthPx, heightPx);
  std::snprintf(scaleText, sizeof(scaleText), "%d", static_cast<int>(scale * 1000.0 + 0.5));
  std::snprintf(pidText, sizeof(pidText), "%ld", static_cast<long>(getpid()));
  std::vector<std::string> argText = {helperPath, "--parent", parentText, "--size", sizeText,
                                      "--scale-milli", scaleText, "--host-pid", pidText};
  std::vector<char*> argv;
  for (std::string& a : argText)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = HelperEnvironment();
  std::vector<char*> envp;
  for (std::string& e : envText)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, childFd, kChannelFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, helperPath.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(childFd);
  if (err != 0)
  {
    close(fds[0]);
    LogLine(("Editor helper could not start: " + std::string(std::strerror(err))).c_str());
    return false;
  }
  mFd = fds[0];
  mPid = pid;
  // Room for the page's document in few writes (the kernel caps the request).
  const int sendBuffer = 4 << 20;
  setsockopt(mFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  mBroken = false;
  mParentGone = false;
  mPageLoaded = false;
  mHelperWindow = 0;
  mReader = editorchannel::FrameReader();
  mOutbox.Clear();
  mOutbox.SetLimit(kOutboxLimitBytes);
  return true;
}

void HelperWebView::CloseChannel()
{
  if (mFd >= 0)
    close(mFd);
  mFd = -1;
  mOutbox.Clear();
}

void HelperWebView::Stop(int graceMs)
{
  if (mFd >= 0 && !mBroken)
  {
    // Only when the quit fits at once: a full socket means a helper that does not read.
    mOutbox.Clear();
    mOutbox.Push(Frame::kQuit, {});
    mOutbox.WriteTo(mFd);
  }
  // Closing is a quit too: the helper exits at the end of its channel.
  CloseChannel();
  if (mPid > 0)
  {
    bool gone = Reaped(mPid);
    for (int waited = 0; !gone && waited < graceMs; waited += 2)
    {
      SleepMs(2);
      gone = Reaped(mPid);
    }
    if (!gone)
    {
      kill(mPid, SIGKILL);
      int status = 0;
      while (waitpid(mPid, &status, 0) < 0 && errno == EINTR)
      {
      }
    }
  }
  mPid = -1;
}

HelperWebView::ChannelState HelperWebView::OnReadable()
{
  if (mFd < 0)
    return ChannelState::kClosed;
  char buffer[65536];
  bool eof = false;
  for (;;)
  {
    const ssize_t n = recv(mFd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0)
    {
      mReader.Append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0)
      eof = true;
    else if (errno == EINTR)
      continue;
    else if (errno != EAGAIN && errno != EWOULDBLOCK)
      eof = true;
    break;
  }
  Frame type;
  std::string_view payload;
  // The handler may close this view while it runs; the frame stays in the reader.
  while (mFd >= 0 && mReader.Next(type, payload))
  {
    switch (type)
    {
      case Frame::kPageMessage: DeliverMessage(payload); break;
      case Frame::kWindow: mHelperWindow = std::strtoul(std::string(payload).c_str(), nullptr, 10); break;
      case Frame::kLoaded: mPageLoaded = true; break;
      case Frame::kWebProcessGone:
        // The reloaded page reports ready again, and the editor sends it everything.
        LogLine("Editor page's web process ended; the helper reloads the page");
        break;
      case Frame::kParentGone: mParentGone = true; break;
      case Frame::kError: LogLine(("Editor helper: " + std::string(payload)).c_str()); break;
      default: break;
    }
  }
  if (mReader.Corrupt())
    return ChannelState::kBroken;
  if (eof)
    return ChannelState::kClosed;
  return mBroken ? ChannelState::kBroken : ChannelState::kOpen;
}

HelperWebView::ChannelState HelperWebView::Flush()
{
  if (mFd < 0)
    return ChannelState::kClosed;
  if (mBroken)
    return ChannelState::kBroken;
  if (mOutbox.WriteTo(mFd) == Outbox::WriteResult::kBroken)
    mBroken = true;
  return mBroken ? ChannelState::kBroken : ChannelState::kOpen;
}

void HelperWebView::Queue(Frame type, std::string_view payload, int key)
{
  if (mFd < 0 || mBroken)
    return;
  if (!mOutbox.Push(type, payload, key))
  {
    LogLine("Editor helper stopped reading its channel");
    mBroken = true;
    return;
  }
  Flush();
}

void HelperWebView::LoadHTML(std::string_view html) { Queue(Frame::kLoadHTML, html); }

void HelperWebView::EvaluateJavaScript(std::string_view script) { Queue(Frame::kEvaluate, script); }

void HelperWebView::EvaluateMeterJavaScript(std::string_view script, int meterKey)
{
  Queue(Frame::kEvaluate, script, meterKey);
}

void HelperWebView::SetSize(int widthPx, int heightPx)
{
  if (widthPx <= 0 || heightPx <= 0)
    return;
  Queue(Frame::kSize, std::to_string(widthPx) + " " + std::to_string(heightPx));
}

void HelperWebView::ShowPage() { Queue(Frame::kShow, {}); }

void HelperWebView::SetScale(double scale)
{
  if (!(scale > 0.0 && scale < 100.0))
    return;
  Queue(Frame::kScale, std::to_string(static_cast<int>(scale * 1000.0 + 0.5)));
}
} // namespace iplug

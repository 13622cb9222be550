// tq_editorhost BUNDLE [--size WxH] [--seconds S] [--shot FILE.ppm] [--cycles N] [--process S] [--play 1] [--hide 1]
//
// Opens the plug-in's editor in a plain X11 window, the way a host does, and
// reports how long attached() took and when the page's pixels appeared in the
// window. Keeps the editor open for S seconds (to measure memory and CPU from
// outside), then closes it; with --cycles it opens and closes N times. With
// --process it first plays S seconds of a sine through the plug-in; with
// --play it keeps playing in real time while the editor is open; with --hide
// it unmaps its window once the page is up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editorhost/EditorHost.h"

using namespace tqeditor;

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: tq_editorhost BUNDLE [--size WxH] [--seconds S] [--shot FILE.ppm] [--cycles N]\n");
    return 2;
  }
  std::string bundle = argv[1], shot;
  int width = 800, height = 600, cycles = 1;
  double seconds = 0.0, processSeconds = 0.0;
  bool play = false, hide = false;
  for (int i = 2; i + 1 < argc; i += 2)
  {
    if (!std::strcmp(argv[i], "--size"))
      std::sscanf(argv[i + 1], "%dx%d", &width, &height);
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--shot"))
      shot = argv[i + 1];
    else if (!std::strcmp(argv[i], "--hide"))
      hide = std::atoi(argv[i + 1]) != 0;
    else if (!std::strcmp(argv[i], "--play"))
      play = std::atoi(argv[i + 1]) != 0;
    else if (!std::strcmp(argv[i], "--process"))
      processSeconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--cycles"))
      cycles = std::atoi(argv[i + 1]);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display)
  {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  std::string error;
  auto plugin = Plugin::Load(bundle, error);
  if (!plugin)
  {
    std::fprintf(stderr, "load: %s\n", error.c_str());
    return 1;
  }
  if (processSeconds > 0.0)
    plugin->Process(processSeconds);
  auto loop = MakePollLoop(display);
  Frame frame(*loop);
  const Window parent = MakeParentWindow(display, width, height);
  // Bounds that only turn a hang into a failure: a busy machine takes its time.
  if (!WaitMapped(display, parent, 120.0))
  {
    std::fprintf(stderr, "parent window never mapped\n");
    return 1;
  }
  // Audio in real time while the editor is open: the meters move at every tick.
  if (play)
    loop->AddTimer(21, [&] { plugin->Process(1024.0 / 48000.0); });
  frame.onResizeRequest = [&](int w, int h) { XResizeWindow(display, parent, w, h); };
  const int fdsBefore = OpenFdCount(), threadsBefore = ThreadCount();
  int failures = 0;
  for (int cycle = 0; cycle < cycles; ++cycle)
  {
    Editor editor(plugin->Controller(), frame);
    const auto start = std::chrono::steady_clock::now();
    if (!editor.Open(parent, error))
    {
      std::fprintf(stderr, "open: %s\n", error.c_str());
      return 1;
    }
    double paintedMs = -1.0;
    const bool painted = loop->RunUntil(
      [&] {
        if (TakeSnapshot(display, parent).PagePainted())
        {
          paintedMs = MsSince(start);
          return true;
        }
        return false;
      },
      120.0);
    std::printf("cycle %d: attached %.2f ms, page painted %s %.0f ms after attached\n", cycle, editor.AttachedMs(),
                painted ? "" : "NOT", paintedMs);
    std::fflush(stdout);
    failures += !painted;
    // As a host does that keeps a closed editor's window.
    if (hide)
    {
      XUnmapWindow(display, parent);
      XFlush(display);
    }
    if (seconds > 0.0)
      loop->RunUntil([] { return false; }, seconds);
    if (!shot.empty() && cycle == 0)
      TakeSnapshot(display, parent).WritePPM(shot);
    const auto closing = std::chrono::steady_clock::now();
    editor.Close();
    std::printf("cycle %d: removed %.1f ms\n", cycle, MsSince(closing));
    std::fflush(stdout);
  }
  std::printf("descendants %zu, fds %d -> %d, threads %d -> %d\n", Descendants(getpid()).size(), fdsBefore,
              OpenFdCount(), threadsBefore, ThreadCount());
  plugin.reset();
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
  return failures ? 1 : 0;
}

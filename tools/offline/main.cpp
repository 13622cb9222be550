// tq_offline: runs the plug-in's whole workflow on an audio file. See OfflineHost.h.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "OfflineHost.h"

int main(int argc, char** argv)
{
  using namespace tq::offline;
  Options options;
  try
  {
    bool help = false;
    options = ParseArguments(argc, argv, help);
    if (help)
    {
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    }
  }
  catch (const OfflineError& e)
  {
    std::fprintf(stderr, "tq_offline: %s\n", e.what());
    return 2;
  }

  const bool tty = isatty(STDERR_FILENO) != 0;
  // On a terminal every change shows on one line; elsewhere only the lines that end a step.
  std::string shown;
  auto progress = [tty, &shown](std::string_view line, bool final) {
    if (tty && !final && line == shown)
      return;
    shown = line;
    if (tty)
      std::fprintf(stderr, "\r\033[K%.*s%s", static_cast<int>(line.size()), line.data(), final ? "\n" : "");
    else if (final)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  try
  {
    const Report report = Run(options, progress);
    std::fputs((options.json ? ReportJSON(report) : ReportText(report)).c_str(), stdout);
    return 0;
  }
  catch (const OfflineError& e)
  {
    if (tty)
      std::fputs("\n", stderr);
    std::fprintf(stderr, "tq_offline: %s\n", e.what());
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "tq_offline: %s\n", e.what());
  }
  return 1;
}

// tq_offline: runs the plug-in's whole workflow on an audio file. See OfflineHost.h.
#include <cstdio>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "OfflineHost.h"

namespace
{
using namespace tq::offline;

// On a terminal every change shows on one line; elsewhere only the lines that end a step.
ProgressFn ProgressOnStandardError(bool tty)
{
  return [tty, shown = std::string()](std::string_view line, bool final) mutable {
    if (tty && !final && line == shown)
      return;
    shown = line;
    if (tty)
      std::fprintf(stderr, "\r\033[K%.*s%s", static_cast<int>(line.size()), line.data(), final ? "\n" : "");
    else if (final)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
}

int Process(const Options& options)
{
  const bool tty = isatty(STDERR_FILENO) != 0;
  try
  {
    const Report report = Run(options, ProgressOnStandardError(tty));
    for (const std::string& warning : report.warnings)
      std::fprintf(stderr, "tq_offline: warning: %s\n", warning.c_str());
    std::fputs((options.json ? ReportJSON(report) : ReportText(report)).c_str(), stdout);
    return report.reached ? kExitReached : kExitNotReached;
  }
  catch (const OfflineError& e)
  {
    if (tty)
      std::fputs("\n", stderr);
    std::fprintf(stderr, "tq_offline: %s\n", e.what());
    return dynamic_cast<const UsageError*>(&e) ? kExitUsage : kExitError;
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "tq_offline: %s\n", e.what());
  }
  return kExitError;
}
} // namespace

int main(int argc, char** argv)
{
  // A file-size limit (ulimit -f) would end the program with SIGXFSZ in the
  // middle of a write: ignored, the write fails with EFBIG, which is reported
  // and cleaned up after as any other write error.
  signal(SIGXFSZ, SIG_IGN);
  Options options;
  try
  {
    bool help = false, version = false;
    options = ParseArguments(argc, argv, help, version);
    if (help || version)
    {
      std::fputs((help ? UsageText() : VersionText()).c_str(), stdout);
      return kExitReached;
    }
  }
  catch (const OfflineError& e)
  {
    std::fprintf(stderr, "tq_offline: %s\n", e.what());
    return kExitUsage;
  }
  return Process(options);
}

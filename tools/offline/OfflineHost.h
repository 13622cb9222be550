#pragma once
// The offline host: plays an audio file through one plug-in instance in
// host-sized blocks and drives the editor's workflow exactly as the page does
// (page-ready handshake, idle ticks, "continue" to analyse, "apply"), then renders
// the whole file with the applied gains, aligned with the input.
//
// Decisions of this host:
//  - Idle ticks come every 20 ms of audio while audio plays, and every 20 ms of
//    real time while the analysis thread runs.
//  - A file shorter than the ten-second recording is looped for the recording.
//    A whole pass through the file that adds nothing to the recording means the
//    audio never reaches the recording threshold (-60 dBFS): it is refused.
//  - The render runs on a fresh instance restored from the analysed one's state,
//    as a host bounces a reopened project: the applied gains, the release time
//    and the parameters come through the state chunk, and no filter or limiter
//    history of the recording passes leaks into the start of the file.
//  - The limiters delay the audio by their 10 ms look-ahead (sample rate / 100
//    frames) while the plug-in reports no latency; the host feeds that many
//    frames of silence after the file and drops as many from the start.
//  - The output is written under a temporary name beside the destination and
//    renamed at the end, so a failure never leaves a partial file.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "AudioFiles.h"

namespace tq::offline
{
struct Options
{
  std::string inputPath;  // empty: the generated demo programme
  std::string outputPath; // empty: "<input>.tq.<ext>" for a file, no output for the demo
  std::optional<double> targetLufs;
  std::optional<double> trimDb;
  std::optional<double> ceilingDb;
  int blockFrames = 512;
  bool json = false;
  bool verbose = false; // the plug-in's log lines on standard error
};

struct Levels
{
  double integratedLufs = 0.0;
  double truePeakDbtp = 0.0;
};

struct Report
{
  std::string input;
  std::string output; // empty when nothing was written
  int channels = 0;
  int sampleRate = 0;
  long long frames = 0;
  Levels inputLevels;
  Levels outputLevels;
  double targetLufs = 0.0;
  double trimDb = 0.0;
  double ceilingDb = 0.0;
  double thrustGainDb = 0.0;
  double limiterGainDb = 0.0;
  double releaseMs = 0.0;
  double analysisSeconds = 0.0;
};

// Progress lines: what the page would show ("recording 40%", "analysing: gain 2/20").
using ProgressFn = std::function<void(std::string_view line, bool final)>;

// The whole run. Throws OfflineError with one message for the user.
Report Run(const Options& options, const ProgressFn& progress);

// Parses the command line; throws OfflineError for a bad option. `help` is set for -h.
Options ParseArguments(int argc, char** argv, bool& help);
std::string UsageText();

std::string ReportText(const Report& report);
std::string ReportJSON(const Report& report);
} // namespace tq::offline

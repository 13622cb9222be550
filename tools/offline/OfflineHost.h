#pragma once
// The offline host: plays an audio file through one plug-in instance in
// host-sized blocks and drives the editor's workflow exactly as the page does
// (page-ready handshake, idle ticks, "continue" to analyse, "apply"), then renders
// the whole file with the applied gains, aligned with the input.
//
// Decisions of this host:
//  - Idle ticks come every 20 ms of audio while audio plays, and every 20 ms of
//    real time while the analysis thread runs.
//  - The input is measured once (libebur128). The recording starts where the
//    ten-second window's gated integrated loudness is nearest the whole file's,
//    or at --from; a file of ten seconds or less is played from its start (or
//    --from) and looped for the recording. A whole pass through the file that
//    adds nothing to the recording means the audio never reaches the recording
//    threshold (-60 dBFS): it is refused, as is a file below the -70 LUFS gate,
//    one shorter than a 400 ms loudness block and one with no finite sample.
//    NaN and infinite samples are read as silence, and a file that ends before
//    its header says is processed as far as it goes, each with a warning.
//  - What counts is the file as written: after each render the file is read back
//    as any reader decodes it (after the conversion to its sample format, and a
//    lossy codec's round trip) and its integrated loudness (libebur128) and true
//    peak (TruePeakMeter) are read; while it misses the target by more than
//    0.1 LU or passes the ceiling, by more than the 0.005 dB that rounding
//    leaves, the workflow runs again on a fresh instance with the target
//    parameter moved by the miss and the ceiling parameter lowered by the
//    excess, within their ranges, up to --passes renders. The best render is
//    written.
//  - The render runs on a fresh instance restored from the analysed one's state,
//    as a host bounces a reopened project: the applied gains, the release time
//    and the parameters come through the state chunk, and no filter or limiter
//    history of the recording passes leaks into the start of the file.
//  - The plug-in's reported latency (after its reset) aligns the output: the
//    host feeds that many frames of silence after the file and drops as many
//    from the start.
//  - Each render goes to an unnamed file in the destination folder, linked into
//    place only at the end, so neither a failure nor a signal leaves a partial file.
//    A file-size limit (ulimit -f) is a write error like any other.
//  - The input holds still while it is processed: every read through it takes
//    the frames the first found, and a read that comes up short, or a file
//    whose name leads to another file, another size or another time of its
//    last write than when it was opened, ends the run with nothing written.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::optional<double> fromSeconds; // where the recording starts; empty: chosen
  int passes = 5;
  int blockFrames = 512;
  bool json = false;
  bool verbose = false; // the plug-in's log lines on standard error
};

struct Levels
{
  double integratedLufs = 0.0;
  double truePeakDbtp = 0.0;
};

// One run of the workflow and its render.
struct Pass
{
  double targetParameterLufs = 0.0; // the parameters the workflow ran with
  double ceilingParameterDb = 0.0;
  // Where in the file the ten seconds recorded lay: from the start to the end,
  // past the file's end and on from its start `recordingLoops` times.
  double recordingStartSeconds = 0.0;
  double recordingEndSeconds = 0.0;
  int recordingLoops = 0;
  double thrustGainDb = 0.0;
  double limiterGainDb = 0.0;
  double releaseMs = 0.0;
  double analysisSeconds = 0.0;
  Levels outputLevels;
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
  std::vector<Pass> passes;
  int writtenPass = 0;    // 1-based: the pass whose render is the output (and the figures above)
  bool reached = false;   // the output is within 0.1 LU of the target and at or under the ceiling
  std::string shortfall;  // why not, when not
  std::vector<std::string> warnings; // what was wrong with the input but could be processed
};

// Progress lines: what the page would show ("recording 40%", "analysing: gain 2/20").
using ProgressFn = std::function<void(std::string_view line, bool final)>;

// The whole run. Throws OfflineError with one message for the user.
Report Run(const Options& options, const ProgressFn& progress);

// The program's exit statuses.
enum ExitStatus
{
  kExitReached = 0,    // written, on target under the ceiling
  kExitError = 1,      // nothing written
  kExitUsage = 2,      // a bad option or value; nothing written
  kExitNotReached = 3, // the best render written, off target or over the ceiling
};

// Whether output levels meet what was asked: within 0.1 LU of the target and at
// or under the ceiling, each give or take the 0.005 dB that rounding leaves.
// What ends the passes and what the report calls reached.
bool Reached(const Levels& output, double targetLufs, double ceilingDb);

// Parses the command line; throws UsageError for a bad option. `help` is set
// for -h, `version` for --version.
Options ParseArguments(int argc, char** argv, bool& help, bool& version);
std::string UsageText();
std::string VersionText();

std::string ReportText(const Report& report);
std::string ReportJSON(const Report& report);
// One pass as its progress line tells it; `fileSeconds` is the input's length.
std::string PassLine(int number, const Pass& pass, double fileSeconds);
} // namespace tq::offline

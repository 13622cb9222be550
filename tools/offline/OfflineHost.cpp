#include "OfflineHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "Measure.h"
#include "Workflow.h"
#include "platform/plugin/IPlugLogger.h"

namespace tq::offline
{
namespace
{
constexpr int kDemoRate = 48000;
constexpr double kDemoSeconds = 20.0;
// How near the target the whole output must be before no further pass runs.
constexpr double kLoudnessTolerance = 0.1;
// Levels nearer than this are equal: far below what any meter shows, far above
// the float rounding of a limiter that holds its ceiling exactly.
constexpr double kLevelToleranceDb = 0.005;
// The least a pass lowers the ceiling parameter by when the true peak passed it.
constexpr double kCeilingStep = 0.05;
// What a limited output loses in loudness for each dB its ceiling comes down:
// 0.7 to 0.85 on dense music limited hard.
constexpr double kLoudnessPerCeilingDb = 0.75;

// How far the output is above the target (negative: below), and above the ceiling.
double Miss(const Levels& levels, const Settings& asked) { return levels.integratedLufs - asked.targetLufs; }
double Excess(const Levels& levels, const Settings& asked) { return levels.truePeakDbtp - asked.ceilingDb; }
bool LoudnessOff(const Levels& levels, const Settings& asked)
{
  return !(std::fabs(Miss(levels, asked)) <= kLoudnessTolerance + kLevelToleranceDb);
}
bool OverCeiling(const Levels& levels, const Settings& asked) { return !(Excess(levels, asked) <= kLevelToleranceDb); }

// How far a render is from what was asked: the ceiling first, then the loudness.
bool Better(const Pass& a, const Pass& b, const Settings& asked)
{
  auto over = [&asked](const Pass& p) {
    return OverCeiling(p.outputLevels, asked) ? Excess(p.outputLevels, asked) : 0.0;
  };
  if (over(a) != over(b))
    return over(a) < over(b);
  return std::fabs(Miss(a.outputLevels, asked)) < std::fabs(Miss(b.outputLevels, asked));
}

// How far the output followed the last move of the target parameter. Heavy
// limiting makes it follow less than one for one; when the last two passes
// moved the target far enough to show that above the analysis's own 0.1 LU
// tolerance, the next step is scaled by it.
double Slope(const std::vector<Pass>& passes)
{
  if (passes.size() < 2)
    return 1.0;
  const Pass& last = passes.back();
  const Pass& before = passes[passes.size() - 2];
  const double moved = last.targetParameterLufs - before.targetParameterLufs;
  const double followed = last.outputLevels.integratedLufs - before.outputLevels.integratedLufs;
  const bool ceilingMoved = last.ceilingParameterDb != before.ceilingParameterDb;
  return std::fabs(moved) >= 0.3 && !ceilingMoved ? std::clamp(followed / moved, 0.5, 1.5) : 1.0;
}

// The settings of the pass after `passes`, or nothing when the last render is on
// target under the ceiling or the parameters cannot move further.
std::optional<Settings> NextSettings(const std::vector<Pass>& passes, const Settings& asked, const Settings& now,
                                     const Ranges& ranges)
{
  const Pass& last = passes.back();
  if (Reached(last.outputLevels, asked.targetLufs, asked.ceilingDb))
    return std::nullopt;
  Settings next = now;
  // An excess of a few thousandths of a dB would move the limiter too little to
  // show; the ceiling comes down by at least a step the limiter honours.
  if (OverCeiling(last.outputLevels, asked))
    next.ceilingDb = std::clamp(last.ceilingParameterDb - std::max(Excess(last.outputLevels, asked), kCeilingStep),
                                ranges.ceilingMinDb, ranges.ceilingMaxDb);
  // A pass that runs anyway aims at the target's centre too, and makes up for
  // the loudness a lower ceiling will take: else each pass that mends the peak
  // pushes the loudness out of its tolerance, and the next one the peak again.
  const double lowered = last.ceilingParameterDb - next.ceilingDb;
  if (std::isfinite(last.outputLevels.integratedLufs))
    next.targetLufs = std::clamp(
      last.targetParameterLufs + (kLoudnessPerCeilingDb * lowered - Miss(last.outputLevels, asked)) / Slope(passes),
      ranges.targetMinLufs, ranges.targetMaxLufs);
  if (next.targetLufs == now.targetLufs && next.ceilingDb == now.ceilingDb)
    return std::nullopt;
  return next;
}

} // namespace

bool Reached(const Levels& output, double targetLufs, double ceilingDb)
{
  const Settings asked{targetLufs, 0.0, ceilingDb};
  return !LoudnessOff(output, asked) && !OverCeiling(output, asked);
}

std::string Shortfall(const Levels& written, size_t passes, const Settings& asked, const Settings& last,
                      const Ranges& ranges)
{
  const double miss = Miss(written, asked);
  const double excess = Excess(written, asked);
  const bool loudnessOff = LoudnessOff(written, asked);
  const bool over = OverCeiling(written, asked);
  if (!loudnessOff && !over)
    return {};
  // Both misses are named: a user who reads only of the loudness would lower
  // the target and still be surprised by the peaks, and the other way round.
  char text[200];
  if (loudnessOff && over)
    std::snprintf(text, sizeof(text), "the output is %.2f LU %s the target and its true peak %.2f dB above the ceiling",
                  std::fabs(miss), miss < 0 ? "below" : "above", excess);
  else if (loudnessOff)
    std::snprintf(text, sizeof(text), "the output is %.2f LU %s the target", std::fabs(miss), miss < 0 ? "below" : "above");
  else
    std::snprintf(text, sizeof(text), "the output's true peak is %.2f dB above the ceiling", excess);
  // The parameters that could move no further the way their miss asks.
  const bool targetAtEnd = loudnessOff && ((miss < 0 && last.targetLufs >= ranges.targetMaxLufs) ||
                                           (miss > 0 && last.targetLufs <= ranges.targetMinLufs));
  const bool ceilingAtEnd = over && last.ceilingDb <= ranges.ceilingMinDb;
  std::string result = std::string(text) + " after " + std::to_string(passes) + (passes == 1 ? " pass" : " passes");
  if (targetAtEnd && ceilingAtEnd)
    result += ", and the target and ceiling parameters are at the end of their ranges";
  else if (targetAtEnd)
    result += ", and the target parameter is at the end of its range";
  else if (ceilingAtEnd)
    result += ", and the ceiling parameter is at the end of its range";
  return result;
}

namespace
{

std::string DefaultOutputPath(const std::string& input)
{
  std::filesystem::path path(input);
  const std::string ext = path.extension().string();
  path.replace_extension();
  return path.string() + ".tq" + (ext.empty() ? ".wav" : ext);
}

// What a caller of Run may pass that the command line would have refused.
void CheckOptions(const Options& options)
{
  if (options.blockFrames < 1 || options.blockFrames > 65536)
    throw UsageError("the block size must be 1 to 65536 frames");
  if (options.passes < 1 || options.passes > 10)
    throw UsageError("the number of passes must be 1 to 10");
  if (options.fromSeconds && !(*options.fromSeconds >= 0.0))
    throw UsageError("--from needs a position of 0 seconds or more");
}

// Where the output goes and in which format; a destination that cannot be
// written is refused before any work.
struct Destination
{
  std::string path; // empty: none
  int format = 0;
};

Destination ChooseDestination(const Options& options, const AudioSource& source)
{
  Destination to{options.outputPath, 0};
  if (to.path.empty() && !options.inputPath.empty())
    to.path = DefaultOutputPath(options.inputPath);
  if (to.path.empty())
    return to;
  std::error_code ec;
  if (!options.inputPath.empty() && std::filesystem::equivalent(to.path, options.inputPath, ec))
    throw UsageError("the output '" + to.path + "' would replace the input; choose another name");
  to.format = OutputFormatFor(to.path, source.Format(), source.Channels(), source.SampleRate());
  AudioOutput probe(to.path, to.format, source.Channels(), source.SampleRate());
  return to;
}

int64_t RecordStart(const Options& options, const AudioSource& source, const Survey& survey)
{
  if (!options.fromSeconds)
    return survey.recordStart;
  const double seconds = static_cast<double>(source.Frames()) / source.SampleRate();
  if (!(*options.fromSeconds < seconds))
  {
    char text[160];
    std::snprintf(text, sizeof(text), "--from %g is beyond the end of '%s' (%.2f s)", *options.fromSeconds,
                  source.Name().c_str(), seconds);
    throw UsageError(text);
  }
  return std::min<int64_t>(std::llround(*options.fromSeconds * source.SampleRate()), source.Frames() - 1);
}

// The plug-in logs to standard output; the report owns it here.
class LogToStandardError
{
public:
  explicit LogToStandardError(bool verbose)
  {
    iplug::SetLogSink([verbose](std::string_view line) {
      if (verbose)
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
  ~LogToStandardError() { iplug::SetLogSink({}); }
  LogToStandardError(const LogToStandardError&) = delete;
  LogToStandardError& operator=(const LogToStandardError&) = delete;
};

// The passes: each runs the workflow with the settings the last one's output
// calls for and renders; the best render's file is returned, not yet in place.
std::unique_ptr<AudioOutput> RunPasses(AudioSource& source, const Options& options, const Destination& to,
                                       const Settings& asked, const Ranges& ranges, int64_t recordStart,
                                       Report& report, Settings& last, const ProgressFn& progress)
{
  std::unique_ptr<AudioOutput> best;
  const double fileSeconds = static_cast<double>(source.Frames()) / source.SampleRate();
  for (int number = 1; number <= options.passes; ++number)
  {
    const std::string label = options.passes > 1 ? "pass " + std::to_string(number) + ": " : "";
    const ProgressFn passProgress = [&](std::string_view line, bool final) { progress(label + std::string(line), final); };
    Pass pass;
    const iplug::IByteChunk state = Workflow(source, options.blockFrames, last, recordStart, pass, passProgress);
    std::unique_ptr<AudioOutput> output;
    if (!to.path.empty())
      output = std::make_unique<AudioOutput>(to.path, to.format, source.Channels(), source.SampleRate());
    pass.outputLevels = Render(source, options.blockFrames, state, output.get(), label, progress);
    progress(PassLine(number, pass, fileSeconds), true);
    report.passes.push_back(pass);
    if (report.writtenPass == 0 || Better(pass, report.passes[static_cast<size_t>(report.writtenPass - 1)], asked))
    {
      report.writtenPass = number;
      best = std::move(output);
    }
    const std::optional<Settings> next = NextSettings(report.passes, asked, last, ranges);
    if (!next)
      break;
    last = *next;
  }
  return best;
}

void ReportWrittenPass(Report& report, const Settings& asked, const Settings& last, const Ranges& ranges)
{
  const Pass& written = report.passes[static_cast<size_t>(report.writtenPass - 1)];
  report.outputLevels = written.outputLevels;
  report.thrustGainDb = written.thrustGainDb;
  report.limiterGainDb = written.limiterGainDb;
  report.releaseMs = written.releaseMs;
  report.analysisSeconds = written.analysisSeconds;
  report.shortfall = Shortfall(written.outputLevels, report.passes.size(), asked, last, ranges);
  report.reached = report.shortfall.empty();
}
} // namespace

Report Run(const Options& options, const ProgressFn& progress)
{
  CheckOptions(options);
  std::unique_ptr<AudioSource> source =
    options.inputPath.empty() ? MakeDemoProgramme(kDemoRate, kDemoSeconds) : OpenAudioFile(options.inputPath);
  const Destination to = ChooseDestination(options, *source);
  const LogToStandardError log(options.verbose);
  Ranges ranges;
  const Settings asked = AskedSettings(options, *source, ranges);

  Report report;
  report.input = source->Name();
  report.output = to.path;
  report.channels = source->Channels();
  report.sampleRate = source->SampleRate();
  report.targetLufs = asked.targetLufs;
  report.trimDb = asked.trimDb;
  report.ceilingDb = asked.ceilingDb;
  const int64_t recordFrames = int64_t{source->SampleRate()} * 10;
  const Survey survey = SurveyInput(*source, recordFrames, progress);
  report.frames = source->Frames(); // where a file cut short ends
  report.inputLevels = survey.levels;
  report.warnings = survey.warnings;
  const int64_t recordStart = RecordStart(options, *source, survey);

  Settings last = asked;
  std::unique_ptr<AudioOutput> best =
    RunPasses(*source, options, to, asked, ranges, recordStart, report, last, progress);
  ReportWrittenPass(report, asked, last, ranges);
  // The last read ended with a look at the file; one more here, and a file
  // changed while the render was measured is not written either.
  source->CheckUnchanged();
  if (best)
    best->Commit();
  return report;
}
} // namespace tq::offline

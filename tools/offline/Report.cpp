// What the user reads: a pass's progress line, the report as text or JSON.
#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "OfflineHost.h"

namespace tq::offline
{
namespace
{
using nlohmann::json;

// Where the recording lay in the file: "12.30-22.30 s", or across the file's
// end, "29.99-30.00 s and 0.00-9.99 s".
std::string RecordedText(const Pass& p, double fileSeconds)
{
  // The buffer holds 160 characters; snprintf cuts off any longer text rather than overrunning it.
  // The loop count picks the form: with start 29.99, end 9.99 and 3 loops, the text is
  // "29.99-30.00 s, the whole file 2 more times and 0.00-9.99 s".
  char text[160];
  // No loops: the start and the end lie in one read through the file.
  if (p.recordingLoops == 0)
    std::snprintf(text, sizeof(text), "%.2f-%.2f s", p.recordingStartSeconds, p.recordingEndSeconds);
  else if (p.recordingLoops == 1)
    std::snprintf(text, sizeof(text), "%.2f-%.2f s and 0.00-%.2f s", p.recordingStartSeconds, fileSeconds,
                  p.recordingEndSeconds);
  else
    std::snprintf(text, sizeof(text), "%.2f-%.2f s, the whole file %d more time%s and 0.00-%.2f s",
                  p.recordingStartSeconds, fileSeconds, p.recordingLoops - 1, p.recordingLoops == 2 ? "" : "s",
                  p.recordingEndSeconds);
  // The possibly cut-off text is turned into the returned string.
  return text;
}

json LevelsJSON(const Levels& l)
{
  // JSON has no infinity or NaN, so a level that is not finite is written as null.
  auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  return json{{"integratedLufs", number(l.integratedLufs)}, {"truePeakDbtp", number(l.truePeakDbtp)}};
}

json PassJSON(const Pass& p)
{
  // One object per pass, holding the settings it ran with, what it recorded, and the gains and
  // levels it ended with.
  return {{"targetParameterLufs", p.targetParameterLufs},
          {"ceilingParameterDb", p.ceilingParameterDb},
          {"recordingStartSeconds", p.recordingStartSeconds},
          {"recordingEndSeconds", p.recordingEndSeconds},
          {"recordingLoops", p.recordingLoops},
          {"thrustGainDb", p.thrustGainDb},
          {"limiterGainDb", p.limiterGainDb},
          {"releaseMs", p.releaseMs},
          {"analysisSeconds", p.analysisSeconds},
          {"outputLevels", LevelsJSON(p.outputLevels)}};
}

// The report's writtenPass counts from 1. A value of 0, or one past the list, selects an empty
// pass whose fields hold the Pass type's defaults.
const Pass& WrittenPass(const Report& r)
{
  // A static object, so the returned reference stays valid after the call.
  static const Pass none;
  return r.writtenPass >= 1 && r.writtenPass <= static_cast<int>(r.passes.size())
           ? r.passes[static_cast<size_t>(r.writtenPass - 1)]
           : none;
}
} // namespace

// One line per pass, built from the same recorded-span text as the report, with signed gains such
// as "+1.25 dB".
std::string PassLine(int number, const Pass& p, double fileSeconds)
{
  // Longer lines are cut off at 399 characters.
  char text[400];
  std::snprintf(text, sizeof(text),
                "pass %d: recorded %s, target %.2f LUFS, ceiling %.2f dB: thrust %+.2f dB, limiter %+.2f dB,"
                " release %.0f ms -> %.2f LUFS, %.2f dBTP",
                number, RecordedText(p, fileSeconds).c_str(), p.targetParameterLufs, p.ceilingParameterDb,
                p.thrustGainDb, p.limiterGainDb, p.releaseMs, p.outputLevels.integratedLufs,
                p.outputLevels.truePeakDbtp);
  return text;
}

std::string ReportText(const Report& r)
{
  char text[2048];
  // The file's length in seconds; for example, 1323000 frames at 44100 Hz gives 30.00 s. A rate
  // that is not positive gives 0 instead of a division by zero.
  const double seconds = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
  // The gains printed here are the report's own fields. Only the recorded span comes from the
  // written pass, and it is placed against the file's whole length.
  std::snprintf(text, sizeof(text),
                "input     %s: %s, %d Hz, %.2f s\n"
                "          integrated %.1f LUFS, true peak %.1f dBTP\n"
                "output    %s\n"
                "          integrated %.1f LUFS, true peak %.1f dBTP\n"
                "settings  target %.1f LUFS, trim %.1f dB, ceiling %.1f dB\n"
                "recorded  %s\n"
                "gains     thrust %+.2f dB, limiter %+.2f dB, release %.0f ms (pass %d of %zu)\n"
                "analysis  %.2f s\n",
                r.input.c_str(), r.channels == 1 ? "mono" : "stereo", r.sampleRate, seconds,
                r.inputLevels.integratedLufs, r.inputLevels.truePeakDbtp,
                r.output.empty() ? "(not written; give -o FILE)" : r.output.c_str(), r.outputLevels.integratedLufs,
                r.outputLevels.truePeakDbtp, r.targetLufs, r.trimDb, r.ceilingDb,
                RecordedText(WrittenPass(r), seconds).c_str(), r.thrustGainDb, r.limiterGainDb, r.releaseMs,
                r.writtenPass, r.passes.size(), r.analysisSeconds);
  std::string result = text;
  // When the target was missed, the shortfall text supplies the reason on the last line.
  if (r.reached)
    result += "result    on target within 0.1 LU, at or under the ceiling\n";
  else
    result += "result    NOT REACHED: " + r.shortfall + "\n";
  return result;
}

std::string ReportJSON(const Report& r)
{
  // Every pass is listed in order, so writtenPass, counting from 1, indexes this array.
  json passes = json::array();
  for (const Pass& p : r.passes)
    passes.push_back(PassJSON(p));
  // The top-level recording fields come from the written pass, or from the empty defaults when
  // none was written.
  const Pass& written = WrittenPass(r);
  json doc = {
    {"input", {{"path", r.input}, {"channels", r.channels}, {"sampleRate", r.sampleRate}, {"frames", r.frames}}},
    {"output", r.output.empty() ? json(nullptr) : json(r.output)},
    {"inputLevels", LevelsJSON(r.inputLevels)},
    {"outputLevels", LevelsJSON(r.outputLevels)},
    {"targetLufs", r.targetLufs},
    {"trimDb", r.trimDb},
    {"ceilingDb", r.ceilingDb},
    {"recordingStartSeconds", written.recordingStartSeconds},
    {"recordingEndSeconds", written.recordingEndSeconds},
    {"recordingLoops", written.recordingLoops},
    {"thrustGainDb", r.thrustGainDb},
    {"limiterGainDb", r.limiterGainDb},
    {"releaseMs", r.releaseMs},
    {"analysisSeconds", r.analysisSeconds},
    {"passes", passes},
    {"writtenPass", r.writtenPass},
    {"reached", r.reached},
    {"shortfall", r.reached ? json(nullptr) : json(r.shortfall)},
    {"warnings", r.warnings},
  };
  // Indented by two spaces. The replace handler puts U+FFFD in place of invalid UTF-8, in a path
  // for example, where dump would otherwise throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace tq::offline

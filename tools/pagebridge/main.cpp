// tq_pagebridge: one plug-in instance with its editor shown in a real browser at
// the other end of a pipe. The harness plays the host: an audio thread feeds the
// plug-in a generated programme in real-time-sized blocks, the main thread ticks
// the idle timer every 20 ms, and the editor's web view is a PipeWebView on
// standard output (see PipeWebView.h for its lines). A test reads those lines,
// runs the scripts in the page, and writes one JSON object per line to standard
// input:
//
//   {"post":"{\"msg\":\"JSREADY\"}"}  a message the page posted (its IPlugSendMsg),
//                                    as the browser serialised it
//   {"do":"report","id":7}           answered by {"id":7,"reply":{...}}: the analysis
//                                    state, the state chunk's document (parameters,
//                                    computed and applied gains) and the libebur128
//                                    readings of the programme and of the output
//   {"do":"measure","id":8}          restarts the libebur128 readings; {"id":8,"reply":{}}
//   {"do":"play","id":9}             starts the audio of a run begun with --paused
//   {"do":"quit"}                    ends the run, as does the end of standard input
//
// The plug-in keeps presets and preferences under $XDG_DATA_HOME, which must name
// a folder of the caller's (a test's temporary folder): the harness refuses to
// run against the user's own settings. Its log lines go to standard error.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/uio.h>

#include <nlohmann/json.hpp>

#include "AudioFiles.h"
#include "AudioLoop.h"
#include "PipeWebView.h"
#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"

namespace
{
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using tq::pagebridge::AudioLoop;
using tq::pagebridge::Loudness;
using tq::pagebridge::PipeWebView;

constexpr auto kIdleInterval = std::chrono::milliseconds(20);

struct Options
{
  double speed = 1.0;
  int sampleRate = 48000;
  int blockFrames = 512;
  double programmeSeconds = 10.0;
  double limitSeconds = 600.0;
  bool paused = false;
};

const char* kUsage = "usage: tq_pagebridge [--paused] [--speed X] [--rate HZ] [--block FRAMES] [--seconds S]\n"
                     "                     [--limit-seconds S]\n"
                     "  --paused           no audio until the test says \"play\" (the host's transport)\n"
                     "  --speed X          audio paced at X times real time (default 1, at most 64)\n"
                     "  --rate HZ          sample rate of the programme (default 48000)\n"
                     "  --block FRAMES     frames per block (default 512)\n"
                     "  --seconds S        length of the generated programme, looped (default 10)\n"
                     "  --limit-seconds S  the harness ends itself after S seconds (default 600)\n"
                     "Needs XDG_DATA_HOME set to a folder for the plug-in's settings.\n";

std::optional<double> Number(const char* text)
{
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
  Options o;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--paused")
    {
      o.paused = true;
      continue;
    }
    if (i + 1 >= argc)
      return std::nullopt;
    const std::optional<double> v = Number(argv[++i]);
    if (!v)
      return std::nullopt;
    if (arg == "--speed" && *v > 0.0 && *v <= 64.0)
      o.speed = *v;
    else if (arg == "--rate" && *v >= 8000 && *v <= 384000 && *v == std::floor(*v))
      o.sampleRate = static_cast<int>(*v);
    else if (arg == "--block" && *v >= 1 && *v <= 8192 && *v == std::floor(*v))
      o.blockFrames = static_cast<int>(*v);
    else if (arg == "--seconds" && *v >= 0.1 && *v <= 600.0)
      o.programmeSeconds = *v;
    else if (arg == "--limit-seconds" && *v > 0.0)
      o.limitSeconds = *v;
    else
      return std::nullopt;
  }
  return o;
}

// The generated programme, one vector per channel.
std::vector<std::vector<double>> MakeProgramme(int sampleRate, double seconds)
{
  const std::unique_ptr<tq::offline::AudioSource> source = tq::offline::MakeDemoProgramme(sampleRate, seconds);
  const int channels = source->Channels();
  std::vector<double> interleaved(static_cast<size_t>(source->Frames() * channels));
  const int64_t frames = source->Read(interleaved.data(), source->Frames());
  std::vector<std::vector<double>> planar(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)));
  for (int64_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      planar[static_cast<size_t>(c)][static_cast<size_t>(i)] = interleaved[static_cast<size_t>(i * channels + c)];
  return planar;
}

// Log lines from any thread, each in one write.
void LogToStandardError(std::string_view line)
{
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
  [[maybe_unused]] const ssize_t written = writev(STDERR_FILENO, parts, 2);
}

const char* StateName(EAnalysisState state)
{
  switch (state)
  {
    case kAnalysisIdle: return "idle";
    case kAnalysisRecording: return "recording";
    case kAnalysisTargetSelection: return "target_selection";
    case kAnalysisRunning: return "running";
    case kAnalysisConfirm: return "confirm";
    case kAnalysisApply: return "apply";
  }
  return "unknown";
}

json LoudnessJSON(const Loudness& l)
{
  // Readings without enough audio are not finite and go out as null.
  auto finite = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
  return json{{"momentaryLufs", finite(l.momentaryLufs)},
              {"shortTermLufs", finite(l.shortTermLufs)},
              {"integratedLufs", finite(l.integratedLufs)},
              {"truePeakDbtp", finite(l.truePeakDbtp)},
              {"seconds", l.seconds}};
}

// The document of the plug-in's state chunk: parameters, computed and applied gains.
json StateDocument(const TavrinQuorvane& plug)
{
  iplug::IByteChunk chunk;
  int32_t length = 0;
  if (!plug.SerializeState(chunk) || chunk.Get(&length, 0) < 0 || length < 0 || length > chunk.Size() - 4)
    return nullptr;
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + 4;
  return json::parse(text, text + length, nullptr, false);
}

json Report(const TavrinQuorvane& plug, const AudioLoop& audio)
{
  const EAnalysisState state = plug.GetAnalysisState();
  return json{{"analysisState", StateName(state)},
              {"processing", plug.IsProcessing()},
              {"recordPos", plug.GetRecordPos()},
              {"recordLength", plug.GetRecordLength()},
              {"secondsPlayed", audio.SecondsPlayed()},
              {"state", StateDocument(plug)},
              {"input", LoudnessJSON(audio.Input())},
              {"output", LoudnessJSON(audio.Output())}};
}

class Session
{
public:
  Session(TavrinQuorvane& plug, AudioLoop& audio, PipeWebView& view) : mPlug(plug), mAudio(audio), mView(view) {}

  // Handles one line from the test; false once the test asks to end.
  bool HandleLine(std::string_view line)
  {
    const json request = json::parse(line, nullptr, false);
    if (!request.is_object())
    {
      LogToStandardError("tq_pagebridge: ignored a line that is not a JSON object");
      return true;
    }
    if (const auto post = request.find("post"); post != request.end() && post->is_string())
    {
      mView.PostMessageFromPage(post->get_ref<const std::string&>());
      return true;
    }
    const json id = request.value("id", json(nullptr));
    const std::string command = request.value("do", std::string());
    if (command == "quit")
      return false;
    if (command == "report")
      mView.WriteLine(json{{"id", id}, {"reply", Report(mPlug, mAudio)}});
    else if (command == "play")
    {
      mAudio.Start();
      mView.WriteLine(json{{"id", id}, {"reply", json::object()}});
    }
    else if (command == "measure")
    {
      mAudio.RestartMeasurement();
      mView.WriteLine(json{{"id", id}, {"reply", json::object()}});
    }
    else
      mView.WriteLine(json{{"id", id}, {"error", "unknown command '" + command + "'"}});
    return true;
  }

private:
  TavrinQuorvane& mPlug;
  AudioLoop& mAudio;
  PipeWebView& mView;
};

// The main thread: idle ticks every 20 ms and the test's lines between them.
// Returns the exit code.
int RunMainLoop(TavrinQuorvane& plug, PipeWebView& view, Session& session, AudioLoop& audio, double limitSeconds)
{
  const auto start = Clock::now();
  const auto limit = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSeconds));
  auto nextTick = start + kIdleInterval;
  std::string pending;
  char buffer[65536];
  for (;;)
  {
    auto now = Clock::now();
    if (now >= limit)
    {
      LogToStandardError("tq_pagebridge: time limit reached; ending the run");
      return 3;
    }
    const bool tick = now >= nextTick;
    if (tick)
    {
      plug.OnIdle();
      nextTick += kIdleInterval;
      // A tick that came late does not make the next ones come in a burst.
      if (nextTick <= now)
        nextTick = now + kIdleInterval;
    }
    view.Flush();
    if (tick)
      audio.NoteIdleTick();

    now = Clock::now();
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(nextTick - now).count();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, static_cast<int>(std::max<int64_t>(waitMs, 0)));
    if (ready < 0 && errno != EINTR)
      return 1;
    if (ready <= 0)
      continue;
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return 0; // the test closed its end
    pending.append(buffer, static_cast<size_t>(got));
    size_t lineEnd = 0;
    while ((lineEnd = pending.find('\n')) != std::string::npos)
    {
      const std::string line = pending.substr(0, lineEnd);
      pending.erase(0, lineEnd + 1);
      if (!line.empty() && !session.HandleLine(line))
        return 0;
    }
  }
}
} // namespace

int main(int argc, char** argv)
{
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options)
  {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* settingsHome = std::getenv("XDG_DATA_HOME");
  if (!settingsHome || settingsHome[0] != '/')
  {
    std::fputs("tq_pagebridge: set XDG_DATA_HOME to a folder of your own (absolute path): the plug-in keeps its "
               "presets and preferences there\n",
               stderr);
    return 2;
  }

  iplug::SetLogSink(LogToStandardError);
  int code = 0;
  {
    std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
    std::vector<std::vector<double>> programme = MakeProgramme(options->sampleRate, options->programmeSeconds);
    const int channels = static_cast<int>(programme.size());
    plug->SetSampleRate(options->sampleRate);
    plug->SetBlockSize(options->blockFrames);
    plug->SetChannelConnections(iplug::kInput, channels);
    plug->SetChannelConnections(iplug::kOutput, channels);
    plug->OnReset();

    PipeWebView view(stdout);
    AudioLoop audio(*plug, std::move(programme), options->sampleRate, options->blockFrames, options->speed);
    Session session(*plug, audio, view);

    // The editor opens at once: the plug-in loads its embedded page into the view.
    plug->OpenWebView(view);
    view.Flush();
    if (!options->paused)
      audio.Start();
    code = RunMainLoop(*plug, view, session, audio, options->limitSeconds);
    audio.Stop();
    plug->CloseWebView();
    view.Flush();
  }
  iplug::SetLogSink({});
  return code;
}

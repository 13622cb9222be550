#include "OfflineHost.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <ebur128.h>
#include <nlohmann/json.hpp>

#include "core/TavrinQuorvane.h"
#include "platform/plugin/IPlugLogger.h"
#include "platform/webview/Base64.h"
#include "platform/webview/HeadlessWebView.h"
#include "platform/webview/PageCall.h"
#include "ui/MessageTags.h"

namespace tq::offline
{
namespace
{
using nlohmann::json;
constexpr double kTickSeconds = 0.020;
constexpr int kDemoRate = 48000;
constexpr double kDemoSeconds = 20.0;

std::unique_ptr<TavrinQuorvane> PreparePlugin(const AudioSource& source, int blockFrames)
{
  std::unique_ptr<TavrinQuorvane> plug(MakePlug(iplug::InstanceInfo{}));
  plug->SetSampleRate(source.SampleRate());
  plug->SetBlockSize(blockFrames);
  plug->SetChannelConnections(iplug::kInput, source.Channels());
  plug->SetChannelConnections(iplug::kOutput, source.Channels());
  plug->OnReset();
  return plug;
}

// Planar blocks read from the source; after its end either from its start again
// (looping) or silence.
class Player
{
public:
  Player(AudioSource& source, int blockFrames, bool loop)
    : mSource(source), mChannels(source.Channels()), mBlock(blockFrames), mLoop(loop),
      mInterleaved(static_cast<size_t>(blockFrames * mChannels)),
      mIn(static_cast<size_t>(mChannels), std::vector<double>(static_cast<size_t>(blockFrames))),
      mOut(static_cast<size_t>(mChannels), std::vector<double>(static_cast<size_t>(blockFrames)))
  {
    for (int c = 0; c < mChannels; ++c)
    {
      mInPtr.push_back(mIn[static_cast<size_t>(c)].data());
      mOutPtr.push_back(mOut[static_cast<size_t>(c)].data());
    }
  }

  // Fills the next block; returns how many frames came from the source (the rest is silence).
  int Next()
  {
    int filled = 0;
    while (filled < mBlock)
    {
      const int64_t got = mSource.Read(mInterleaved.data() + filled * mChannels, mBlock - filled);
      filled += static_cast<int>(got);
      if (filled < mBlock)
      {
        if (!mLoop)
          break;
        mSource.Rewind();
        ++mWraps;
      }
    }
    for (int i = 0; i < mBlock; ++i)
      for (int c = 0; c < mChannels; ++c)
        mIn[static_cast<size_t>(c)][static_cast<size_t>(i)] =
          i < filled ? mInterleaved[static_cast<size_t>(i * mChannels + c)] : 0.0;
    return filled;
  }

  int Wraps() const { return mWraps; }
  double** In() { return mInPtr.data(); }
  double** Out() { return mOutPtr.data(); }
  const std::vector<std::vector<double>>& InChannels() const { return mIn; }
  const std::vector<std::vector<double>>& OutChannels() const { return mOut; }

private:
  AudioSource& mSource;
  int mChannels;
  int mBlock;
  bool mLoop;
  int mWraps = 0;
  std::vector<double> mInterleaved;
  std::vector<std::vector<double>> mIn, mOut;
  std::vector<double*> mInPtr, mOutPtr;
};

// Integrated loudness and true peak through libebur128.
class LevelMeter
{
public:
  LevelMeter(int channels, int rate)
    : mState(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                          EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)),
      mChannels(channels)
  {
    if (!mState)
      throw OfflineError("the loudness meter could not be set up");
    if (channels == 1)
      ebur128_set_channel(mState, 0, EBUR128_CENTER);
  }
  ~LevelMeter() { ebur128_destroy(&mState); }
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  void Add(const std::vector<std::vector<double>>& planar, int begin, int end)
  {
    mInterleaved.clear();
    for (int i = begin; i < end; ++i)
      for (int c = 0; c < mChannels; ++c)
        mInterleaved.push_back(planar[static_cast<size_t>(c)][static_cast<size_t>(i)]);
    if (end > begin)
      ebur128_add_frames_double(mState, mInterleaved.data(), static_cast<size_t>(end - begin));
  }

  Levels Read() const
  {
    Levels levels;
    ebur128_loudness_global(mState, &levels.integratedLufs);
    double peak = 0.0;
    for (int c = 0; c < mChannels; ++c)
    {
      double channelPeak = 0.0;
      ebur128_true_peak(mState, static_cast<unsigned>(c), &channelPeak);
      peak = std::max(peak, channelPeak);
    }
    levels.truePeakDbtp = 20.0 * std::log10(peak);
    return levels;
  }

private:
  ebur128_state* mState;
  int mChannels;
  std::vector<double> mInterleaved;
};

// The page's side: what the plug-in sends it, and the messages it posts.
class Page
{
public:
  explicit Page(TavrinQuorvane& plug) : mPlug(plug)
  {
    mPlug.OpenWebView(mView);
    Post(R"({"msg":"JSREADY"})");
  }
  ~Page() { mPlug.CloseWebView(); }

  void Post(const std::string& message)
  {
    mView.PostMessageFromPage(message);
    Read();
  }
  // A control moved to a plain value, sent normalised as the page's controls do.
  void SetParameter(int paramIdx, double value)
  {
    const double normalized = mPlug.GetParam(paramIdx)->ToNormalized(value);
    Post(json{{"msg", "SPVFUI"}, {"paramIdx", paramIdx}, {"value", normalized}}.dump());
  }
  void Command(int msgTag, const std::string& text)
  {
    Post(json{{"msg", "SAMFUI"}, {"msgTag", msgTag}, {"ctrlTag", -1},
              {"data", iplug::Base64Encode(text.data(), text.size())}}
           .dump());
  }
  void Tick()
  {
    mPlug.OnIdle();
    Read();
  }
  const json& Status() const { return mStatus; }
  bool Done() const { return mDone; }

private:
  void Read()
  {
    for (const std::string& script : mView.TakeScripts())
    {
      const auto message = iplug::ParseArbitraryMessage(script);
      if (!message)
        continue;
      if (message->msgTag == kMsgTagAnalysisStatus)
        mStatus = json::parse(message->payload, nullptr, false);
      else if (message->msgTag == kMsgTagAnalysis)
        mDone = message->payload == R"({"msg":"done"})";
    }
  }

  TavrinQuorvane& mPlug;
  iplug::HeadlessWebView mView;
  json mStatus;
  bool mDone = false;
};

std::string Percent(double fraction)
{
  return std::to_string(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5)) + "%";
}

std::string ProgressOf(const json& status)
{
  if (!status.is_object() || !status.contains("msg") || !status["msg"].is_string())
    return {};
  const std::string msg = status["msg"];
  if (msg == "Recording..." && status.contains("pct") && status["pct"].is_number())
    return "recording " + Percent(status["pct"].get<double>() / 100.0);
  if (msg == "Analyzing..." && status.value("step", 0) != 0)
    return "analysing: thrust gain " + Percent(status.value("thrust_conv", 0.0)) + ", limiter gain " +
           Percent(status.value("limiter_conv", 0.0));
  if (msg == "Analyzing...")
    return "analysing";
  return {};
}

void CheckRange(const char* what, double value, const iplug::IParam& param)
{
  if (!(value >= param.GetMin() && value <= param.GetMax()))
  {
    char text[160];
    std::snprintf(text, sizeof(text), "%s %g %s is outside %g to %g %s", what, value, param.GetLabel(), param.GetMin(),
                  param.GetMax(), param.GetLabel());
    throw OfflineError(text);
  }
}

std::string DefaultOutputPath(const std::string& input)
{
  std::filesystem::path path(input);
  const std::string ext = path.extension().string();
  path.replace_extension();
  return path.string() + ".tq" + (ext.empty() ? ".wav" : ext);
}

double DbOf(double gain) { return 20.0 * std::log10(gain); }

// Plays the source, looping it, until the plug-in has recorded its ten seconds.
void Record(TavrinQuorvane& plug, Page& page, AudioSource& source, int blockFrames, const ProgressFn& progress)
{
  Player player(source, blockFrames, true);
  const double tickFrames = kTickSeconds * source.SampleRate();
  double sinceTick = 0.0;
  int wrapsSeen = 0;
  int recordPosAtWrap = plug.GetRecordPos();
  while (plug.GetAnalysisState() == kAnalysisRecording)
  {
    player.Next();
    plug.ProcessBlock(player.In(), player.Out(), blockFrames);
    sinceTick += blockFrames;
    while (sinceTick >= tickFrames)
    {
      sinceTick -= tickFrames;
      page.Tick();
      if (const std::string line = ProgressOf(page.Status()); !line.empty())
        progress(line, false);
    }
    if (player.Wraps() != wrapsSeen)
    {
      wrapsSeen = player.Wraps();
      if (plug.GetRecordPos() == recordPosAtWrap)
        throw OfflineError("'" + source.Name() +
                           "' is too quiet to record: no sample reaches -60 dBFS, the level the analysis records from");
      recordPosAtWrap = plug.GetRecordPos();
    }
  }
  if (plug.GetAnalysisState() != kAnalysisTargetSelection)
    throw OfflineError("the recording ended in an unexpected state");
  page.Tick();
  progress("recording 100%", true);
}

// "Continue", then idle ticks every 20 ms until the analysis asks for confirmation.
double Analyse(TavrinQuorvane& plug, Page& page, const ProgressFn& progress)
{
  const auto start = std::chrono::steady_clock::now();
  page.Command(kMsgTagAnalysis, "1");
  std::string last;
  while (plug.GetAnalysisState() == kAnalysisRunning)
  {
    page.Tick();
    if (const std::string line = ProgressOf(page.Status()); !line.empty() && line != last)
    {
      progress(line, false);
      last = line;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kTickSeconds));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (plug.GetAnalysisState() != kAnalysisConfirm)
    throw OfflineError("the analysis did not finish");
  page.Tick();
  progress("analysing: done", true);
  return seconds;
}

void Apply(TavrinQuorvane& plug, Page& page)
{
  page.Command(kMsgTagAnalysis, "1");
  page.Tick();
  if (!page.Done() || !plug.IsProcessing() || plug.GetAnalysisState() != kAnalysisIdle)
    throw OfflineError("the computed gains were not applied");
}

json StateDocument(const iplug::IByteChunk& chunk)
{
  int32_t length = 0;
  if (chunk.Get(&length, 0) < 0 || length < 0 || length > chunk.Size() - 4)
    throw OfflineError("the plug-in's state could not be read");
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + 4;
  json doc = json::parse(text, text + length, nullptr, false);
  if (!doc.is_object())
    throw OfflineError("the plug-in's state could not be read");
  return doc;
}
} // namespace

Report Run(const Options& options, const ProgressFn& progress)
{
  if (options.blockFrames < 1 || options.blockFrames > 65536)
    throw OfflineError("the block size must be 1 to 65536 frames");

  std::unique_ptr<AudioSource> source =
    options.inputPath.empty() ? MakeDemoProgramme(kDemoRate, kDemoSeconds) : OpenAudioFile(options.inputPath);

  std::string outputPath = options.outputPath;
  if (outputPath.empty() && !options.inputPath.empty())
    outputPath = DefaultOutputPath(options.inputPath);
  if (!outputPath.empty() && !options.inputPath.empty())
  {
    std::error_code ec;
    if (std::filesystem::equivalent(outputPath, options.inputPath, ec))
      throw OfflineError("the output '" + outputPath + "' would replace the input; choose another name");
  }
  // Opened first, so an unwritable destination is reported before any work.
  std::unique_ptr<AudioOutput> output;
  if (!outputPath.empty())
    output = std::make_unique<AudioOutput>(outputPath, OutputFormatFor(source->Format(), source->Channels(), source->SampleRate()),
                                           source->Channels(), source->SampleRate());

  // The plug-in logs to standard output; the report owns it here.
  iplug::SetLogSink([verbose = options.verbose](std::string_view line) {
    if (verbose)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  struct SinkReset
  {
    ~SinkReset() { iplug::SetLogSink({}); }
  } sinkReset;

  Report report;
  report.input = source->Name();
  report.output = outputPath;
  report.channels = source->Channels();
  report.sampleRate = source->SampleRate();
  report.frames = source->Frames();

  iplug::IByteChunk state;
  {
    std::unique_ptr<TavrinQuorvane> plug = PreparePlugin(*source, options.blockFrames);
    if (options.targetLufs)
      CheckRange("the target", *options.targetLufs, *plug->GetParam(kParamTargetLoudness));
    if (options.trimDb)
      CheckRange("the trim", *options.trimDb, *plug->GetParam(kParamLoudnessTrim));
    if (options.ceilingDb)
      CheckRange("the ceiling", *options.ceilingDb, *plug->GetParam(kParamCeiling));

    Page page(*plug);
    if (options.targetLufs)
      page.SetParameter(kParamTargetLoudness, *options.targetLufs);
    if (options.trimDb)
      page.SetParameter(kParamLoudnessTrim, *options.trimDb);
    if (options.ceilingDb)
      page.SetParameter(kParamCeiling, *options.ceilingDb);
    report.targetLufs = plug->GetParam(kParamTargetLoudness)->Value();
    report.trimDb = plug->GetParam(kParamLoudnessTrim)->Value();
    report.ceilingDb = plug->GetParam(kParamCeiling)->Value();

    Record(*plug, page, *source, options.blockFrames, progress);
    report.analysisSeconds = Analyse(*plug, page, progress);
    Apply(*plug, page);
    plug->SerializeState(state);
  }

  const json doc = StateDocument(state);
  report.thrustGainDb = DbOf(doc.value("thrust_gain", 1.0));
  report.limiterGainDb = DbOf(doc.value("limiter_gain", 1.0));
  report.releaseMs = doc.value("calc_release_time", 0.0);

  // The render: a fresh instance restored from that state plays the file once.
  std::unique_ptr<TavrinQuorvane> render = PreparePlugin(*source, options.blockFrames);
  render->UnserializeState(state, 0);
  if (!render->IsProcessing())
    throw OfflineError("the restored plug-in does not process");
  const int64_t lookahead = std::max(source->SampleRate() / 100, 1);
  const int64_t frames = source->Frames();
  source->Rewind();
  Player player(*source, options.blockFrames, false);
  LevelMeter inputMeter(source->Channels(), source->SampleRate());
  LevelMeter outputMeter(source->Channels(), source->SampleRate());
  std::vector<double> interleaved;
  for (int64_t done = 0; done < frames + lookahead; done += options.blockFrames)
  {
    player.Next();
    render->ProcessBlock(player.In(), player.Out(), options.blockFrames);
    const auto inEnd = static_cast<int>(std::clamp<int64_t>(frames - done, 0, options.blockFrames));
    inputMeter.Add(player.InChannels(), 0, inEnd);
    // Output frame j stands for input frame j - lookahead.
    const auto outBegin = static_cast<int>(std::clamp<int64_t>(lookahead - done, 0, options.blockFrames));
    const auto outEnd = static_cast<int>(std::clamp<int64_t>(frames + lookahead - done, 0, options.blockFrames));
    outputMeter.Add(player.OutChannels(), outBegin, outEnd);
    if (output && outEnd > outBegin)
    {
      interleaved.clear();
      for (int i = outBegin; i < outEnd; ++i)
        for (int c = 0; c < source->Channels(); ++c)
          interleaved.push_back(player.OutChannels()[static_cast<size_t>(c)][static_cast<size_t>(i)]);
      output->Write(interleaved.data(), outEnd - outBegin);
    }
  }
  if (output)
    output->Commit();
  report.inputLevels = inputMeter.Read();
  report.outputLevels = outputMeter.Read();
  return report;
}

namespace
{
double NumberArgument(const std::string& option, const std::string& text)
{
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (r.ec != std::errc{} || r.ptr != end || !std::isfinite(value))
    throw OfflineError("'" + text + "' is not a number for " + option);
  return value;
}
} // namespace

Options ParseArguments(int argc, char** argv, bool& help)
{
  Options options;
  help = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i)
  {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
    {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      hasValue = true;
    }
    auto next = [&]() -> std::string {
      if (hasValue)
        return value;
      if (i + 1 >= argc)
        throw OfflineError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help")
      help = true;
    else if (arg == "-o" || arg == "--output")
      options.outputPath = next();
    else if (arg == "--target")
      options.targetLufs = NumberArgument(arg, next());
    else if (arg == "--trim")
      options.trimDb = NumberArgument(arg, next());
    else if (arg == "--ceiling")
      options.ceilingDb = NumberArgument(arg, next());
    else if (arg == "--block")
    {
      const double block = NumberArgument(arg, next());
      if (block != std::floor(block) || block < 1 || block > 65536)
        throw OfflineError("--block needs a whole number of frames from 1 to 65536");
      options.blockFrames = static_cast<int>(block);
    }
    else if (arg == "--json")
      options.json = true;
    else if (arg == "--verbose")
      options.verbose = true;
    else if (arg.size() > 1 && arg[0] == '-')
      throw OfflineError("unknown option " + arg + " (see --help)");
    else
      positional.push_back(arg);
  }
  if (positional.size() > 1)
    throw OfflineError("one input file at most (see --help)");
  if (!positional.empty())
    options.inputPath = positional[0];
  return options;
}

std::string UsageText()
{
  return "usage: tq_offline [options] [INPUT]\n"
         "\n"
         "Plays INPUT (WAV, FLAC or AIFF; mono or stereo; 44.1 to 192 kHz) through the plug-in,\n"
         "records ten seconds, analyses them, applies the gains and renders the whole file.\n"
         "Without INPUT a generated demo programme is used.\n"
         "\n"
         "  -o, --output FILE  where the processed audio goes (default: INPUT with .tq before\n"
         "                     its extension; the demo writes nothing unless FILE is given)\n"
         "  --target LUFS      target integrated loudness, -30 to -5 (default -14)\n"
         "  --trim DB          loudness trim, -6 to 6 (default 0)\n"
         "  --ceiling DB       output ceiling, -6 to 0 (default -0.1)\n"
         "  --block FRAMES     host block size (default 512)\n"
         "  --json             the report as JSON on standard output\n"
         "  --verbose          the plug-in's log lines on standard error\n";
}

std::string ReportText(const Report& r)
{
  char text[2048];
  const double seconds = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
  std::snprintf(text, sizeof(text),
                "input     %s: %s, %d Hz, %.2f s\n"
                "          integrated %.1f LUFS, true peak %.1f dBTP\n"
                "output    %s\n"
                "          integrated %.1f LUFS, true peak %.1f dBTP\n"
                "settings  target %.1f LUFS, trim %.1f dB, ceiling %.1f dB\n"
                "gains     thrust %+.2f dB, limiter %+.2f dB, release %.0f ms\n"
                "analysis  %.2f s\n",
                r.input.c_str(), r.channels == 1 ? "mono" : "stereo", r.sampleRate, seconds,
                r.inputLevels.integratedLufs, r.inputLevels.truePeakDbtp,
                r.output.empty() ? "(not written; give -o FILE)" : r.output.c_str(), r.outputLevels.integratedLufs,
                r.outputLevels.truePeakDbtp, r.targetLufs, r.trimDb, r.ceilingDb, r.thrustGainDb, r.limiterGainDb,
                r.releaseMs, r.analysisSeconds);
  return text;
}

std::string ReportJSON(const Report& r)
{
  auto levels = [](const Levels& l) {
    return json{{"integratedLufs", l.integratedLufs}, {"truePeakDbtp", l.truePeakDbtp}};
  };
  json doc = {
    {"input", {{"path", r.input}, {"channels", r.channels}, {"sampleRate", r.sampleRate}, {"frames", r.frames}}},
    {"output", r.output.empty() ? json(nullptr) : json(r.output)},
    {"inputLevels", levels(r.inputLevels)},
    {"outputLevels", levels(r.outputLevels)},
    {"targetLufs", r.targetLufs},
    {"trimDb", r.trimDb},
    {"ceilingDb", r.ceilingDb},
    {"thrustGainDb", r.thrustGainDb},
    {"limiterGainDb", r.limiterGainDb},
    {"releaseMs", r.releaseMs},
    {"analysisSeconds", r.analysisSeconds},
  };
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace tq::offline

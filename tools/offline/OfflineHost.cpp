#include "OfflineHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <ebur128.h>
#include <getopt.h>
#include <nlohmann/json.hpp>

#include "common/NumberText.h"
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
// How near the target the whole output must be before no further pass runs.
constexpr double kLoudnessTolerance = 0.1;
// The least a pass lowers the ceiling parameter by when the true peak passed it.
constexpr double kCeilingStep = 0.05;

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
  Player(AudioSource& source, int blockFrames, bool loop, int64_t start = 0)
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
    mSource.Seek(start);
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
    for (int c = 0; c < mChannels; ++c)
    {
      double* in = mIn[static_cast<size_t>(c)].data();
      const double* from = mInterleaved.data() + c;
      for (int i = 0; i < filled; ++i)
        in[i] = from[i * mChannels];
      std::fill(in + filled, in + mBlock, 0.0);
    }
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

  void Add(const double* interleaved, int64_t frames)
  {
    if (frames > 0)
      ebur128_add_frames_double(mState, interleaved, static_cast<size_t>(frames));
  }
  // The loudness of the last 400 ms.
  double Momentary() const
  {
    double lufs = -HUGE_VAL;
    ebur128_loudness_momentary(mState, &lufs);
    return lufs;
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

// Plays the source from `start`, looping it, until the plug-in has recorded its ten seconds.
void Record(TavrinQuorvane& plug, Page& page, AudioSource& source, int blockFrames, int64_t start,
            const ProgressFn& progress)
{
  Player player(source, blockFrames, true, start);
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
      // From a later start, the first wrap ends a partial pass through the file.
      if (plug.GetRecordPos() == recordPosAtWrap && (start == 0 || wrapsSeen > 1))
        throw OfflineError("'" + source.Name() +
                           "' is too quiet to record: no sample reaches -60 dBFS, the level the analysis records from");
      recordPosAtWrap = plug.GetRecordPos();
    }
  }
  if (plug.GetAnalysisState() != kAnalysisTargetSelection)
    throw OfflineError("the recording ended in an unexpected state");
  page.Tick();
}

// "Continue", then idle ticks every 20 ms until the analysis asks for confirmation.
// The state is looked at more often, so a short analysis is not rounded up to a tick.
double Analyse(TavrinQuorvane& plug, Page& page, const ProgressFn& progress)
{
  const auto start = std::chrono::steady_clock::now();
  page.Command(kMsgTagAnalysis, "1");
  std::string last;
  auto nextTick = start;
  while (plug.GetAnalysisState() == kAnalysisRunning)
  {
    if (const auto now = std::chrono::steady_clock::now(); now >= nextTick)
    {
      page.Tick();
      nextTick = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kTickSeconds));
      if (const std::string line = ProgressOf(page.Status()); !line.empty() && line != last)
      {
        progress(line, false);
        last = line;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (plug.GetAnalysisState() != kAnalysisConfirm)
    throw OfflineError("the analysis did not finish");
  page.Tick();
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

// The input, measured once: its levels and where its representative ten seconds start.
struct Survey
{
  Levels levels;
  int64_t recordStart = 0;
};

// Integrated loudness of the 400 ms blocks `energies[first..last)` with the
// BS.1770 gates (absolute -70 LUFS, relative -10 LU); -inf when all are gated.
double GatedLoudness(const std::vector<double>& energies, size_t first, size_t last)
{
  const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
  double sum = 0.0;
  int count = 0;
  for (size_t k = first; k < last; ++k)
    if (energies[k] > absolute)
    {
      sum += energies[k];
      ++count;
    }
  if (count == 0)
    return -HUGE_VAL;
  const double relative = sum / count * 0.1;
  sum = 0.0;
  count = 0;
  for (size_t k = first; k < last; ++k)
    if (energies[k] > absolute && energies[k] > relative)
    {
      sum += energies[k];
      ++count;
    }
  return -0.691 + 10.0 * std::log10(sum / count);
}

Survey SurveyInput(AudioSource& source, int64_t recordFrames, const ProgressFn& progress)
{
  const int channels = source.Channels();
  const int64_t frames = source.Frames();
  // 100 ms hops: after each, libebur128's momentary loudness is the 400 ms gating
  // block that ends there (blocks overlap by 75%, as BS.1770 gates them).
  const int64_t hop = std::max(source.SampleRate() / 10, 1);
  LevelMeter meter(channels, source.SampleRate());
  std::vector<double> buffer(static_cast<size_t>(hop * channels));
  std::vector<double> energies; // energies[k]: the block ending at hop k + 4
  source.Seek(0);
  int64_t done = 0;
  int shown = -1;
  for (int64_t hops = 1; done < frames; ++hops)
  {
    const int64_t got = source.Read(buffer.data(), std::min(hop, frames - done));
    if (got <= 0)
      break;
    meter.Add(buffer.data(), got);
    done += got;
    if (got == hop && hops >= 4)
      energies.push_back(std::pow(10.0, (meter.Momentary() + 0.691) / 10.0));
    if (const int percent = static_cast<int>(done * 100 / frames); percent != shown)
    {
      progress("measuring the input " + std::to_string(percent) + "%", false);
      shown = percent;
    }
  }
  Survey survey;
  survey.levels = meter.Read();
  if (!(survey.levels.integratedLufs >= -70.0))
    throw OfflineError("'" + source.Name() +
                       "' is too quiet to record: its loudness cannot be measured (below the -70 LUFS gate of BS.1770)");
  if (frames <= recordFrames)
    return survey;
  // Windows of whole hops that lie inside the file; the earliest of equals wins.
  const auto windowHops = static_cast<size_t>(recordFrames / hop);
  const size_t blocksPerWindow = windowHops - 3;
  double bestDistance = HUGE_VAL;
  for (size_t first = 0; first + blocksPerWindow <= energies.size(); ++first)
  {
    const double lufs = GatedLoudness(energies, first, first + blocksPerWindow);
    if (std::isfinite(lufs) && std::fabs(lufs - survey.levels.integratedLufs) < bestDistance)
    {
      bestDistance = std::fabs(lufs - survey.levels.integratedLufs);
      survey.recordStart = static_cast<int64_t>(first) * hop;
    }
  }
  return survey;
}

// The parameters one run of the workflow is given.
struct Settings
{
  double targetLufs = 0.0, trimDb = 0.0, ceilingDb = 0.0;
};

// The ranges of the parameters the passes move.
struct Ranges
{
  double targetMinLufs = 0.0, targetMaxLufs = 0.0, ceilingMinDb = 0.0, ceilingMaxDb = 0.0;
};

// One run of the page's workflow on a fresh instance: the applied state.
iplug::IByteChunk Workflow(AudioSource& source, const Options& options, const Settings& settings, int64_t recordStart,
                           Pass& pass, const ProgressFn& progress)
{
  std::unique_ptr<TavrinQuorvane> plug = PreparePlugin(source, options.blockFrames);
  Page page(*plug);
  page.SetParameter(kParamTargetLoudness, settings.targetLufs);
  page.SetParameter(kParamLoudnessTrim, settings.trimDb);
  page.SetParameter(kParamCeiling, settings.ceilingDb);
  pass.targetParameterLufs = plug->GetParam(kParamTargetLoudness)->Value();
  pass.ceilingParameterDb = plug->GetParam(kParamCeiling)->Value();
  Record(*plug, page, source, options.blockFrames, recordStart, progress);
  pass.analysisSeconds = Analyse(*plug, page, progress);
  Apply(*plug, page);
  iplug::IByteChunk state;
  plug->SerializeState(state);
  const json doc = StateDocument(state);
  pass.thrustGainDb = DbOf(doc.value("thrust_gain", 1.0));
  pass.limiterGainDb = DbOf(doc.value("limiter_gain", 1.0));
  pass.releaseMs = doc.value("calc_release_time", 0.0);
  return state;
}

// The render: a fresh instance restored from the applied state plays the file once,
// output aligned with the input by the plug-in's reported latency; metered, and
// written when `output` is given.
Levels Render(AudioSource& source, int blockFrames, const iplug::IByteChunk& state, AudioOutput* output,
              const std::string& label, const ProgressFn& progress)
{
  std::unique_ptr<TavrinQuorvane> render = PreparePlugin(source, blockFrames);
  render->UnserializeState(state, 0);
  if (!render->IsProcessing())
    throw OfflineError("the restored plug-in does not process");
  const int latency = render->GetLatency();
  if (latency < 0 || latency > 10 * source.SampleRate())
    throw OfflineError("the plug-in reports a latency of " + std::to_string(latency) + " frames");
  const int64_t frames = source.Frames();
  const int channels = source.Channels();
  Player player(source, blockFrames, false);
  LevelMeter meter(channels, source.SampleRate());
  std::vector<double> interleaved(static_cast<size_t>(blockFrames * channels));
  int shown = -1;
  for (int64_t done = 0; done < frames + latency; done += blockFrames)
  {
    player.Next();
    render->ProcessBlock(player.In(), player.Out(), blockFrames);
    // Output frame j stands for input frame j - latency.
    const auto outBegin = static_cast<int>(std::clamp<int64_t>(latency - done, 0, blockFrames));
    const auto outEnd = static_cast<int>(std::clamp<int64_t>(frames + latency - done, 0, blockFrames));
    if (outEnd > outBegin)
    {
      for (int c = 0; c < channels; ++c)
      {
        const double* out = player.OutChannels()[static_cast<size_t>(c)].data();
        double* to = interleaved.data() + c;
        for (int i = outBegin; i < outEnd; ++i)
          to[(i - outBegin) * channels] = out[i];
      }
      meter.Add(interleaved.data(), outEnd - outBegin);
      if (output)
        output->Write(interleaved.data(), outEnd - outBegin);
    }
    if (const int percent = static_cast<int>(std::min<int64_t>(done * 100 / (frames + latency), 100)); percent != shown)
    {
      progress(label + "rendering " + std::to_string(percent) + "%", false);
      shown = percent;
    }
  }
  if (render->GetLatency() != latency)
    throw OfflineError("the plug-in changed its latency during the render");
  if (output)
    output->Finish();
  return meter.Read();
}

// How far a render is from what was asked: the ceiling first, then the loudness.
bool Better(const Pass& a, const Pass& b, double target, double ceiling)
{
  const double excessA = std::max(a.outputLevels.truePeakDbtp - ceiling, 0.0);
  const double excessB = std::max(b.outputLevels.truePeakDbtp - ceiling, 0.0);
  if (excessA != excessB)
    return excessA < excessB;
  return std::fabs(a.outputLevels.integratedLufs - target) < std::fabs(b.outputLevels.integratedLufs - target);
}

std::string PassLine(int number, const Pass& p, double recordSeconds)
{
  char text[320];
  std::snprintf(text, sizeof(text),
                "pass %d: recorded %.1f-%.1f s, target %.2f LUFS, ceiling %.2f dB: thrust %+.2f dB, limiter %+.2f dB,"
                " release %.0f ms -> %.2f LUFS, %.2f dBTP",
                number, p.recordingStartSeconds, p.recordingStartSeconds + recordSeconds, p.targetParameterLufs,
                p.ceilingParameterDb, p.thrustGainDb, p.limiterGainDb, p.releaseMs, p.outputLevels.integratedLufs,
                p.outputLevels.truePeakDbtp);
  return text;
}

// The settings of the pass after `passes`, or nothing when the last render is on
// target under the ceiling or the parameters cannot move further.
std::optional<Settings> NextSettings(const std::vector<Pass>& passes, const Settings& asked, const Settings& now,
                                     const Ranges& ranges)
{
  const Pass& last = passes.back();
  const double miss = asked.targetLufs - last.outputLevels.integratedLufs;
  const double excess = last.outputLevels.truePeakDbtp - asked.ceilingDb;
  if (std::fabs(miss) <= kLoudnessTolerance && excess <= 0.0)
    return std::nullopt;
  // The target moves by the miss. Heavy limiting makes the output follow the
  // target less than one for one; when the last two passes moved the target far
  // enough to show that above the analysis's own 0.1 LU tolerance, the step is
  // scaled by how far the output followed.
  double slope = 1.0;
  if (passes.size() >= 2)
  {
    const Pass& before = passes[passes.size() - 2];
    const double moved = last.targetParameterLufs - before.targetParameterLufs;
    const double followed = last.outputLevels.integratedLufs - before.outputLevels.integratedLufs;
    if (std::fabs(moved) >= 0.3)
      slope = std::clamp(followed / moved, 0.5, 1.5);
  }
  Settings next = now;
  if (std::isfinite(last.outputLevels.integratedLufs) && std::fabs(miss) > kLoudnessTolerance)
    next.targetLufs = std::clamp(last.targetParameterLufs + miss / slope, ranges.targetMinLufs, ranges.targetMaxLufs);
  // An excess of a few thousandths of a dB would move the limiter too little to
  // show; the ceiling comes down by at least a step the limiter honours.
  if (excess > 0.0)
    next.ceilingDb =
      std::clamp(last.ceilingParameterDb - std::max(excess, kCeilingStep), ranges.ceilingMinDb, ranges.ceilingMaxDb);
  if (next.targetLufs == now.targetLufs && next.ceilingDb == now.ceilingDb)
    return std::nullopt;
  return next;
}

// Why the written render is not on target under the ceiling; empty when it is.
std::string Shortfall(const Pass& written, size_t passes, const Settings& asked, const Settings& last,
                      const Ranges& ranges)
{
  const double miss = written.outputLevels.integratedLufs - asked.targetLufs;
  const double excess = written.outputLevels.truePeakDbtp - asked.ceilingDb;
  if (std::fabs(miss) <= kLoudnessTolerance && excess <= 0.0)
    return {};
  char text[160];
  if (std::fabs(miss) > kLoudnessTolerance)
    std::snprintf(text, sizeof(text), "the output is %.2f LU %s the target", std::fabs(miss), miss < 0 ? "below" : "above");
  else
    std::snprintf(text, sizeof(text), "the output's true peak is %.2f dB above the ceiling", excess);
  const bool atLimits = (miss < 0 && last.targetLufs >= ranges.targetMaxLufs) ||
                        (miss > 0 && last.targetLufs <= ranges.targetMinLufs) ||
                        (excess > 0 && last.ceilingDb <= ranges.ceilingMinDb);
  return text + (atLimits ? std::string(", and the parameters are at the end of their ranges")
                          : " after " + std::to_string(passes) + (passes == 1 ? " pass" : " passes"));
}
} // namespace

Report Run(const Options& options, const ProgressFn& progress)
{
  if (options.blockFrames < 1 || options.blockFrames > 65536)
    throw OfflineError("the block size must be 1 to 65536 frames");
  if (options.passes < 1 || options.passes > 10)
    throw OfflineError("the number of passes must be 1 to 10");
  if (options.fromSeconds && !(*options.fromSeconds >= 0.0))
    throw OfflineError("--from needs a position of 0 seconds or more");

  std::unique_ptr<AudioSource> source =
    options.inputPath.empty() ? MakeDemoProgramme(kDemoRate, kDemoSeconds) : OpenAudioFile(options.inputPath);
  const int rate = source->SampleRate();
  const double seconds = static_cast<double>(source->Frames()) / rate;
  if (options.fromSeconds && !(*options.fromSeconds < seconds))
  {
    char text[160];
    std::snprintf(text, sizeof(text), "--from %g is beyond the end of '%s' (%.2f s)", *options.fromSeconds,
                  source->Name().c_str(), seconds);
    throw OfflineError(text);
  }

  std::string outputPath = options.outputPath;
  if (outputPath.empty() && !options.inputPath.empty())
    outputPath = DefaultOutputPath(options.inputPath);
  int outputFormat = 0;
  if (!outputPath.empty())
  {
    std::error_code ec;
    if (!options.inputPath.empty() && std::filesystem::equivalent(outputPath, options.inputPath, ec))
      throw OfflineError("the output '" + outputPath + "' would replace the input; choose another name");
    outputFormat = OutputFormatFor(outputPath, source->Format(), source->Channels(), rate);
    // Tried first, so an unwritable destination is reported before any work.
    AudioOutput probe(outputPath, outputFormat, source->Channels(), rate);
  }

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
  report.sampleRate = rate;
  report.frames = source->Frames();

  Settings asked;
  Ranges ranges;
  {
    std::unique_ptr<TavrinQuorvane> plug = PreparePlugin(*source, options.blockFrames);
    const iplug::IParam& target = *plug->GetParam(kParamTargetLoudness);
    const iplug::IParam& trim = *plug->GetParam(kParamLoudnessTrim);
    const iplug::IParam& ceiling = *plug->GetParam(kParamCeiling);
    if (options.targetLufs)
      CheckRange("the target", *options.targetLufs, target);
    if (options.trimDb)
      CheckRange("the trim", *options.trimDb, trim);
    if (options.ceilingDb)
      CheckRange("the ceiling", *options.ceilingDb, ceiling);
    asked.targetLufs = options.targetLufs.value_or(target.GetDefault());
    asked.trimDb = options.trimDb.value_or(trim.GetDefault());
    asked.ceilingDb = options.ceilingDb.value_or(ceiling.GetDefault());
    ranges = {target.GetMin(), target.GetMax(), ceiling.GetMin(), ceiling.GetMax()};
  }
  report.targetLufs = asked.targetLufs;
  report.trimDb = asked.trimDb;
  report.ceilingDb = asked.ceilingDb;

  const int64_t recordFrames = int64_t{rate} * 10;
  const Survey survey = SurveyInput(*source, recordFrames, progress);
  report.inputLevels = survey.levels;
  const int64_t recordStart = options.fromSeconds
                                ? std::min<int64_t>(std::llround(*options.fromSeconds * rate), source->Frames() - 1)
                                : survey.recordStart;
  report.recordingStartSeconds = static_cast<double>(recordStart) / rate;

  std::unique_ptr<AudioOutput> best;
  Settings now = asked;
  for (int number = 1; number <= options.passes; ++number)
  {
    const std::string label = options.passes > 1 ? "pass " + std::to_string(number) + ": " : "";
    const ProgressFn passProgress = [&](std::string_view line, bool final) {
      progress(label + std::string(line), final);
    };
    Pass pass;
    pass.recordingStartSeconds = report.recordingStartSeconds;
    const iplug::IByteChunk state = Workflow(*source, options, now, recordStart, pass, passProgress);
    std::unique_ptr<AudioOutput> output;
    if (!outputPath.empty())
      output = std::make_unique<AudioOutput>(outputPath, outputFormat, source->Channels(), rate);
    pass.outputLevels = Render(*source, options.blockFrames, state, output.get(), label, progress);
    progress(PassLine(number, pass, static_cast<double>(recordFrames) / rate), true);
    report.passes.push_back(pass);
    if (report.writtenPass == 0 || Better(pass, report.passes[static_cast<size_t>(report.writtenPass - 1)],
                                          asked.targetLufs, asked.ceilingDb))
    {
      report.writtenPass = number;
      best = std::move(output);
    }
    const std::optional<Settings> next = NextSettings(report.passes, asked, now, ranges);
    if (!next)
      break;
    now = *next;
  }

  const Pass& written = report.passes[static_cast<size_t>(report.writtenPass - 1)];
  report.outputLevels = written.outputLevels;
  report.thrustGainDb = written.thrustGainDb;
  report.limiterGainDb = written.limiterGainDb;
  report.releaseMs = written.releaseMs;
  report.analysisSeconds = written.analysisSeconds;
  report.shortfall = Shortfall(written, report.passes.size(), asked, now, ranges);
  report.reached = report.shortfall.empty();
  if (best)
    best->Commit();
  return report;
}

namespace
{
double NumberArgument(const std::string& option, const std::string& text)
{
  const std::optional<double> value = ParseCommandLineNumber(text);
  if (!value)
    throw OfflineError("'" + text + "' is not a number for " + option);
  return *value;
}

int WholeArgument(const std::string& option, const std::string& text, int min, int max, const char* unit)
{
  const double value = NumberArgument(option, text);
  if (value != std::floor(value) || value < min || value > max)
    throw OfflineError(option + " needs a whole number of " + unit + " from " + std::to_string(min) + " to " +
                       std::to_string(max));
  return static_cast<int>(value);
}
} // namespace

Options ParseArguments(int argc, char** argv, bool& help)
{
  Options options;
  help = false;
  enum
  {
    kTarget = 256,
    kTrim,
    kCeiling,
    kBlock,
    kFrom,
    kPasses,
    kJson,
    kVerbose
  };
  static const option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},         {"output", required_argument, nullptr, 'o'},
    {"target", required_argument, nullptr, kTarget}, {"trim", required_argument, nullptr, kTrim},
    {"ceiling", required_argument, nullptr, kCeiling}, {"block", required_argument, nullptr, kBlock},
    {"from", required_argument, nullptr, kFrom}, {"passes", required_argument, nullptr, kPasses},
    {"json", no_argument, nullptr, kJson},       {"verbose", no_argument, nullptr, kVerbose},
    {nullptr, 0, nullptr, 0},
  };
  // The usual conventions of getopt_long: "--" ends the options, "--opt=value",
  // "-oFILE", options after the input; its own messages are replaced by ours.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  opterr = 0;
  optind = 0;
  std::vector<std::string> positional;
  for (;;)
  {
    int index = -1;
    const int c = getopt_long(argc, args.data(), ":ho:", longOptions, &index);
    if (c == -1)
      break;
    const std::string name = index >= 0 ? std::string("--") + longOptions[index].name
                             : c == 'o' || optopt == 'o' ? std::string("-o")
                                                           : std::string();
    const std::string value = optarg ? optarg : "";
    switch (c)
    {
      case 'h': help = true; break;
      case 'o':
        if (value.empty())
          throw OfflineError(name + " needs a file name");
        options.outputPath = value;
        break;
      case kTarget: options.targetLufs = NumberArgument(name, value); break;
      case kTrim: options.trimDb = NumberArgument(name, value); break;
      case kCeiling: options.ceilingDb = NumberArgument(name, value); break;
      case kBlock: options.blockFrames = WholeArgument(name, value, 1, 65536, "frames"); break;
      case kPasses: options.passes = WholeArgument(name, value, 1, 10, "passes"); break;
      case kFrom:
        options.fromSeconds = NumberArgument(name, value);
        if (*options.fromSeconds < 0.0)
          throw OfflineError("--from needs a position of 0 seconds or more");
        break;
      case kJson: options.json = true; break;
      case kVerbose: options.verbose = true; break;
      case ':':
      {
        const std::string missing = optopt == 'o' ? "-o" : args[static_cast<size_t>(optind - 1)];
        throw OfflineError(missing.substr(0, missing.find('=')) + " needs a value");
      }
      default:
      {
        const std::string given = args[static_cast<size_t>(optind - 1)];
        if (given.rfind("--", 0) == 0 && optopt != 0)
          throw OfflineError(given.substr(0, given.find('=')) + " takes no value");
        const std::string unknown = given.rfind("--", 0) == 0 || optopt == 0 || optopt > 127
                                      ? given.substr(0, given.find('='))
                                      : std::string("-") + static_cast<char>(optopt);
        throw OfflineError("unknown option " + unknown + " (see --help)");
      }
    }
  }
  for (int i = optind; i < argc; ++i)
    positional.emplace_back(args[static_cast<size_t>(i)]);
  optind = 0;
  if (positional.size() > 1)
    throw OfflineError("one input file at most (see --help)");
  if (!positional.empty())
  {
    if (positional[0].empty())
      throw OfflineError("the input needs a file name");
    options.inputPath = positional[0];
  }
  return options;
}

std::string UsageText()
{
  return "usage: tq_offline [options] [--] [INPUT]\n"
         "\n"
         "Plays INPUT (WAV, FLAC or AIFF; mono or stereo; 44.1 to 192 kHz) through the plug-in,\n"
         "records ten seconds, analyses them, applies the gains and renders the whole file;\n"
         "then measures the whole output and, while it misses the target by more than 0.1 LU\n"
         "or passes the ceiling, runs again with the target and ceiling parameters corrected.\n"
         "Without INPUT a generated demo programme is used.\n"
         "\n"
         "  -o, --output FILE  where the processed audio goes (default: INPUT with .tq before\n"
         "                     its extension; the demo writes nothing unless FILE is given).\n"
         "                     An existing regular file there is replaced (its mode is kept);\n"
         "                     the extension chooses the format (.wav, .flac, .aiff, ...)\n"
         "  --target LUFS      target integrated loudness, -30 to -5 (default -14)\n"
         "  --trim DB          loudness trim, -6 to 6 (default 0)\n"
         "  --ceiling DB       output true-peak ceiling, -6 to 0 (default -0.1)\n"
         "  --from SECONDS     record from this position (default: the ten seconds whose\n"
         "                     loudness is nearest the whole file's)\n"
         "  --passes N         renders at most, 1 to 10 (default 3; 1 is the plug-in's own\n"
         "                     single pass, as a host plays it)\n"
         "  --block FRAMES     host block size, 1 to 65536 (default 512)\n"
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
                "recording from %.1f s\n"
                "gains     thrust %+.2f dB, limiter %+.2f dB, release %.0f ms (pass %d of %zu)\n"
                "analysis  %.2f s\n",
                r.input.c_str(), r.channels == 1 ? "mono" : "stereo", r.sampleRate, seconds,
                r.inputLevels.integratedLufs, r.inputLevels.truePeakDbtp,
                r.output.empty() ? "(not written; give -o FILE)" : r.output.c_str(), r.outputLevels.integratedLufs,
                r.outputLevels.truePeakDbtp, r.targetLufs, r.trimDb, r.ceilingDb, r.recordingStartSeconds,
                r.thrustGainDb, r.limiterGainDb, r.releaseMs, r.writtenPass, r.passes.size(), r.analysisSeconds);
  std::string result = text;
  if (r.reached)
    result += "result    on target within 0.1 LU, at or under the ceiling\n";
  else
    result += "result    NOT REACHED: " + r.shortfall + "\n";
  return result;
}

std::string ReportJSON(const Report& r)
{
  auto levels = [](const Levels& l) {
    auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
    return json{{"integratedLufs", number(l.integratedLufs)}, {"truePeakDbtp", number(l.truePeakDbtp)}};
  };
  json passes = json::array();
  for (const Pass& p : r.passes)
    passes.push_back({{"targetParameterLufs", p.targetParameterLufs},
                      {"ceilingParameterDb", p.ceilingParameterDb},
                      {"recordingStartSeconds", p.recordingStartSeconds},
                      {"thrustGainDb", p.thrustGainDb},
                      {"limiterGainDb", p.limiterGainDb},
                      {"releaseMs", p.releaseMs},
                      {"analysisSeconds", p.analysisSeconds},
                      {"outputLevels", levels(p.outputLevels)}});
  json doc = {
    {"input", {{"path", r.input}, {"channels", r.channels}, {"sampleRate", r.sampleRate}, {"frames", r.frames}}},
    {"output", r.output.empty() ? json(nullptr) : json(r.output)},
    {"inputLevels", levels(r.inputLevels)},
    {"outputLevels", levels(r.outputLevels)},
    {"targetLufs", r.targetLufs},
    {"trimDb", r.trimDb},
    {"ceilingDb", r.ceilingDb},
    {"recordingStartSeconds", r.recordingStartSeconds},
    {"thrustGainDb", r.thrustGainDb},
    {"limiterGainDb", r.limiterGainDb},
    {"releaseMs", r.releaseMs},
    {"analysisSeconds", r.analysisSeconds},
    {"passes", passes},
    {"writtenPass", r.writtenPass},
    {"reached", r.reached},
    {"shortfall", r.reached ? json(nullptr) : json(r.shortfall)},
  };
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
} // namespace tq::offline

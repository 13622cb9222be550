/*
 * Drives the plug-in offline through the same steps its page would take. A headless web view posts
 * parameter and command messages, looped audio blocks are fed in until the plug-in has recorded,
 * and idle ticks let its analysis run and report progress before a second command applies the
 * computed gains. Workflow then serializes the plug-in's state and reads the gains from its JSON
 * document. Render restores that state into a fresh plug-in and plays the source once,
 * compensating for latency, into a file or a level meter. Player turns the source into planar
 * blocks and counts wraps and frames played, which Record uses both to reject a too-quiet file and
 * to place the recorded span in the file.
 */
#include "Workflow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Measure.h"
#include "core/TavrinQuorvane.h"
#include "platform/webview/Base64.h"
#include "platform/webview/HeadlessWebView.h"
#include "platform/webview/PageCall.h"
#include "ui/MessageTags.h"

namespace tq::offline
{
namespace
{
using nlohmann::json;
// Ticks are counted in frames of audio while recording and in wall-clock time while analysing.
constexpr double kTickSeconds = 0.020;

// Every pass and every render gets a fresh plug-in. It is set to the source's rate, with the same
// channel count in and out, and reset before any block reaches it.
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
// (looping) or silence. Every read through takes the frames the first one found
// (the survey's, which ends a file that holds less than its header says): a
// source that gives fewer changed under the program, and with it what was
// recorded or rendered.
class Player
{
public:
  // The frame count is taken from the source once, here; every later read through is held to it.
  Player(AudioSource& source, int blockFrames, bool loop, int64_t start = 0)
    : mSource(source), mChannels(source.Channels()), mBlock(blockFrames), mLoop(loop), mFrames(source.Frames()),
      mPosition(start),
      mInterleaved(static_cast<size_t>(blockFrames * mChannels)),
      mIn(static_cast<size_t>(mChannels), std::vector<double>(static_cast<size_t>(blockFrames))),
      mOut(static_cast<size_t>(mChannels), std::vector<double>(static_cast<size_t>(blockFrames)))
  {
    for (int c = 0; c < mChannels; ++c)
    {
      mInPtr.push_back(mIn[static_cast<size_t>(c)].data());
      mOutPtr.push_back(mOut[static_cast<size_t>(c)].data());
    }
    // Looping nothing would never fill a block.
    if (mLoop && mFrames <= 0)
      InputChanged(mSource.Name());
    // Starts reading at `start`, which is where mPosition begins.
    mSource.Seek(start);
  }

  // Fills the next block; returns how many frames came from the source (the rest is silence).
  int Next()
  {
    int filled = 0;
    while (filled < mBlock)
    {
      // Frames left in this read through, capped by the room left in the block. For example, with
      // 1000 frames, position 990 and a 64-frame block, 10 are read; after a rewind, the next 54.
      const int64_t wanted = std::clamp<int64_t>(mFrames - mPosition, 0, mBlock - filled);
      const int64_t got = wanted > 0 ? mSource.Read(mInterleaved.data() + filled * mChannels, wanted) : 0;
      // A read that returns fewer frames than asked for means the source no longer matches the
      // count taken at construction.
      if (got != wanted)
        InputChanged(mSource.Name());
      filled += static_cast<int>(got);
      mPosition += got;
      if (filled < mBlock)
      {
        // Without looping, the rest of the block stays silent.
        if (!mLoop)
          break;
        mSource.Rewind();
        mPosition = 0;
        // Record watches this count to notice each time the file is passed.
        ++mWraps;
      }
    }
    // Only frames from the source are counted, never the silent padding.
    mPlayed += filled;
    for (int c = 0; c < mChannels; ++c)
    {
      double* in = mIn[static_cast<size_t>(c)].data();
      const double* from = mInterleaved.data() + c;
      for (int i = 0; i < filled; ++i)
        in[i] = from[i * mChannels];
      // Zeroing the tail means the plug-in sees silence after the end.
      std::fill(in + filled, in + mBlock, 0.0);
    }
    return filled;
  }

  int Wraps() const { return mWraps; }
  // Frames the source has given so far, loops included.
  int64_t Played() const { return mPlayed; }
  double** In() { return mInPtr.data(); }
  double** Out() { return mOutPtr.data(); }
  const std::vector<std::vector<double>>& InChannels() const { return mIn; }
  const std::vector<std::vector<double>>& OutChannels() const { return mOut; }

private:
  AudioSource& mSource;
  int mChannels;
  int mBlock;
  bool mLoop;
  int64_t mFrames;   // what every read through takes
  int64_t mPosition; // where the next read starts
  int mWraps = 0;
  int64_t mPlayed = 0;
  std::vector<double> mInterleaved;
  std::vector<std::vector<double>> mIn, mOut;
  std::vector<double*> mInPtr, mOutPtr;
};

// The page's side: what the plug-in sends it, and the messages it posts.
class Page
{
public:
  explicit Page(TavrinQuorvane& plug) : mPlug(plug)
  {
    // Opens the view, then announces the page as ready, as a loaded page would.
    mPlug.OpenWebView(mView);
    Post(R"({"msg":"JSREADY"})");
  }
  ~Page() { mPlug.CloseWebView(); }

  void Post(const std::string& message)
  {
    // Each post is followed by a read, so replies the plug-in sends while handling the message are
    // picked up at once.
    mView.PostMessageFromPage(message);
    Read();
  }
  // A control moved to a plain value, sent normalised as the page's controls do.
  void SetParameter(int paramIdx, double value)
  {
    // The page's controls send values in the parameter's normalised range, so the plain value is
    // converted first.
    const double normalized = mPlug.GetParam(paramIdx)->ToNormalized(value);
    Post(json{{"msg", "SPVFUI"}, {"paramIdx", paramIdx}, {"value", normalized}}.dump());
  }
  void Command(int msgTag, const std::string& text)
  {
    // There is no control here, so ctrlTag is -1; the text travels base64-encoded in "data".
    Post(json{{"msg", "SAMFUI"}, {"msgTag", msgTag}, {"ctrlTag", -1},
              {"data", iplug::Base64Encode(text.data(), text.size())}}
           .dump());
  }
  void Tick()
  {
    // Lets the plug-in run its idle work; the scripts it sends to the view are then read.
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
      // Scripts that are not arbitrary messages are skipped.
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
  // Rounds to the nearest whole percent: 0.456 gives 45.6 + 0.5, which is 46%.
  return std::to_string(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0 + 0.5)) + "%";
}

std::string ProgressOf(const json& status)
{
  // A status without a string "msg" gives an empty line, which callers skip.
  if (!status.is_object() || !status.contains("msg") || !status["msg"].is_string())
    return {};
  const std::string msg = status["msg"];
  // "pct" arrives in percent, so it is scaled to a fraction for Percent.
  if (msg == "Recording..." && status.contains("pct") && status["pct"].is_number())
    return "recording " + Percent(status["pct"].get<double>() / 100.0);
  // A nonzero "step" means convergence figures are present to show.
  if (msg == "Analyzing..." && status.value("step", 0) != 0)
    return "analysing: thrust gain " + Percent(status.value("thrust_conv", 0.0)) + ", limiter gain " +
           Percent(status.value("limiter_conv", 0.0));
  if (msg == "Analyzing...")
    return "analysing";
  return {};
}

void CheckRange(const char* what, double value, const iplug::IParam& param)
{
  // Written as a negation so that NaN fails the check too.
  if (!(value >= param.GetMin() && value <= param.GetMax()))
  {
    char text[160];
    std::snprintf(text, sizeof(text), "%s %g %s is outside %g to %g %s", what, value, param.GetLabel(), param.GetMin(),
                  param.GetMax(), param.GetLabel());
    throw UsageError(text);
  }
}

double DbOf(double gain) { return 20.0 * std::log10(gain); }

// Where in the looped source the recording lay, counted in frames played from its start.
struct Span
{
  // A first of -1 means nothing has been recorded yet. end is one past the last recorded frame,
  // counted in frames played.
  int64_t first = -1, end = 0;
};

void NoteRecorded(Span& span, int64_t blockStart, int recordedBefore, int recordedAfter)
{
  // A block during which the record position did not advance is left out of the span.
  if (recordedAfter <= recordedBefore)
    return;
  // The plug-in records a block from its first frame on.
  if (span.first < 0)
    span.first = blockStart;
  // For example, a block starting at 4096 played frames that advances the record position by 512
  // sets the end to 4608.
  span.end = blockStart + (recordedAfter - recordedBefore);
}

void DescribeSpan(const Span& span, int64_t start, const AudioSource& source, Pass& pass)
{
  const int64_t length = source.Frames();
  const double rate = source.SampleRate();
  // Adding start places the span in the endlessly looped source. The remainder puts it in the
  // file, and the difference of the quotients counts file ends crossed. With 1000 frames at 100
  // Hz, start 900 and span 0..300: 9.00 s to 2.00 s, 1 loop.
  const int64_t first = start + span.first, last = start + span.end - 1;
  pass.recordingStartSeconds = static_cast<double>(first % length) / rate;
  pass.recordingEndSeconds = static_cast<double>(last % length + 1) / rate;
  pass.recordingLoops = static_cast<int>(last / length - first / length);
}

// Plays the source from `start`, looping it, until the plug-in has recorded its ten seconds.
void Record(TavrinQuorvane& plug, Page& page, AudioSource& source, int blockFrames, int64_t start, Pass& pass,
            const ProgressFn& progress)
{
  Player player(source, blockFrames, true, start);
  // For example, at 48 kHz a tick falls every 960 frames; one large block can run several ticks.
  const double tickFrames = kTickSeconds * source.SampleRate();
  double sinceTick = 0.0;
  int wrapsSeen = 0;
  // The record position at the last wrap; if it has not moved by the next wrap, nothing was
  // recorded in between.
  int recordPosAtWrap = plug.GetRecordPos();
  Span span;
  while (plug.GetAnalysisState() == kAnalysisRecording)
  {
    // Taken before Next, so it is the played count at this block's first frame.
    const int64_t blockStart = player.Played();
    const int recordedBefore = plug.GetRecordPos();
    player.Next();
    plug.ProcessBlock(player.In(), player.Out(), blockFrames);
    NoteRecorded(span, blockStart, recordedBefore, plug.GetRecordPos());
    for (sinceTick += blockFrames; sinceTick >= tickFrames; sinceTick -= tickFrames)
    {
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
  // Recording must hand over to target selection; any other state is an error.
  if (plug.GetAnalysisState() != kAnalysisTargetSelection)
    throw OfflineError("the recording ended in an unexpected state");
  // Collects the messages sent as recording ended.
  page.Tick();
  DescribeSpan(span, start, source, pass);
}

// "Continue", then idle ticks every 20 ms until the analysis asks for confirmation.
// The state is looked at more often, so a short analysis is not rounded up to a tick.
double Analyse(TavrinQuorvane& plug, Page& page, const ProgressFn& progress)
{
  const auto start = std::chrono::steady_clock::now();
  // The analysis time is measured from before this command.
  page.Command(kMsgTagAnalysis, "1");
  std::string last;
  auto nextTick = start;
  while (plug.GetAnalysisState() == kAnalysisRunning)
  {
    // The state is polled every half millisecond, but the page is ticked only once the tick time
    // has passed, and a line is reported only when it changes.
    if (const auto now = std::chrono::steady_clock::now(); now >= nextTick)
    {
      page.Tick();
      // The next tick is set from now, not from the last due time, so a slow tick delays the next
      // one rather than setting off catch-up ticks.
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
  // A second command on the same tag confirms. One tick must then show the done message, a
  // processing plug-in and the idle state.
  page.Command(kMsgTagAnalysis, "1");
  page.Tick();
  if (!page.Done() || !plug.IsProcessing() || plug.GetAnalysisState() != kAnalysisIdle)
    throw OfflineError("the computed gains were not applied");
}

json StateDocument(const iplug::IByteChunk& chunk)
{
  int32_t length = 0;
  // The chunk begins with a 32-bit length, followed by that many bytes of JSON text. The length
  // must fit within the chunk after those 4 bytes, and a negative result from Get counts as
  // failure.
  if (chunk.Get(&length, 0) < 0 || length < 0 || length > chunk.Size() - 4)
    throw OfflineError("the plug-in's state could not be read");
  const auto* text = reinterpret_cast<const char*>(chunk.GetData()) + 4;
  json doc = json::parse(text, text + length, nullptr, false);
  // Rejects text that would not parse (a discarded value) as well as JSON that is not an object.
  if (!doc.is_object())
    throw OfflineError("the plug-in's state could not be read");
  return doc;
}

} // namespace

Settings AskedSettings(const Options& options, const AudioSource& source, Ranges& ranges)
{
  // A plug-in made only for its parameters' limits and defaults; values are checked before any
  // pass runs. Options left unset take the defaults.
  std::unique_ptr<TavrinQuorvane> plug = PreparePlugin(source, options.blockFrames);
  const iplug::IParam& target = *plug->GetParam(kParamTargetLoudness);
  const iplug::IParam& trim = *plug->GetParam(kParamLoudnessTrim);
  const iplug::IParam& ceiling = *plug->GetParam(kParamCeiling);
  if (options.targetLufs)
    CheckRange("the target", *options.targetLufs, target);
  if (options.trimDb)
    CheckRange("the trim", *options.trimDb, trim);
  if (options.ceilingDb)
    CheckRange("the ceiling", *options.ceilingDb, ceiling);
  ranges = {target.GetMin(), target.GetMax(), ceiling.GetMin(), ceiling.GetMax()};
  return {options.targetLufs.value_or(target.GetDefault()), options.trimDb.value_or(trim.GetDefault()),
          options.ceilingDb.value_or(ceiling.GetDefault())};
}

iplug::IByteChunk Workflow(AudioSource& source, int blockFrames, const Settings& settings, int64_t recordStart,
                           Pass& pass, const ProgressFn& progress)
{
  std::unique_ptr<TavrinQuorvane> plug = PreparePlugin(source, blockFrames);
  Page page(*plug);
  // Values go through the page as a user's would. The plug-in's own values are then read back, so
  // the pass records what it actually holds.
  page.SetParameter(kParamTargetLoudness, settings.targetLufs);
  page.SetParameter(kParamLoudnessTrim, settings.trimDb);
  page.SetParameter(kParamCeiling, settings.ceilingDb);
  pass.targetParameterLufs = plug->GetParam(kParamTargetLoudness)->Value();
  pass.ceilingParameterDb = plug->GetParam(kParamCeiling)->Value();
  // The order is required: Record, Analyse and Apply each check the state the previous step
  // leaves.
  Record(*plug, page, source, blockFrames, recordStart, pass, progress);
  pass.analysisSeconds = Analyse(*plug, page, progress);
  Apply(*plug, page);
  iplug::IByteChunk state;
  plug->SerializeState(state);
  const json doc = StateDocument(state);
  // Missing keys default to a gain of 1.0, which gives 0 dB, and to a release of 0.
  pass.thrustGainDb = DbOf(doc.value("thrust_gain", 1.0));
  pass.limiterGainDb = DbOf(doc.value("limiter_gain", 1.0));
  pass.releaseMs = doc.value("calc_release_time", 0.0);
  return state;
}
namespace
{
int ReportedLatency(TavrinQuorvane& plug, const AudioSource& source)
{
  const int latency = plug.GetLatency();
  // The latency must lie between 0 and ten seconds of frames; at 48 kHz that is up to 480000.
  if (latency < 0 || latency > 10 * source.SampleRate())
    throw OfflineError("the plug-in reports a latency of " + std::to_string(latency) + " frames");
  return latency;
}

// The output frames of the block that began `done` frames into the render,
// interleaved: output frame j stands for input frame j - latency. Returns how many.
int AlignedFrames(const Player& player, int64_t done, int latency, int64_t frames, int blockFrames,
                  std::vector<double>& interleaved)
{
  // For example, with latency 100, a 512-frame block and 1000 frames: the block at 0 gives frames
  // 100..511, the block at 512 gives all 512, and the block at 1024 gives 0..75. That is 1000 in
  // all.
  const auto begin = static_cast<int>(std::clamp<int64_t>(latency - done, 0, blockFrames));
  const auto end = static_cast<int>(std::clamp<int64_t>(frames + latency - done, 0, blockFrames));
  const auto channels = player.OutChannels().size();
  for (size_t c = 0; c < channels; ++c)
  {
    const double* out = player.OutChannels()[c].data();
    for (int i = begin; i < end; ++i)
      interleaved[static_cast<size_t>(i - begin) * channels + c] = out[i];
  }
  return std::max(end - begin, 0);
}
} // namespace

Levels Render(AudioSource& source, int blockFrames, const iplug::IByteChunk& state, AudioOutput* output,
              const std::string& label, const ProgressFn& progress)
{
  std::unique_ptr<TavrinQuorvane> render = PreparePlugin(source, blockFrames);
  render->UnserializeState(state, 0);
  // Confirms the restored state left the plug-in processing.
  if (!render->IsProcessing())
    throw OfflineError("the restored plug-in does not process");
  const int latency = ReportedLatency(*render, source);
  const int64_t frames = source.Frames();
  // Without a file the render itself is measured; with one, the file.
  std::optional<LevelMeter> meter;
  if (!output)
    meter.emplace(source.Channels(), source.SampleRate());
  // Not looping: after the file ends, silent blocks flush the latency out.
  Player player(source, blockFrames, false);
  std::vector<double> interleaved(static_cast<size_t>(blockFrames * source.Channels()));
  int shown = -1;
  // Runs until frames plus latency output frames have been produced.
  for (int64_t done = 0; done < frames + latency; done += blockFrames)
  {
    player.Next();
    render->ProcessBlock(player.In(), player.Out(), blockFrames);
    const int count = AlignedFrames(player, done, latency, frames, blockFrames, interleaved);
    if (output)
      output->Write(interleaved.data(), count);
    else
      meter->Add(interleaved.data(), count);
    // Integer percent of the output frames done so far, printed only when it changes; the first
    // line is 0%.
    if (const int percent = static_cast<int>(std::min<int64_t>(done * 100 / (frames + latency), 100)); percent != shown)
    {
      progress(label + "rendering " + std::to_string(percent) + "%", false);
      shown = percent;
    }
  }
  // Alignment assumed a fixed latency throughout, so a change invalidates the output.
  if (render->GetLatency() != latency)
    throw OfflineError("the plug-in changed its latency during the render");
  if (!output)
    return meter->Read();
  output->Finish();
  // Measures the file as read back, so the levels describe what was written.
  return MeasureWhole(*output->ReadBack());
}
} // namespace tq::offline

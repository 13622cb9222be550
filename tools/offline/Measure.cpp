/*
 * Measures the integrated loudness and true peak of interleaved double audio through LevelMeter,
 * which feeds libebur128 and a TruePeakMeter the same frames. MeasureWhole reads a source once
 * from its start in 8192-frame chunks. SurveyInput reads it once in 100 ms hops, keeping the
 * energy of each full 400 ms block. It then checks what that read found and, for a source longer
 * than the recording, picks the start whose gated loudness is nearest the whole file's. Each read
 * seeks to frame 0 first, so these calls need no order.
 */
#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tq::offline
{
namespace
{
// BS.1770's gating block: no loudness is measured in less.
constexpr double kBlockSeconds = 0.4;
}

LevelMeter::LevelMeter(int channels, int rate)
  : mState(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I)),
    mTruePeak(channels, rate)
{
  // ebur128_init returns null when it cannot set up a state.
  if (!mState)
    throw OfflineError("the loudness meter could not be set up");
  if (channels == 1)
    ebur128_set_channel(mState, 0, EBUR128_CENTER);
}

LevelMeter::~LevelMeter() { ebur128_destroy(&mState); }

// Zero or negative counts, as an empty or failed read gives, are ignored; otherwise both meters
// see exactly the same frames.
void LevelMeter::Add(const double* interleaved, int64_t frames)
{
  if (frames <= 0)
    return;
  ebur128_add_frames_double(mState, interleaved, static_cast<size_t>(frames));
  mTruePeak.Add(interleaved, frames);
}

double LevelMeter::Momentary() const
{
  // Preset so that a failing call still yields minus infinity.
  double lufs = -HUGE_VAL;
  ebur128_loudness_momentary(mState, &lufs);
  return lufs;
}

Levels LevelMeter::Read() const
{
  Levels levels;
  ebur128_loudness_global(mState, &levels.integratedLufs);
  // A silent source peaks at 0, giving minus infinity dBTP; a peak of 0.5 gives about -6.02.
  levels.truePeakDbtp = 20.0 * std::log10(mTruePeak.PeakLinear());
  return levels;
}

Levels MeasureWhole(AudioSource& source)
{
  LevelMeter meter(source.Channels(), source.SampleRate());
  const int64_t chunk = 8192;
  std::vector<double> buffer(static_cast<size_t>(chunk * source.Channels()));
  source.Seek(0);
  for (int64_t got = 0; (got = source.Read(buffer.data(), chunk)) > 0;)
    meter.Add(buffer.data(), got);
  return meter.Read();
}

namespace
{
// Integrated loudness of the 400 ms blocks `energies[first..last)` with the
// BS.1770 gates (absolute -70 LUFS, relative -10 LU); -inf when all are gated.
double GatedLoudness(const std::vector<double>& energies, size_t first, size_t last)
{
  // Loudness is -0.691 + 10 log10 of the mean energy, so the -70 LUFS gate becomes this energy.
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
  // One tenth of the mean energy is the gate 10 LU below; the largest block is at least the mean,
  // so some block always passes and the division below never sees zero. Blocks at -20 and -35 LUFS
  // give a gate near -33, leaving -20.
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

// One read through the whole source in 100 ms hops: after each, libebur128's
// momentary loudness is the 400 ms gating block that ends there (blocks overlap
// by 75%, as BS.1770 gates them). Returns the frames read.
int64_t ReadThrough(AudioSource& source, LevelMeter& meter, std::vector<double>& energies, const ProgressFn& progress)
{
  const int channels = source.Channels();
  const int64_t frames = source.Frames();
  // At 48 kHz a hop is 4800 frames; max keeps it at least 1 for rates below 10.
  const int64_t hop = std::max(source.SampleRate() / 10, 1);
  std::vector<double> buffer(static_cast<size_t>(hop * channels));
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
    // The first three hops hold less than 400 ms and a short hop ends no full block, so only full
    // hops from the fourth add an energy; a momentary of minus infinity becomes energy 0, which
    // the gates drop.
    if (got == hop && hops >= 4)
      energies.push_back(std::pow(10.0, (meter.Momentary() + 0.691) / 10.0));
    // Reports only when the whole percentage changes: at most 101 lines.
    if (const int percent = static_cast<int>(done * 100 / frames); percent != shown)
    {
      progress("measuring the input " + std::to_string(percent) + "%", false);
      shown = percent;
    }
  }
  return done;
}

std::string Seconds(int64_t frames, int rate)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f s", static_cast<double>(frames) / rate);
  return text;
}

// What the survey found wrong: warnings for what can still be processed, one
// refusal per cause for what cannot.
void CheckWhatWasRead(AudioSource& source, int64_t framesRead, int64_t nonFinite, const Levels& levels,
                      std::vector<std::string>& warnings)
{
  const std::string name = "'" + source.Name() + "'";
  const int rate = source.SampleRate();
  if (framesRead < source.Frames() || source.CutShort())
  {
    // Later reads stop where this one did.
    source.EndAt(framesRead);
    warnings.push_back(name + " ends early: its header declares more audio than it holds; the " +
                       Seconds(framesRead, rate) + " it holds are processed");
  }
  // The count is of samples, hence frames times channels; an empty file is left to the too-short
  // refusal.
  if (framesRead > 0 && nonFinite == framesRead * source.Channels())
    throw OfflineError(name + " holds no finite sample: every sample is NaN or infinite");
  if (nonFinite > 0)
    warnings.push_back(name + " holds " + std::to_string(nonFinite) +
                       (nonFinite == 1 ? " sample that is" : " samples that are") +
                       " not a finite number (NaN or infinite), read as silence");
  if (framesRead < static_cast<int64_t>(std::ceil(kBlockSeconds * rate)))
    throw OfflineError(name + " is too short to measure: " + Seconds(framesRead, rate) +
                       ", less than the 0.4 s of one loudness block");
  // Negated so that minus infinity and NaN are refused too.
  if (!(levels.integratedLufs >= -70.0))
    throw OfflineError(name +
                       " is too quiet to record: its loudness cannot be measured (below the -70 LUFS gate of BS.1770)");
}

// Windows of whole hops that lie inside the file; the earliest of equals wins.
int64_t RepresentativeStart(const std::vector<double>& energies, double wholeLufs, int64_t hop, int64_t recordFrames)
{
  // Ten seconds at 48 kHz is 100 hops holding 97 four-hop blocks; block `first` starts at hop
  // `first`, hence start = first * hop. recordFrames must span at least three hops. Strict < keeps
  // the earliest; if no window has an ungated block, the start stays 0.
  const auto windowHops = static_cast<size_t>(recordFrames / hop);
  const size_t blocksPerWindow = windowHops - 3;
  double bestDistance = HUGE_VAL;
  int64_t start = 0;
  for (size_t first = 0; first + blocksPerWindow <= energies.size(); ++first)
  {
    const double lufs = GatedLoudness(energies, first, first + blocksPerWindow);
    if (std::isfinite(lufs) && std::fabs(lufs - wholeLufs) < bestDistance)
    {
      bestDistance = std::fabs(lufs - wholeLufs);
      start = static_cast<int64_t>(first) * hop;
    }
  }
  return start;
}
} // namespace

Survey SurveyInput(AudioSource& source, int64_t recordFrames, const ProgressFn& progress)
{
  LevelMeter meter(source.Channels(), source.SampleRate());
  std::vector<double> energies; // energies[k]: the block ending at hop k + 4
  // Only what this read turns up counts.
  const int64_t nonFiniteBefore = source.NonFiniteSamples();
  const int64_t framesRead = ReadThrough(source, meter, energies, progress);
  Survey survey;
  survey.levels = meter.Read();
  CheckWhatWasRead(source, framesRead, source.NonFiniteSamples() - nonFiniteBefore, survey.levels, survey.warnings);
  // A source no longer than the recording keeps start 0; the hop matches ReadThrough's, so block
  // indices map to frames.
  if (source.Frames() > recordFrames)
    survey.recordStart = RepresentativeStart(energies, survey.levels.integratedLufs,
                                             std::max(source.SampleRate() / 10, 1), recordFrames);
  return survey;
}
} // namespace tq::offline

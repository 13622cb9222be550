// The offline host's whole job on a three-minute stereo 48 kHz track: measuring
// the input, every pass (recording, analysis, render, metering of the output)
// and writing the file; beside it, ffmpeg's loudnorm filter on the same file
// when ffmpeg is installed (-14 LUFS, -1 dBTP). "x realtime" is the track's
// duration over the wall-clock time of one job; pin the program to one core
// (taskset -c N) for the single-core figure. TQ_BENCH_INPUT names another file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sndfile.h>
#include <unistd.h>

#include "OfflineHost.h"
#include "common/Programme.h"

namespace
{
constexpr int kRate = 48000;
constexpr double kSeconds = 180.0;

// The input: TQ_BENCH_INPUT, or programme material written once into a temporary folder.
struct Track
{
  std::string folder, path;
  double seconds = 0.0;

  Track()
  {
    char pattern[] = "/tmp/tq-bench-XXXXXX";
    folder = mkdtemp(pattern) ? pattern : "/tmp";
    if (const char* given = std::getenv("TQ_BENCH_INPUT"); given && *given)
    {
      path = given;
      SF_INFO info{};
      if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info))
      {
        seconds = static_cast<double>(info.frames) / info.samplerate;
        sf_close(f);
      }
      return;
    }
    path = folder + "/track.wav";
    // A quiet first quarter, so the recording window and the passes have work to do.
    Programme p = MakeProgramme(kRate, kSeconds, -20.0, true, 7u);
    for (size_t i = 0; i < p.left.size() / 4; ++i)
    {
      p.left[i] *= 0.6;
      p.right[i] *= 0.6;
    }
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<double> interleaved(2 * p.left.size());
    for (size_t i = 0; i < p.left.size(); ++i)
    {
      interleaved[2 * i] = p.left[i];
      interleaved[2 * i + 1] = p.right[i];
    }
    sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(p.left.size()));
    sf_close(f);
    seconds = kSeconds;
  }
  ~Track()
  {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const Track& TheTrack()
{
  static const Track track;
  return track;
}

void Counters(benchmark::State& state, double seconds)
{
  state.counters["x realtime"] =
    benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

static void BM_OfflineJob(benchmark::State& state)
{
  const Track& track = TheTrack();
  tq::offline::Options options;
  options.inputPath = track.path;
  options.outputPath = track.folder + "/out.wav";
  options.passes = static_cast<int>(state.range(0));
  options.targetLufs = static_cast<double>(state.range(1));
  options.ceilingDb = -1.0;
  size_t passes = 0;
  for (auto _ : state)
  {
    const tq::offline::Report report = tq::offline::Run(options, [](std::string_view, bool) {});
    passes = report.passes.size();
  }
  state.counters["passes run"] = static_cast<double>(passes);
  Counters(state, track.seconds);
}
// The default job, the plug-in's single pass, and a target that asks for heavy limiting
// (which usually takes more than one pass); all under a -1 dB ceiling.
BENCHMARK(BM_OfflineJob)
  ->Args({3, -14})
  ->Args({1, -14})
  ->Args({3, -9})
  ->ArgNames({"passes", "target"})
  ->Unit(benchmark::kSecond)
  ->UseRealTime()
  ->Iterations(3);

static void BM_FfmpegLoudnorm(benchmark::State& state)
{
  const Track& track = TheTrack();
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
  {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const std::string command = "ffmpeg -nostdin -v error -y -i '" + track.path +
                              "' -af loudnorm=I=-14:TP=-1 -ar 48000 '" + track.folder + "/loudnorm.wav'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  Counters(state, track.seconds);
}
BENCHMARK(BM_FfmpegLoudnorm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

#pragma once
// What the offline host's tests share: audio files written and read with
// libsndfile, generated programme material, the program run as a user runs it,
// and a fixture with a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sndfile.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "OfflineHost.h"
#include "common/Programme.h"
#include "platform/plugin/TempFolder.h"
#include "support/Reference.h"
#include "support/TruePeakMeter.h"

namespace offline_test
{
using namespace tq::offline;

struct Audio
{
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<std::vector<double>> planar;
};

inline void WriteAudio(const std::string& path, const Audio& a)
{
  SF_INFO info{};
  info.channels = a.channels;
  info.samplerate = a.rate;
  info.format = a.format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<double> interleaved;
  for (size_t i = 0; i < a.planar[0].size(); ++i)
    for (int c = 0; c < a.channels; ++c)
      interleaved.push_back(a.planar[static_cast<size_t>(c)][i]);
  sf_writef_double(f, interleaved.data(), static_cast<sf_count_t>(a.planar[0].size()));
  sf_close(f);
}

inline Audio ReadAudio(const std::string& path)
{
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  Audio a;
  if (!f)
    return a;
  a.channels = info.channels;
  a.rate = info.samplerate;
  a.format = info.format;
  std::vector<double> interleaved(static_cast<size_t>(info.frames * info.channels));
  sf_readf_double(f, interleaved.data(), info.frames);
  sf_close(f);
  a.planar.assign(static_cast<size_t>(info.channels), std::vector<double>(static_cast<size_t>(info.frames)));
  for (sf_count_t i = 0; i < info.frames; ++i)
    for (int c = 0; c < info.channels; ++c)
      a.planar[static_cast<size_t>(c)][static_cast<size_t>(i)] = interleaved[static_cast<size_t>(i * info.channels + c)];
  return a;
}

inline Audio GeneratedAudio(int channels, int rate, double seconds, double levelDb, int format)
{
  const ::Programme p = MakeProgramme(rate, seconds, levelDb, channels == 2, 3);
  Audio a;
  a.channels = channels;
  a.rate = rate;
  a.format = format;
  a.planar.push_back(p.left);
  if (channels == 2)
    a.planar.push_back(p.right);
  return a;
}

// The lag (output behind input, in frames) at which the two correlate best.
inline int BestLag(const std::vector<double>& in, const std::vector<double>& out, int maxLag)
{
  int best = 0;
  double bestSum = -1e300;
  for (int lag = -maxLag; lag <= maxLag; ++lag)
  {
    double sum = 0.0;
    for (size_t i = 20000; i + 20000 < in.size(); ++i)
      sum += in[i] * out[static_cast<size_t>(static_cast<long>(i) + lag)];
    if (sum > bestSum)
    {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}

inline std::vector<const std::vector<double>*> Channels(const Audio& a)
{
  std::vector<const std::vector<double>*> c;
  for (const auto& ch : a.planar)
    c.push_back(&ch);
  return c;
}

inline void Quiet(std::string_view, bool) {}

class OfflineHostTest : public ::testing::Test
{
protected:
  OfflineHostTest() : mXdg(mTemp.Path()) {}
  std::string Path(const std::string& name) const { return mTemp / name; }
  TempFolder mTemp;
  ScopedXdgDataHome mXdg;
};

struct Result
{
  int status = -1;
  std::string out, err;
};

inline Result RunProgram(const std::string& arguments, const std::string& folder)
{
  const std::string errPath = folder + "/stderr.txt";
  const std::string command = std::string("'") + TQ_OFFLINE_EXE + "' " + arguments + " 2>'" + errPath + "'";
  Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return r;
  std::array<char, 4096> buffer;
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    r.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath);
  r.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return r;
}

// The output file a running program holds open in `folder` once its render has
// begun writing (the destination's early check holds one briefly, still empty):
// its path as /proc shows it, empty if none yet.
inline std::string RenderBeingWritten(pid_t pid, const std::string& folder)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
  {
    std::error_code linkError, sizeError;
    const fs::path target = fs::read_symlink(fd.path(), linkError);
    if (target.string().rfind(folder + "/", 0) == 0 && target.filename() != "in.wav" &&
        fs::file_size(fd.path(), sizeError) > 256 * 1024 && !sizeError)
      return target.string();
  }
  return {};
}

// The files in `folder`, sorted; its folders (the plug-in's data folder) left out.
inline std::vector<std::string> FilesIn(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (!entry.is_directory())
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The true peak of the loudest channel as libebur128 reads it, in dBTP.
inline double Ebur128TruePeakDb(const Audio& a)
{
  double peak = 0.0;
  for (const auto& channel : a.planar)
    peak = std::max(peak, LibEbur128TruePeak(channel, a.rate));
  return 20.0 * std::log10(peak);
}

// The true peak of the loudest channel by the 16x reference, in dBTP.
inline double ReferenceTruePeakDb(const Audio& a)
{
  double peak = 0.0;
  for (const auto& channel : a.planar)
    peak = std::max(peak, ReferenceTruePeak(channel));
  return 20.0 * std::log10(peak);
}
} // namespace offline_test

#include "AudioFiles.h"

#include "common/Programme.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq::offline
{
namespace
{
constexpr int kMinRate = 44100;
constexpr int kMaxRate = 192000;

class FileSource final : public AudioSource
{
public:
  FileSource(SNDFILE* file, const SF_INFO& info, std::string name) : mFile(file), mInfo(info), mName(std::move(name)) {}
  ~FileSource() override { sf_close(mFile); }
  int Channels() const override { return mInfo.channels; }
  int SampleRate() const override { return mInfo.samplerate; }
  int64_t Frames() const override { return mInfo.frames; }
  std::string Name() const override { return mName; }
  int Format() const override { return mInfo.format; }
  int64_t Read(double* interleaved, int64_t frames) override
  {
    const sf_count_t got = sf_readf_double(mFile, interleaved, frames);
    if (got < 0 || sf_error(mFile) != SF_ERR_NO_ERROR)
      throw OfflineError("cannot read '" + mName + "': " + sf_strerror(mFile));
    return got;
  }
  void Rewind() override
  {
    if (sf_seek(mFile, 0, SEEK_SET) < 0)
      throw OfflineError("cannot read '" + mName + "' again from its start: " + sf_strerror(mFile));
  }

private:
  SNDFILE* mFile;
  SF_INFO mInfo;
  std::string mName;
};

class MemorySource final : public AudioSource
{
public:
  MemorySource(std::vector<double> interleaved, int channels, int rate)
    : mSamples(std::move(interleaved)), mChannels(channels), mRate(rate)
  {
  }
  int Channels() const override { return mChannels; }
  int SampleRate() const override { return mRate; }
  int64_t Frames() const override { return static_cast<int64_t>(mSamples.size()) / mChannels; }
  std::string Name() const override { return "demo programme"; }
  int Format() const override { return 0; }
  int64_t Read(double* interleaved, int64_t frames) override
  {
    const int64_t n = std::min(frames, Frames() - mPos);
    std::copy_n(mSamples.begin() + mPos * mChannels, n * mChannels, interleaved);
    mPos += n;
    return n;
  }
  void Rewind() override { mPos = 0; }

private:
  std::vector<double> mSamples;
  int mChannels;
  int mRate;
  int64_t mPos = 0;
};

bool IsSupportedContainer(int format)
{
  switch (format & SF_FORMAT_TYPEMASK)
  {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_AIFF: return true;
    default: return false;
  }
}
} // namespace

std::unique_ptr<AudioSource> OpenAudioFile(const std::string& path)
{
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw OfflineError("'" + path + "' does not exist");
  if (std::filesystem::is_directory(path, ec))
    throw OfflineError("'" + path + "' is a folder, not an audio file");
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file)
    throw OfflineError("cannot read '" + path + "' as audio (WAV, FLAC or AIFF): " + sf_strerror(nullptr));
  std::unique_ptr<AudioSource> source = std::make_unique<FileSource>(file, info, path);
  if (!IsSupportedContainer(info.format))
    throw OfflineError("'" + path + "' is not a WAV, FLAC or AIFF file");
  if (info.channels != 1 && info.channels != 2)
    throw OfflineError("'" + path + "' has " + std::to_string(info.channels) +
                       " channels; only mono and stereo files can be processed");
  if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
    throw OfflineError("'" + path + "' is sampled at " + std::to_string(info.samplerate) +
                       " Hz; rates from 44100 to 192000 Hz can be processed");
  if (info.frames <= 0)
    throw OfflineError("'" + path + "' holds no audio");
  return source;
}

std::unique_ptr<AudioSource> MakeDemoProgramme(int sampleRate, double seconds)
{
  const Programme p = MakeProgramme(sampleRate, seconds, -14.0, true, 12345u);
  std::vector<double> samples(2 * p.left.size());
  for (size_t i = 0; i < p.left.size(); ++i)
  {
    samples[2 * i] = p.left[i];
    samples[2 * i + 1] = p.right[i];
  }
  return std::make_unique<MemorySource>(std::move(samples), 2, sampleRate);
}

int OutputFormatFor(int inputFormat, int channels, int sampleRate)
{
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = inputFormat;
  if (inputFormat != 0 && sf_format_check(&info))
    return inputFormat;
  return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
}

AudioOutput::AudioOutput(const std::string& path, int format, int channels, int sampleRate) : mPath(path)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw OfflineError("cannot write '" + path + "': it is a folder");
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw OfflineError("cannot write '" + path + "': " + std::strerror(errno));
  mTempPath = pattern;
  // A temporary file is private (0600); the result gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  // libsndfile takes over the descriptor and closes it.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file)
  {
    const std::string reason = sf_strerror(nullptr);
    std::remove(mTempPath.c_str());
    throw OfflineError("cannot write '" + path + "': " + reason);
  }
  mFile = file;
}

AudioOutput::~AudioOutput()
{
  if (mFile)
    sf_close(static_cast<SNDFILE*>(mFile));
  if (!mCommitted && !mTempPath.empty())
    std::remove(mTempPath.c_str());
}

void AudioOutput::Write(const double* interleaved, int64_t frames)
{
  auto* file = static_cast<SNDFILE*>(mFile);
  if (sf_writef_double(file, interleaved, frames) != frames)
    throw OfflineError("cannot write '" + mPath + "': " + sf_strerror(file));
}

void AudioOutput::Commit()
{
  auto* file = static_cast<SNDFILE*>(mFile);
  mFile = nullptr;
  sf_write_sync(file);
  if (sf_close(file) != 0)
    throw OfflineError("cannot write '" + mPath + "': the file could not be completed");
  if (std::rename(mTempPath.c_str(), mPath.c_str()) != 0)
    throw OfflineError("cannot write '" + mPath + "': " + std::strerror(errno));
  mCommitted = true;
}
} // namespace tq::offline

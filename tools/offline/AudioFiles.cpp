#include "AudioFiles.h"

#include "common/Programme.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
  void Seek(int64_t frame) override
  {
    if (sf_seek(mFile, frame, SEEK_SET) < 0)
      throw OfflineError("cannot read '" + mName + "' from frame " + std::to_string(frame) + ": " + sf_strerror(mFile));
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
  void Seek(int64_t frame) override { mPos = std::clamp<int64_t>(frame, 0, Frames()); }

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

namespace
{
std::string Lowered(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// libsndfile's writable containers by file extension ("wav", "flac", "aiff", ...).
int ContainerForExtension(const std::string& extension, std::string& known)
{
  const std::string wanted = Lowered(extension) == "aif" ? "aiff" : Lowered(extension);
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
  int found = 0;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
  {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info)) != 0 || !info.extension)
      continue;
    // Several containers share an extension (WAV and WAVEX, for one): each is named once.
    const std::string named = std::string(".") + info.extension;
    if (std::find(names.begin(), names.end(), named) == names.end())
    {
      names.push_back(named);
      known += std::string(known.empty() ? "" : ", ") + named;
    }
    if (!found && Lowered(info.extension) == wanted)
      found = info.format & SF_FORMAT_TYPEMASK;
  }
  return found;
}

bool Writable(int format, int channels, int sampleRate)
{
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  return sf_format_check(&info) != 0;
}

// Where a refused write would leave the user: "cannot write 'x': why".
[[noreturn]] void CannotWrite(const std::string& path, const std::string& why)
{
  throw OfflineError("cannot write '" + path + "': " + why);
}

// The hidden temporary names of the fallback path, for the signal handler: the
// best render so far and the one being written.
char gTempPaths[2][4096];

// The signals that end the program with its default action and that a user (or a
// closed pipe) sends: each removes the hidden names first.
constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTempAndDie(int sig)
{
  for (const char* path : gTempPaths)
    if (path[0] != '\0')
      unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

// A signal ignored when the program started stays ignored: nohup's SIGHUP, a
// background job's SIGINT, a SIGPIPE its caller chose to see as EPIPE.
void RemoveTempOnSignals()
{
  struct sigaction action{};
  action.sa_handler = RemoveTempAndDie;
  sigemptyset(&action.sa_mask);
  for (int sig : kCleanedUpSignals)
    sigaddset(&action.sa_mask, sig);
  for (int sig : kCleanedUpSignals)
  {
    struct sigaction current{};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

void ForgetTempPath(const std::string& path)
{
  for (char* slot : gTempPaths)
    if (path == slot)
      slot[0] = '\0';
}

// Holds back the cleaned-up signals while an object lives.
class SignalsHeld
{
public:
  SignalsHeld()
  {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanedUpSignals)
      sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &mOld);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &mOld, nullptr); }

private:
  sigset_t mOld;
};
} // namespace

int OutputFormatFor(const std::string& path, int inputFormat, int channels, int sampleRate)
{
  const std::string extension = std::filesystem::path(path).extension().string();
  int container = inputFormat & SF_FORMAT_TYPEMASK;
  if (extension.size() > 1)
  {
    std::string known;
    container = ContainerForExtension(extension.substr(1), known);
    if (container == 0)
      CannotWrite(path, "libsndfile writes no " + extension + " files (it writes " + known + ")");
  }
  if (container == 0)
    return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  // The source's sample format where the container holds it, else 24 bits, 16 bits,
  // or the container's first sample format that fits (Ogg Vorbis, for one).
  for (int subtype : {inputFormat & SF_FORMAT_SUBMASK, int{SF_FORMAT_PCM_24}, int{SF_FORMAT_PCM_16}})
    if (subtype != 0 && Writable(container | subtype, channels, sampleRate))
      return container | subtype;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof(count));
  for (int i = 0; i < count; ++i)
  {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof(info)) == 0 &&
        Writable(container | info.format, channels, sampleRate))
      return container | info.format;
  }
  CannotWrite(path, "its format cannot hold " + std::to_string(channels) + " channels at " +
                      std::to_string(sampleRate) + " Hz");
}

void CheckDestination(const std::string& path)
{
  if (path.empty())
    throw OfflineError("the output needs a file name");
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0)
  {
    if (errno == ENOENT)
      return;
    CannotWrite(path, std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode))
    CannotWrite(path, "it is a folder");
  if (S_ISLNK(st.st_mode))
    CannotWrite(path, "it is a symbolic link; give the file it points to, or a new name");
  if (!S_ISREG(st.st_mode))
    CannotWrite(path, "it is not a regular file");
  // Even where the user could override the mode (root), a file without a write
  // permission bit is meant to stay as it is.
  if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)
    CannotWrite(path, "it is read-only");
}

AudioOutput::AudioOutput(const std::string& path, int format, int channels, int sampleRate) : mPath(path)
{
  namespace fs = std::filesystem;
  CheckDestination(path);
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat st{};
  // An existing file keeps its mode; a new one gets 0666 less the umask.
  if (stat(path.c_str(), &st) == 0)
    mMode = st.st_mode & 07777;
  else
  {
    const mode_t mask = umask(0);
    umask(mask);
    mMode = 0666 & ~mask;
  }
  mFd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (mFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
  {
    // No unnamed files here: a hidden name, removed by the signals a user sends.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    if (pattern.size() >= sizeof(gTempPaths[0]))
      CannotWrite(path, "the name is too long");
    {
      SignalsHeld held;
      char* slot = gTempPaths[0][0] == '\0' ? gTempPaths[0] : gTempPaths[1][0] == '\0' ? gTempPaths[1] : nullptr;
      mFd = slot ? mkstemp(pattern.data()) : -1;
      if (!slot)
        errno = EMFILE;
      if (mFd >= 0)
      {
        mTempPath = pattern;
        std::snprintf(slot, sizeof(gTempPaths[0]), "%s", pattern.c_str());
        RemoveTempOnSignals();
      }
    }
  }
  if (mFd < 0)
    CannotWrite(path, std::strerror(errno));
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  SNDFILE* file = sf_open_fd(mFd, SFM_WRITE, &info, SF_FALSE);
  if (!file)
  {
    const std::string reason = sf_strerror(nullptr);
    Release();
    CannotWrite(path, reason);
  }
  mFile = file;
}

AudioOutput::~AudioOutput() { Release(); }

void AudioOutput::Release()
{
  if (mFile)
    sf_close(static_cast<SNDFILE*>(mFile));
  mFile = nullptr;
  if (!mTempPath.empty() && !mCommitted)
  {
    SignalsHeld held;
    std::remove(mTempPath.c_str());
    ForgetTempPath(mTempPath);
    mTempPath.clear();
  }
  if (mFd >= 0)
    close(mFd);
  mFd = -1;
}

void AudioOutput::Write(const double* interleaved, int64_t frames)
{
  auto* file = static_cast<SNDFILE*>(mFile);
  if (sf_writef_double(file, interleaved, frames) != frames)
    CannotWrite(mPath, sf_strerror(file));
}

void AudioOutput::Finish()
{
  auto* file = static_cast<SNDFILE*>(mFile);
  if (!file)
    return;
  mFile = nullptr;
  sf_write_sync(file);
  if (sf_close(file) != 0)
    CannotWrite(mPath, "the file could not be completed");
}

void AudioOutput::Commit()
{
  Finish();
  CheckDestination(mPath);
  if (fchmod(mFd, mMode) != 0 || fsync(mFd) != 0)
    CannotWrite(mPath, std::strerror(errno));
  SignalsHeld held;
  if (!mTempPath.empty())
  {
    if (std::rename(mTempPath.c_str(), mPath.c_str()) != 0)
      CannotWrite(mPath, std::strerror(errno));
    ForgetTempPath(mTempPath);
    mCommitted = true;
    return;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(mFd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, mPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
  {
    mCommitted = true;
    return;
  }
  if (errno != EEXIST)
    CannotWrite(mPath, std::strerror(errno));
  // Over an existing file: linked under a hidden name, then renamed over it in one
  // step. Signals wait meanwhile; only SIGKILL within these two calls could leave
  // the hidden name behind.
  const std::filesystem::path target(mPath);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ".%06x", static_cast<unsigned>(std::rand()) & 0xffffffu);
    const std::string hidden = (folder / ("." + target.filename().string() + suffix)).string();
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0)
    {
      if (errno == EEXIST)
        continue;
      CannotWrite(mPath, std::strerror(errno));
    }
    if (std::rename(hidden.c_str(), mPath.c_str()) != 0)
    {
      const int error = errno;
      unlink(hidden.c_str());
      CannotWrite(mPath, std::strerror(error));
    }
    mCommitted = true;
    return;
  }
  CannotWrite(mPath, "no temporary name was free");
}
} // namespace tq::offline

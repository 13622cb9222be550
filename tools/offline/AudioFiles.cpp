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
#include <optional>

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

// What libsndfile's virtual I/O asks of a file: its size, and reads and writes
// at a position of its own. Handed to libsndfile as a VirtualFile*.
class VirtualFile
{
public:
  virtual ~VirtualFile() = default;
  static SF_VIRTUAL_IO Io() { return {Length, Seek, Read, Write, Tell}; }
  void Rewind() { mPosition = 0; }

protected:
  virtual sf_count_t Size() const = 0;
  // Up to `count` bytes at the position; how many.
  virtual sf_count_t ReadAt(void* to, sf_count_t count) const = 0;
  virtual sf_count_t WriteAt(const void*, sf_count_t) { return 0; }
  sf_count_t mPosition = 0;

private:
  static VirtualFile& Of(void* self) { return *static_cast<VirtualFile*>(self); }
  static sf_count_t Length(void* self) { return Of(self).Size(); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self)
  {
    VirtualFile& f = Of(self);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.mPosition : f.Size();
    f.mPosition = std::max<sf_count_t>(base + offset, 0);
    return f.mPosition;
  }
  static sf_count_t Read(void* to, sf_count_t count, void* self)
  {
    const sf_count_t n = Of(self).ReadAt(to, count);
    Of(self).mPosition += n;
    return n;
  }
  static sf_count_t Write(const void* from, sf_count_t count, void* self)
  {
    const sf_count_t n = Of(self).WriteAt(from, count);
    Of(self).mPosition += n;
    return n;
  }
  static sf_count_t Tell(void* self) { return Of(self).mPosition; }
};

// A written file read through a descriptor and a position of its own: what
// the writer's descriptor does cannot move it.
class DescriptorFile final : public VirtualFile
{
public:
  explicit DescriptorFile(int fd) : mFd(fd) {}
  ~DescriptorFile() override { close(mFd); }
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

private:
  sf_count_t Size() const override
  {
    struct stat st{};
    return fstat(mFd, &st) == 0 ? st.st_size : -1;
  }
  sf_count_t ReadAt(void* to, sf_count_t count) const override
  {
    return std::max<sf_count_t>(pread(mFd, to, static_cast<size_t>(count), mPosition), 0);
  }

  int mFd;
};

// What tells one state of a file from another without reading it: the file
// its name leads to, its size, when it was last written and when its inode
// last changed. The modified time alone can be put back (touch -r, a copy that
// keeps times) after a rewrite in place; the status change time cannot, and
// putting the modified time back changes it too.
struct FileStamp
{
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec statusChanged{};
  bool operator==(const FileStamp& o) const
  {
    return device == o.device && inode == o.inode && size == o.size && SameTime(modified, o.modified) &&
           SameTime(statusChanged, o.statusChanged);
  }
  static bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};

std::optional<FileStamp> StampOf(const std::string& path)
{
  struct stat st{};
  if (stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

class FileSource final : public AudioSource
{
public:
  // `stamp`: the named file as it was when opened, for a source that must not
  // change; none for the written file read back.
  FileSource(SNDFILE* file, const SF_INFO& info, std::string name, std::unique_ptr<DescriptorFile> from = nullptr,
             std::optional<FileStamp> stamp = std::nullopt)
    : mFrom(std::move(from)), mFile(file), mInfo(info), mName(std::move(name)), mStamp(stamp)
  {
  }
  ~FileSource() override { sf_close(mFile); }
  int Channels() const override { return mInfo.channels; }
  int SampleRate() const override { return mInfo.samplerate; }
  int64_t Frames() const override { return mInfo.frames; }
  std::string Name() const override { return mName; }
  int Format() const override { return mInfo.format; }
  int64_t NonFiniteSamples() const override { return mNonFinite; }
  bool CutShort() const override { return LogSaysCutShort(); }
  void EndAt(int64_t frames) override { mInfo.frames = std::clamp<int64_t>(frames, 0, mInfo.frames); }
  void CheckUnchanged() const override
  {
    if (mStamp && StampOf(mName) != mStamp)
      InputChanged(mName);
  }
  int64_t Read(double* interleaved, int64_t frames) override
  {
    frames = std::min(frames, mInfo.frames - mPos);
    const sf_count_t got = frames > 0 ? sf_readf_double(mFile, interleaved, frames) : 0;
    // A change shows where a read comes up short, else once the end is
    // reached; looked for before libsndfile's own error, which for a cut file
    // would not say what happened.
    if (got != frames || mPos + got == mInfo.frames)
      CheckUnchanged();
    if (got < 0 || sf_error(mFile) != SF_ERR_NO_ERROR)
      throw OfflineError("cannot read '" + mName + "': " + sf_strerror(mFile));
    mPos += got;
    // What a NaN or an infinity would do downstream is anyone's guess; silence is not.
    for (double* x = interleaved; x != interleaved + got * mInfo.channels; ++x)
      if (!std::isfinite(*x))
      {
        *x = 0.0;
        ++mNonFinite;
      }
    return got;
  }
  void Seek(int64_t frame) override
  {
    CheckUnchanged();
    if (sf_seek(mFile, frame, SEEK_SET) < 0)
      throw OfflineError("cannot read '" + mName + "' from frame " + std::to_string(frame) + ": " + sf_strerror(mFile));
    mPos = frame;
  }

private:
  // libsndfile trusts the file's length over a WAV, AIFF or RF64 header that
  // declares more, and says so only in its log.
  bool LogSaysCutShort() const
  {
    std::string log(8192, '\0');
    sf_command(mFile, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    for (size_t at = 0; at < log.size() && log[at] != '\0';)
    {
      const size_t end = std::min(log.find('\n', at), log.find('\0', at));
      const std::string line = log.substr(at, end - at);
      at = end + 1;
      if (line.find("Frame count read from") != std::string::npos ||
          line.find("does not match value from 'ds64'") != std::string::npos)
        return true;
      long long declared = 0, present = 0;
      // "data : 1920000 (should be 767973)"; a streaming writer's 0xFFFFFFFF is no claim.
      if ((line.rfind("data :", 0) == 0 || line.find("SSND :") != std::string::npos) &&
          std::sscanf(line.substr(line.find(':') + 1).c_str(), "%lld (should be %lld)", &declared, &present) == 2 &&
          present < declared && declared != 0xFFFFFFFFLL)
        return true;
    }
    return false;
  }

  std::unique_ptr<DescriptorFile> mFrom; // what mFile reads, where it is no named file
  SNDFILE* mFile;
  SF_INFO mInfo;
  std::string mName;
  std::optional<FileStamp> mStamp;
  int64_t mPos = 0;
  int64_t mNonFinite = 0;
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
  // Taken before the file is opened, so that any change after shows.
  const std::optional<FileStamp> stamp = StampOf(path);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file)
    throw OfflineError("cannot read '" + path + "' as audio (WAV, FLAC or AIFF): " + sf_strerror(nullptr));
  std::unique_ptr<AudioSource> source = std::make_unique<FileSource>(file, info, path, nullptr, stamp);
  if (!stamp)
    InputChanged(path);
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

void InputChanged(const std::string& name)
{
  throw OfflineError("'" + name +
                     "' changed while it was being processed (cut, rewritten or replaced); nothing was written");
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

// A memory file for trial writes.
class TrialFile final : public VirtualFile
{
  sf_count_t Size() const override { return static_cast<sf_count_t>(mBytes.size()); }
  sf_count_t ReadAt(void* to, sf_count_t count) const override
  {
    const sf_count_t n = std::clamp<sf_count_t>(Size() - mPosition, 0, count);
    std::memcpy(to, mBytes.data() + mPosition, static_cast<size_t>(n));
    return n;
  }
  sf_count_t WriteAt(const void* from, sf_count_t count) override
  {
    if (Size() < mPosition + count)
      mBytes.resize(static_cast<size_t>(mPosition + count));
    std::memcpy(mBytes.data() + mPosition, from, static_cast<size_t>(count));
    return count;
  }

  std::vector<char> mBytes;
};

// Whether libsndfile really writes `format`, and reads back what it wrote:
// some formats it lists and accepts are refused only when written (MPEG layers
// I and II; Opus at 44.1 kHz), and what cannot be read back cannot be measured.
bool Writable(int format, int channels, int sampleRate)
{
  // Sound Designer II keeps half of itself in a resource fork, a second file
  // beside the first: no trial in memory, and no file that appears whole. An
  // MPEG stream libsndfile reads back only after trying the other formats, that
  // one among them, whose resource fork a stray "._" file in the working folder
  // stands for: whether it could be measured would depend on the folder.
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2 || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    return false;
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = sampleRate;
  info.format = format;
  if (sf_format_check(&info) == 0)
    return false;
  TrialFile trial;
  VirtualFile* file = &trial;
  SF_VIRTUAL_IO io = VirtualFile::Io();
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, file);
  if (!sf)
    return false;
  std::vector<double> frames(static_cast<size_t>(4096 * channels), 0.0);
  const bool written = sf_writef_double(sf, frames.data(), 4096) == 4096;
  if (sf_close(sf) != 0 || !written)
    return false;
  file->Rewind();
  SF_INFO back = info;
  sf = sf_open_virtual(&io, SFM_READ, &back, file);
  if (!sf)
    return false;
  const bool read = sf_readf_double(sf, frames.data(), 4096) > 0;
  sf_close(sf);
  return read;
}

std::vector<int> Subtypes()
{
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof(count));
  std::vector<int> subtypes;
  for (int i = 0; i < count; ++i)
  {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof(info)) == 0)
      subtypes.push_back(info.format);
  }
  return subtypes;
}

// The sample format for `container`: the source's where it holds it; else the
// finest of the plain ones; else any other but the coarse ones (the codec of a
// lossy container). 0 when none writes.
int SubtypeFor(int container, int inputSubtype, int channels, int sampleRate)
{
  for (int subtype : {inputSubtype, int{SF_FORMAT_PCM_24}, int{SF_FORMAT_FLOAT}, int{SF_FORMAT_PCM_16}})
    if (subtype != 0 && Writable(container | subtype, channels, sampleRate))
      return subtype;
  for (int subtype : Subtypes())
  {
    const bool coarse = subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_PCM_S8 ||
                        subtype == SF_FORMAT_PCM_U8;
    if (!coarse && Writable(container | subtype, channels, sampleRate))
      return subtype;
  }
  return 0;
}

// libsndfile's writable containers by file extension ("wav", "flac", "aiff", ...).
// `known` lists those that write at least stereo at 48 kHz.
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
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (SubtypeFor(container, 0, 2, 48000) == 0)
      continue;
    // Several containers share an extension (WAV and WAVEX, for one): each is named once.
    const std::string named = std::string(".") + info.extension;
    if (std::find(names.begin(), names.end(), named) == names.end())
    {
      names.push_back(named);
      known += std::string(known.empty() ? "" : ", ") + named;
    }
    if (!found && Lowered(info.extension) == wanted)
      found = container;
  }
  return found;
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
      throw UsageError("cannot write '" + path + "': no " + extension + " files are written here (these are: " + known +
                       ")");
  }
  if (container == 0)
    return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  const int inputSubtype = (inputFormat & SF_FORMAT_TYPEMASK) != 0 ? inputFormat & SF_FORMAT_SUBMASK : 0;
  if (const int subtype = SubtypeFor(container, inputSubtype, channels, sampleRate); subtype != 0)
    return container | subtype;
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

AudioOutput::AudioOutput(const std::string& path, int format, int channels, int sampleRate)
  : mPath(path), mFormat(format), mChannels(channels), mSampleRate(sampleRate)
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
  // A sample past full scale saturates in an integer file instead of wrapping around.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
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

std::unique_ptr<AudioSource> AudioOutput::ReadBack() const
{
  // Its own descriptor: the file is not closed under the writer.
  const int fd = dup(mFd);
  if (fd < 0)
    CannotWrite(mPath, std::string("the written file could not be read back: ") + std::strerror(errno));
  auto from = std::make_unique<DescriptorFile>(fd);
  SF_INFO info{};
  info.channels = mChannels;
  info.samplerate = mSampleRate;
  info.format = mFormat; // read only where the container has no header (raw)
  SF_VIRTUAL_IO io = VirtualFile::Io();
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, static_cast<VirtualFile*>(from.get()));
  if (!file)
    CannotWrite(mPath, std::string("the written file could not be read back: ") + sf_strerror(nullptr));
  return std::make_unique<FileSource>(file, info, mPath, std::move(from));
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

#pragma once
// The offline host's audio: a source that can be read again from its start
// (a file through libsndfile, or the generated demo programme), and an output
// file that appears whole under its name or not at all.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tq::offline
{
// Every failure the user should hear of, with one message that says what to do.
class OfflineError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// A failure the command line can mend: a bad option, or a value the file or the
// plug-in cannot take.
class UsageError : public OfflineError
{
public:
  using OfflineError::OfflineError;
};

class AudioSource
{
public:
  virtual ~AudioSource() = default;
  virtual int Channels() const = 0;
  virtual int SampleRate() const = 0;
  virtual int64_t Frames() const = 0;
  virtual std::string Name() const = 0;
  // Reads up to `frames` interleaved frames; fewer only at the end.
  virtual int64_t Read(double* interleaved, int64_t frames) = 0;
  virtual void Rewind() { Seek(0); }
  // Positions the next Read at `frame` (0 to Frames()).
  virtual void Seek(int64_t frame) = 0;
  // The libsndfile format of the source, for an output of the same kind (0 for none).
  virtual int Format() const = 0;
  // How many samples read so far were NaN or infinite; each was read as 0.
  virtual int64_t NonFiniteSamples() const { return 0; }
  // Whether the file's header declares more audio than the file holds.
  virtual bool CutShort() const { return false; }
  // Ends the source at `frames` (fewer than Frames()), where reading found the end early.
  virtual void EndAt(int64_t frames) { (void)frames; }
  // Throws the InputChanged error where the file is no longer the one opened:
  // cut, grown, rewritten or replaced since.
  virtual void CheckUnchanged() const {}
};

// The one message for a source that changed under the program.
[[noreturn]] void InputChanged(const std::string& name);

// Opens a WAV, FLAC or AIFF file, mono or stereo, 44.1 to 192 kHz. Throws
// OfflineError for a missing or unreadable file, another format, another
// channel count, a rate outside that range or a file without audio.
std::unique_ptr<AudioSource> OpenAudioFile(const std::string& path);

// Programme-like material (drums, bass, chords, a little stereo spread) at about
// -24 LUFS: what the host plays when no file is given.
std::unique_ptr<AudioSource> MakeDemoProgramme(int sampleRate, double seconds);

// One render's output file: written into an unnamed file in the destination
// folder, which only Commit links into place under the destination's name, so
// no partial file can survive an error or any signal, SIGKILL included. Where
// the folder's file system has no unnamed files, a hidden temporary name is
// used and removed on SIGINT, SIGTERM, SIGHUP and SIGPIPE (those the program
// was started with ignored stay ignored). Throws OfflineError when the
// destination may not be written or the format cannot hold the audio.
class AudioOutput
{
public:
  AudioOutput(const std::string& path, int format, int channels, int sampleRate);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  void Write(const double* interleaved, int64_t frames);
  // Completes the file; the last step before Commit.
  void Finish();
  // The completed file, decoded as any reader will decode it.
  std::unique_ptr<AudioSource> ReadBack() const;
  // Puts the completed file in place of the destination.
  void Commit();

private:
  void Release();

  std::string mPath;
  std::string mTempPath; // only where the folder has no unnamed files
  int mFd = -1;
  int mFormat = 0, mChannels = 0, mSampleRate = 0;
  mode_t mMode = 0;
  void* mFile = nullptr; // SNDFILE*
  bool mCommitted = false;
};

// Refuses a destination that is anything but a missing path or a regular file
// the user may write (a device, a symlink, a folder, a read-only file).
void CheckDestination(const std::string& path);

// The output format for `path`: its extension chooses the container among
// those libsndfile writes (none: the source's container, else 24-bit WAV). The
// source's sample format is kept where the container holds it, else 24-bit PCM,
// float or 16-bit PCM, else the container's own codec (Ogg Vorbis, MPEG); never
// A-law, µ-law or 8 bits unless the source has them. Throws UsageError for an
// extension libsndfile cannot write, OfflineError where the format cannot hold
// the channels and rate.
int OutputFormatFor(const std::string& path, int inputFormat, int channels, int sampleRate);
} // namespace tq::offline

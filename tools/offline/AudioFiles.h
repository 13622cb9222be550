#pragma once
// The offline host's audio: a source that can be read again from its start
// (a file through libsndfile, or the generated demo programme), and an output
// file that appears whole under its name or not at all.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tq::offline
{
// Every failure the user should hear of, with one message that says what to do.
class OfflineError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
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
  virtual void Rewind() = 0;
  // The libsndfile format of the source, for an output of the same kind (0 for none).
  virtual int Format() const = 0;
};

// Opens a WAV, FLAC or AIFF file, mono or stereo, 44.1 to 192 kHz. Throws
// OfflineError for a missing or unreadable file, another format, another
// channel count, a rate outside that range or a file without audio.
std::unique_ptr<AudioSource> OpenAudioFile(const std::string& path);

// Programme-like material (drums, bass, chords, a little stereo spread) at about
// -24 LUFS: what the host plays when no file is given.
std::unique_ptr<AudioSource> MakeDemoProgramme(int sampleRate, double seconds);

// An output file written under a temporary name in the destination folder and
// renamed over `path` by Commit; dropped (the temporary file removed) when the
// object ends uncommitted. Throws OfflineError when the folder cannot be written
// or the format cannot hold the audio.
class AudioOutput
{
public:
  AudioOutput(const std::string& path, int format, int channels, int sampleRate);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  void Write(const double* interleaved, int64_t frames);
  void Commit();

private:
  std::string mPath;
  std::string mTempPath;
  void* mFile = nullptr; // SNDFILE*
  bool mCommitted = false;
};

// The output format for a source of format `inputFormat`: the same container and
// sample format when libsndfile can write them, else 24-bit WAV.
int OutputFormatFor(int inputFormat, int channels, int sampleRate);
} // namespace tq::offline

// The offline host and a file that does not hold still: an input cut, grown,
// rewritten or replaced while it is processed stops the run with one line and
// nothing written, and a file-size limit the output would pass is a write
// error like any other, on both ways of writing the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OfflineTestSupport.h"
#include "Workflow.h"

using namespace offline_test;
namespace fs = std::filesystem;

namespace
{
// Where a WAV's audio starts: its size less the audio's.
uintmax_t HeaderBytes(const std::string& path, const Audio& a, int bytesPerSample)
{
  return fs::file_size(path) - a.planar[0].size() * static_cast<uintmax_t>(a.channels * bytesPerSample);
}

struct stat StatOf(const std::string& path)
{
  struct stat st{};
  if (stat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot stat " + path);
  return st;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Programme material whose first ten seconds, what a recording from the start
// takes, are 4 LU quieter than the rest: a first pass from there misses, and
// more passes follow.
Audio QuietStart(int channels, int rate, double seconds)
{
  Audio a = GeneratedAudio(channels, rate, seconds, -24.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const double quieter = std::pow(10.0, -4.0 / 20.0);
  for (auto& channel : a.planar)
    for (size_t i = 0; i < static_cast<size_t>(10 * rate); ++i)
      channel[i] *= quieter;
  return a;
}

// A source that holds its frames until its `cutAtSeek`-th seek (the first is
// 1), and from then on only the first `kept` of them, though it still claims
// them all: a file cut while it is read. A reader that keeps asking where
// nothing comes is stopped here, rather than left to spin.
class CutSource final : public AudioSource
{
public:
  CutSource(const Audio& a, int cutAtSeek, int64_t kept) : mAudio(a), mCutAtSeek(cutAtSeek), mKept(kept) {}
  int Channels() const override { return mAudio.channels; }
  int SampleRate() const override { return mAudio.rate; }
  int64_t Frames() const override { return static_cast<int64_t>(mAudio.planar[0].size()); }
  std::string Name() const override { return "cut.wav"; }
  int Format() const override { return mAudio.format; }
  int64_t Read(double* interleaved, int64_t frames) override
  {
    const int64_t end = mSeeks >= mCutAtSeek ? std::min(mKept, Frames()) : Frames();
    const int64_t n = std::clamp<int64_t>(std::min(frames, end - mPos), 0, frames);
    for (int64_t i = 0; i < n; ++i)
      for (int c = 0; c < mAudio.channels; ++c)
        interleaved[i * mAudio.channels + c] = mAudio.planar[static_cast<size_t>(c)][static_cast<size_t>(mPos + i)];
    mPos += n;
    if (n > 0)
      mEmptyReads = 0;
    else if (++mEmptyReads > 100000)
      throw std::logic_error("read again and again where there is nothing to read");
    return n;
  }
  void Seek(int64_t frame) override
  {
    ++mSeeks;
    mPos = frame;
  }

private:
  const Audio& mAudio;
  int mCutAtSeek;
  int64_t mKept;
  int mSeeks = 0;
  int64_t mPos = 0;
  int mEmptyReads = 0;
};
} // namespace

// What reads the input after its first read through (the recording, which
// loops, and the render) takes exactly as many frames as that read found: a
// read that comes up short, or nothing after a rewind, is the input changed.
TEST_F(OfflineHostTest, AReadThatComesUpShortStopsTheRecordingAndTheRender)
{
  const Audio shortAudio = GeneratedAudio(2, 48000, 4.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Audio longAudio = GeneratedAudio(2, 48000, 12.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const tq::offline::Settings settings{-14.0, 0.0, -1.0};
  iplug::IByteChunk state;
  {
    CutSource whole(longAudio, 1000, 0);
    Pass pass;
    state = Workflow(whole, 512, settings, 0, pass, Quiet);
  }
  enum Stage
  {
    kRecording,
    kRender
  };
  struct Case
  {
    const char* name;
    Stage stage;
    const Audio& audio;
    int cutAtSeek;
    double keptSeconds;
  };
  // The four-second source loops for the recording: its first rewind is its second seek.
  const Case cases[] = {
    {"the recording: nothing after a rewind", kRecording, shortAudio, 2, 0.0},
    {"the recording: a short read", kRecording, longAudio, 1, 1.0},
    {"the recording: a short read after a rewind", kRecording, shortAudio, 2, 1.5},
    {"the render: a short read", kRender, longAudio, 1, 6.0},
    {"the render: nothing at all", kRender, longAudio, 1, 0.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    CutSource source(c.audio, c.cutAtSeek, static_cast<int64_t>(c.keptSeconds * c.audio.rate));
    try
    {
      if (c.stage == kRecording)
      {
        Pass pass;
        Workflow(source, 512, settings, 0, pass, Quiet);
      }
      else
      {
        AudioOutput output(Path("out.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.audio.channels, c.audio.rate);
        Render(source, 512, state, &output, "", Quiet);
      }
      ADD_FAILURE() << "no error";
    }
    catch (const OfflineError& e)
    {
      EXPECT_EQ(std::string(e.what()),
                "'cut.wav' changed while it was being processed (cut, rewritten or replaced); nothing was written");
    }
    catch (const std::logic_error& e)
    {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(FilesIn(mTemp.Path()), std::vector<std::string>{});
  }
}

// A file changed under the program at any step after it was opened: cut
// (while it is measured, or while the render reads it), grown, touched,
// rewritten (with or without its modified time put back) or replaced by another
// file of the same size and time.
TEST_F(OfflineHostTest, AnInputThatChangesWhileProcessedStopsTheRun)
{
  const Audio audio = QuietStart(1, 44100, 14.0);
  const std::string in = Path("in.wav");
  const uintmax_t dataBytes = audio.planar[0].size() * 4;
  struct Case
  {
    const char* name;
    std::string when; // the progress line after which the file changes
    bool final;
    std::function<void()> change;
  };
  auto cutTo = [&in, &audio](double fraction) {
    return [&in, &audio, fraction] {
      fs::resize_file(in, HeaderBytes(in, audio, 4) +
                            static_cast<uintmax_t>(fraction * static_cast<double>(audio.planar[0].size())) * 4);
    };
  };
  // As touch -r or a copy that keeps times leave it: the size and both times as
  // before the rewrite. Putting the times back changes the status change time,
  // which moves in the clock's own steps: one rewrite within the step of the
  // file's last change would leave it as it was, so the times are put back
  // until it has moved.
  auto putTimesBack = [&in](const struct stat& before) {
    struct stat after{};
    do
    {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0) << std::strerror(errno);
      after = StatOf(in);
    } while (SameTime(after.st_ctim, before.st_ctim));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
  };
  const Case cases[] = {
    {"cut to half while it is measured", "measuring the input 50%", false, cutTo(0.5)},
    {"cut to half after pass 1", "pass 1:", true, cutTo(0.5)},
    {"cut to three quarters while the render reads it", "pass 1: rendering 50%", false, cutTo(0.75)},
    {"grown after pass 1", "pass 1:", true,
     [&in] { std::ofstream(in, std::ios::binary | std::ios::app) << std::string(4096, '\0'); }},
    {"touched after pass 1", "pass 1:", true,
     [&in] { fs::last_write_time(in, fs::last_write_time(in) + std::chrono::seconds(1)); }},
    {"rewritten in place with the same size while the render reads it", "pass 1: rendering 30%", false,
     [&in, &audio, dataBytes] {
       const auto time = fs::last_write_time(in);
       std::fstream f(in, std::ios::binary | std::ios::in | std::ios::out);
       f.seekp(static_cast<std::streamoff>(HeaderBytes(in, audio, 4)));
       f << std::string(static_cast<size_t>(dataBytes / 2), '\0');
       f.close();
       fs::last_write_time(in, time + std::chrono::seconds(1));
     }},
    {"rewritten in place, its modified time put back (touch -r), after pass 1", "pass 1:", true,
     [&in, &audio, dataBytes, &putTimesBack] {
       const struct stat before = StatOf(in);
       {
         std::fstream f(in, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(static_cast<std::streamoff>(HeaderBytes(in, audio, 4)));
         f << std::string(static_cast<size_t>(dataBytes / 2), '\0');
       }
       putTimesBack(before);
     }},
    {"copied over by a copy that keeps times (the old ones) while the render reads it", "pass 1: rendering 30%",
     false,
     [&in, &audio, &putTimesBack] {
       const struct stat before = StatOf(in);
       std::string bytes;
       {
         std::ifstream f(in, std::ios::binary);
         bytes.assign(std::istreambuf_iterator<char>(f), {});
       }
       // Other audio of the same length: the second half silent.
       const size_t header = static_cast<size_t>(HeaderBytes(in, audio, 4));
       std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(header + (bytes.size() - header) / 2), bytes.end(), '\0');
       std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
       putTimesBack(before);
     }},
    {"replaced by a file of the same size and time after pass 1", "pass 1:", true,
     [&in, this] {
       const std::string other = Path("other.wav");
       fs::copy_file(in, other);
       fs::last_write_time(other, fs::last_write_time(in));
       fs::rename(other, in);
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    WriteAudio(in, audio);
    Options options;
    options.inputPath = in;
    options.outputPath = Path("out.wav");
    options.fromSeconds = 0.0;
    options.passes = 3;
    bool changed = false;
    uintmax_t inputBytes = 0;
    const ProgressFn progress = [&](std::string_view line, bool final) {
      if (!changed && final == c.final && line.substr(0, c.when.size()) == c.when)
      {
        c.change();
        changed = true;
        inputBytes = fs::file_size(in);
      }
    };
    try
    {
      tq::offline::Run(options, progress);
      ADD_FAILURE() << "no error";
    }
    catch (const OfflineError& e)
    {
      EXPECT_EQ(std::string(e.what()),
                "'" + in + "' changed while it was being processed (cut, rewritten or replaced); nothing was written");
    }
    EXPECT_TRUE(changed) << "the file was never changed";
    // Nothing written, and the input as the change left it.
    EXPECT_EQ(FilesIn(mTemp.Path()), std::vector<std::string>{"in.wav"});
    EXPECT_EQ(fs::file_size(in), inputBytes);
    fs::remove(in);
  }
}

namespace
{
struct Finished
{
  int status = -1; // the exit status; -1 for a signal
  int signal = 0;
  bool deadlineHit = false;
  std::string out, err;
};

// Runs `program` with `arguments`, standard output and error to pipes, under a
// file-size limit where `fileSizeLimit` is not 0. `watch` is shown what the
// program has written to standard error so far, again and again while it runs,
// until it returns true. A program still running after a minute is killed: a
// hang, not a slow machine.
Finished RunWatched(const std::string& program, const std::vector<std::string>& arguments, rlim_t fileSizeLimit,
                    const std::function<bool(pid_t, const std::string& err)>& watch)
{
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  Finished f;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return f;
  const pid_t pid = fork();
  if (pid == 0)
  {
    if (fileSizeLimit != 0)
    {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool watching = static_cast<bool>(watch);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&f.out, &f.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0)
  {
    poll(fds, 2, 1);
    for (int i = 0; i < 2; ++i)
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0)
      {
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
        if (n > 0)
          text[i]->append(buffer, static_cast<size_t>(n));
        else
        {
          close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
    if (watching && watch(pid, f.err))
      watching = false;
    if (!f.deadlineHit && std::chrono::steady_clock::now() > deadline)
    {
      f.deadlineHit = true;
      kill(pid, SIGKILL);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  f.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return f;
}

} // namespace

// The program as users run it, its input cut to its header by another program
// (a file re-exported in place) after the first of three passes, or while the
// render reads it: it ends with its one line, and leaves nothing behind.
TEST_F(OfflineHostTest, TheProgramStopsWhenItsInputIsCutUnderIt)
{
  const Audio audio = QuietStart(2, 48000, 40.0);
  const std::string in = Path("in.wav"), out = Path("out.wav");
  WriteAudio(in, audio);
  const uintmax_t header = HeaderBytes(in, audio, 4);
  const std::string folder = mTemp.Path();
  struct Case
  {
    const char* name;
    std::string program;
    bool inRender; // else after pass 1
  };
  const std::string unnamed = TQ_OFFLINE_EXE, hidden = TQ_OFFLINE_NO_TMPFILE_EXE;
  const Case cases[] = {
    {"after pass 1", unnamed, false},
    {"while the render reads it", unnamed, true},
    {"after pass 1, hidden name", hidden, false},
    {"while the render reads it, hidden name", hidden, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    WriteAudio(in, audio);
    bool cut = false;
    const Finished f = RunWatched(c.program, {"--from", "0", "--passes", "3", in, "-o", out}, 0,
                                  [&](pid_t pid, const std::string& err) {
                                    if (c.inRender ? RenderBeingWritten(pid, folder).empty() : err.find("pass 1:") == std::string::npos)
                                      return false;
                                    fs::resize_file(in, header);
                                    return cut = true;
                                  });
    if (f.deadlineHit)
    {
      ADD_FAILURE() << "still running after a minute: " << f.err;
      continue;
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(f.status, kExitError) << "signal " << f.signal << ": " << f.err;
    EXPECT_TRUE(f.out.empty()) << f.out;
    const std::string line =
      "tq_offline: '" + in + "' changed while it was being processed (cut, rewritten or replaced); nothing was written\n";
    // After pass 1 its line comes first on standard error.
    const std::string after = f.err.substr(std::min(f.err.size(), c.inRender ? 0 : f.err.find('\n') + 1));
    EXPECT_EQ(after, line);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"in.wav"});
    EXPECT_EQ(fs::file_size(in), header);
  }
}

// A render larger than the file-size limit (ulimit -f): the write fails, and
// the program says so in its own line, where the signal the limit sends would
// have ended it without a word and, on the hidden-name path, left the
// temporary file behind.
TEST_F(OfflineHostTest, AFileSizeLimitIsAWriteError)
{
  const Audio audio = GeneratedAudio(2, 48000, 20.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const std::string in = Path("in.wav"), out = Path("out.wav");
  WriteAudio(in, audio);
  const uintmax_t inputBytes = fs::file_size(in);
  struct Case
  {
    const char* name;
    std::string program;
  };
  const Case cases[] = {{"unnamed file", TQ_OFFLINE_EXE}, {"hidden name", TQ_OFFLINE_NO_TMPFILE_EXE}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Finished f = RunWatched(c.program, {"--passes", "1", in, "-o", out}, 1 << 20, {});
    ASSERT_FALSE(f.deadlineHit) << f.err;
    EXPECT_EQ(f.status, kExitError) << "signal " << f.signal << ": " << f.err;
    EXPECT_TRUE(f.out.empty()) << f.out;
    EXPECT_EQ(f.err.rfind("tq_offline: cannot write '" + out + "': ", 0), 0u) << f.err;
    EXPECT_NE(f.err.find(std::strerror(EFBIG)), std::string::npos) << f.err;
    EXPECT_EQ(std::count(f.err.begin(), f.err.end(), '\n'), 1) << f.err;
    EXPECT_EQ(FilesIn(mTemp.Path()), std::vector<std::string>{"in.wav"});
    EXPECT_EQ(fs::file_size(in), inputBytes);
  }
}

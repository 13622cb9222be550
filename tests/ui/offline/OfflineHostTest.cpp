// The offline host on generated files: the output meets the target as
// libebur128 measures it, lines up with the input, and bad input gets one
// clear message with no output file left behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <sys/wait.h>

#include "OfflineHost.h"
#include "platform/plugin/TempFolder.h"
#include "common/Programme.h"
#include "support/Reference.h"

using namespace tq::offline;
namespace fs = std::filesystem;

namespace
{
struct Audio
{
  int channels = 0;
  int rate = 0;
  int format = 0;
  std::vector<std::vector<double>> planar;
};

void WriteAudio(const std::string& path, const Audio& a)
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

Audio ReadAudio(const std::string& path)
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

Audio GeneratedAudio(int channels, int rate, double seconds, double levelDb, int format)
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
int BestLag(const std::vector<double>& in, const std::vector<double>& out, int maxLag)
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

std::vector<const std::vector<double>*> Channels(const Audio& a)
{
  std::vector<const std::vector<double>*> c;
  for (const auto& ch : a.planar)
    c.push_back(&ch);
  return c;
}

void Quiet(std::string_view, bool) {}

class OfflineHostTest : public ::testing::Test
{
protected:
  OfflineHostTest() : mXdg(mTemp.Path()) {}
  std::string Path(const std::string& name) const { return mTemp / name; }
  TempFolder mTemp;
  ScopedXdgDataHome mXdg;
};
} // namespace

TEST_F(OfflineHostTest, FilesReachTheTargetAlignedWithTheInput)
{
  struct Case
  {
    const char* name;
    int channels, rate;
    double seconds;
    int format;
    double targetLufs;
  };
  const Case cases[] = {
    {"mono 44.1 kHz WAV", 1, 44100, 12.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16, -14.0},
    {"stereo 96 kHz WAV float", 2, 96000, 11.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT, -16.0},
    {"stereo 44.1 kHz FLAC shorter than the recording", 2, 44100, 4.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, -12.0},
    {"mono 48 kHz AIFF", 1, 48000, 11.0, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, -18.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Audio input = GeneratedAudio(c.channels, c.rate, c.seconds, -24.0, c.format);
    const std::string in = Path("in"), out = Path("out");
    WriteAudio(in, input);
    Options options;
    options.inputPath = in;
    options.outputPath = out;
    options.targetLufs = c.targetLufs;
    options.blockFrames = 480;
    const Report report = tq::offline::Run(options, Quiet);

    const Audio output = ReadAudio(out);
    ASSERT_EQ(output.channels, c.channels);
    EXPECT_EQ(output.rate, c.rate);
    EXPECT_EQ(output.format, c.format);
    ASSERT_EQ(output.planar[0].size(), input.planar[0].size());

    // Measured here, independently of the host's own report.
    const double outputLufs = ReferenceIntegratedLufs(Channels(output), c.rate);
    EXPECT_NEAR(outputLufs, c.targetLufs, 0.5);
    EXPECT_NEAR(report.outputLevels.integratedLufs, outputLufs, 0.05);
    EXPECT_NEAR(report.inputLevels.integratedLufs, ReferenceIntegratedLufs(Channels(input), c.rate), 0.05);
    // The limiter holds the ceiling (true peak, 4x oversampled by libebur128 in the report).
    EXPECT_LE(report.outputLevels.truePeakDbtp, -0.1 + 0.5);
    EXPECT_GT(report.analysisSeconds, 0.0);
    EXPECT_GT(report.releaseMs, 0.0);
    EXPECT_EQ(BestLag(input.planar[0], output.planar[0], c.rate / 50), 0);
  }
}

TEST_F(OfflineHostTest, BadInputGetsOneMessageAndNoOutputFile)
{
  const std::string out = Path("out.wav");
  // Prepared inputs.
  WriteAudio(Path("silent.wav"), Audio{2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                       {std::vector<double>(48000 * 3), std::vector<double>(48000 * 3)}});
  {
    Audio quiet = GeneratedAudio(1, 44100, 12.0, -75.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    WriteAudio(Path("quiet.wav"), quiet);
  }
  WriteAudio(Path("three.wav"), Audio{3, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                      {std::vector<double>(4800, 0.1), std::vector<double>(4800), std::vector<double>(4800)}});
  WriteAudio(Path("slow.wav"), Audio{1, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {std::vector<double>(22050, 0.1)}});
  WriteAudio(Path("sun.au"), Audio{1, 48000, SF_FORMAT_AU | SF_FORMAT_PCM_16, {std::vector<double>(48000, 0.1)}});
  WriteAudio(Path("empty.wav"), Audio{1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {std::vector<double>()}});
  {
    // A WAV whose header is cut off and scrambled.
    std::ofstream(Path("corrupt.wav"), std::ios::binary) << "RIFF\x10\x00\x00\x00WAVEfmt garbage";
    std::ofstream(Path("text.wav")) << "just some text, no audio at all\n";
  }

  struct Case
  {
    const char* name;
    std::string input, output, message;
  };
  const Case cases[] = {
    {"missing file", Path("nothing.wav"), out, "does not exist"},
    {"a folder", mTemp.Path(), out, "is a folder"},
    {"corrupt header", Path("corrupt.wav"), out, "cannot read"},
    {"not audio", Path("text.wav"), out, "cannot read"},
    {"another format", Path("sun.au"), out, "is not a WAV, FLAC or AIFF file"},
    {"three channels", Path("three.wav"), out, "has 3 channels"},
    {"a rate below 44.1 kHz", Path("slow.wav"), out, "22050 Hz"},
    {"no audio", Path("empty.wav"), out, "holds no audio"},
    {"silence", Path("silent.wav"), out, "too quiet to record"},
    {"below the recording threshold", Path("quiet.wav"), out, "too quiet to record"},
    {"output folder missing", Path("quiet.wav"), Path("no/such/folder/out.wav"), "cannot write"},
    {"output is a folder", Path("quiet.wav"), mTemp.Path(), "cannot write"},
    {"output replaces the input", Path("silent.wav"), Path("silent.wav"), "would replace the input"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Options options;
    options.inputPath = c.input;
    options.outputPath = c.output;
    try
    {
      tq::offline::Run(options, Quiet);
      ADD_FAILURE() << "no error";
    }
    catch (const OfflineError& e)
    {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(out));
    // Nothing half-written is left beside it either.
    for (const auto& entry : fs::directory_iterator(mTemp.Path()))
      EXPECT_NE(entry.path().filename().string().rfind(".out.wav.", 0), 0u) << entry.path();
  }
}

TEST_F(OfflineHostTest, OptionsOutsideTheParameterRangesAreRefused)
{
  struct Case
  {
    const char* name;
    Options options;
    const char* message;
  };
  Options target, trim, ceiling;
  target.targetLufs = -40.0;
  trim.trimDb = 7.0;
  ceiling.ceilingDb = 0.5;
  const Case cases[] = {{"target", target, "the target -40 LUFS is outside -30 to -5 LUFS"},
                        {"trim", trim, "the trim 7 dB is outside -6 to 6 dB"},
                        {"ceiling", ceiling, "the ceiling 0.5 dB is outside -6 to 0 dB"}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    try
    {
      tq::offline::Run(c.options, Quiet);
      ADD_FAILURE() << "no error";
    }
    catch (const OfflineError& e)
    {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

namespace
{
struct Result
{
  int status = -1;
  std::string out, err;
};

Result RunProgram(const std::string& arguments, const std::string& folder)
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
} // namespace

TEST_F(OfflineHostTest, TheProgramExitsNonZeroWithOneLine)
{
  std::ofstream(Path("corrupt.wav"), std::ios::binary) << "RIFF\x10\x00\x00\x00WAVEfmt garbage";
  struct Case
  {
    const char* name;
    std::string arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
    {"missing file", "'" + Path("nothing.wav") + "'", 1, "does not exist"},
    {"corrupt header", "'" + Path("corrupt.wav") + "' -o '" + Path("out.wav") + "'", 1, "cannot read"},
    {"unknown option", "--loud", 2, "unknown option --loud"},
    {"not a number", "--target minus14", 2, "is not a number for --target"},
    {"missing value", "--ceiling", 2, "--ceiling needs a value"},
    {"two inputs", "a.wav b.wav", 2, "one input file at most"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Result r = RunProgram(c.arguments, mTemp.Path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind("tq_offline: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("out.wav")));
}

TEST_F(OfflineHostTest, TheDemoReportsAsJSON)
{
  const Result r = RunProgram("--json --target -16 -o '" + Path("demo.wav") + "'", mTemp.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_NEAR(report["targetLufs"].get<double>(), -16.0, 1e-9);
  EXPECT_NEAR(report["outputLevels"]["integratedLufs"].get<double>(), -16.0, 0.5);
  for (const char* key : {"thrustGainDb", "limiterGainDb", "releaseMs", "analysisSeconds"})
    EXPECT_TRUE(report[key].is_number()) << key;
  const Audio output = ReadAudio(Path("demo.wav"));
  ASSERT_EQ(output.channels, 2);
  EXPECT_NEAR(ReferenceIntegratedLufs(Channels(output), output.rate), -16.0, 0.5);
}

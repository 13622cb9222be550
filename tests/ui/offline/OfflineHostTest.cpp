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
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "OfflineHost.h"
#include "OfflineTestSupport.h"

using namespace tq::offline;
namespace fs = std::filesystem;

using namespace offline_test;

// Each case writes generated audio in its own channel count, rate, container and encoding, runs
// the host in blocks of 480 frames, and checks that the output keeps all four and the exact
// length, reaches the target within 0.5 LU by an independent measurement, agrees with the host's
// own report, and lines up with the input at a lag of zero.
TEST_F(OfflineHostTest, FilesReachTheTargetAlignedWithTheInput)
{
  struct Case
  {
    const char* name;
    int channels, rate;
    double seconds;
    // A libsndfile format word, the container type OR'd with the sample encoding; the output is
    // expected to carry back the same word.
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
    // Neither name has an extension, so the format check below expects the output's format to
    // follow the input's rather than a name.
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
    // ASSERT rather than EXPECT: the lag search below indexes both signals over the same range,
    // and a shorter output would be read past its end.
    ASSERT_EQ(output.planar[0].size(), input.planar[0].size());

    // Measured here, independently of the host's own report.
    const double outputLufs = ReferenceIntegratedLufs(Channels(output), c.rate);
    EXPECT_NEAR(outputLufs, c.targetLufs, 0.5);
    // The report has to match the independent measurement ten times more tightly than the output
    // has to match the target.
    EXPECT_NEAR(report.outputLevels.integratedLufs, outputLufs, 0.05);
    EXPECT_NEAR(report.inputLevels.integratedLufs, ReferenceIntegratedLufs(Channels(input), c.rate), 0.05);
    // The limiter holds the ceiling (true peak, 4x oversampled by libebur128 in the report).
    EXPECT_LE(report.outputLevels.truePeakDbtp, -0.1 + 0.5);
    EXPECT_GT(report.analysisSeconds, 0.0);
    EXPECT_GT(report.releaseMs, 0.0);
    // The search covers rate / 50 frames each way, 20 ms; at 44100 Hz that is 882 frames. Zero
    // means any delay inside the processing is taken back out.
    EXPECT_EQ(BestLag(input.planar[0], output.planar[0], c.rate / 50), 0);
  }
}

// Each case must throw OfflineError whose text contains the case's phrase, and leave neither
// out.wav nor any file whose name starts with ".out.wav." in the folder.
TEST_F(OfflineHostTest, BadInputGetsOneMessageAndNoOutputFile)
{
  const std::string out = Path("out.wav");
  // Prepared inputs.
  WriteAudio(Path("silent.wav"), Audio{2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                       {std::vector<double>(48000 * 3), std::vector<double>(48000 * 3)}});
  {
    // Written at -75, under the recording threshold; this file is also the input for the two
    // output cases further down.
    Audio quiet = GeneratedAudio(1, 44100, 12.0, -75.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    WriteAudio(Path("quiet.wav"), quiet);
  }
  WriteAudio(Path("three.wav"), Audio{3, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                      {std::vector<double>(4800, 0.1), std::vector<double>(4800), std::vector<double>(4800)}});
  // One frame at 48 kHz is about 0.00002 s, which the message rounds to "0.00 s".
  WriteAudio(Path("oneframe.wav"), Audio{1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {std::vector<double>(1, 0.5)}});
  WriteAudio(Path("short.wav"), GeneratedAudio(2, 44100, 0.3, -14.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  // Stored as float because no PCM encoding can hold NaN at all.
  WriteAudio(Path("nan.wav"), Audio{1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {std::vector<double>(48000 * 3, NAN)}});
  WriteAudio(Path("dc.wav"), Audio{2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                   {std::vector<double>(48000 * 12, 0.002), std::vector<double>(48000 * 12, 0.002)}});
  WriteAudio(Path("slow.wav"), Audio{1, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {std::vector<double>(22050, 0.1)}});
  WriteAudio(Path("sun.au"), Audio{1, 48000, SF_FORMAT_AU | SF_FORMAT_PCM_16, {std::vector<double>(48000, 0.1)}});
  // Zero frames: the file is a header and nothing more.
  WriteAudio(Path("empty.wav"), Audio{1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {std::vector<double>()}});
  {
    // A WAV whose header is cut off and scrambled.
    std::ofstream(Path("corrupt.wav"), std::ios::binary) << "RIFF\x10\x00\x00\x00WAVEfmt garbage";
    // Plain text under a .wav name is expected to give the same "cannot read" as the damaged
    // header above it.
    std::ofstream(Path("text.wav")) << "just some text, no audio at all\n";
  }

  struct Case
  {
    const char* name;
    std::string input, output, message;
  };
  // The message is a fragment searched for within what(), so the rest of the wording can change
  // without touching these cases.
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
    {"one frame", Path("oneframe.wav"), out, "is too short to measure: 0.00 s"},
    {"0.3 s", Path("short.wav"), out, "is too short to measure: 0.30 s, less than the 0.4 s of one loudness block"},
    {"every sample NaN", Path("nan.wav"), out, "holds no finite sample"},
    // Above the recording threshold, but the K-weighting leaves only its onset, below the gate.
    {"pure DC", Path("dc.wav"), out, "its loudness cannot be measured"},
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
    // Always out.wav in the temporary folder, even in cases that write elsewhere: no case may
    // create it.
    EXPECT_FALSE(fs::exists(out));
    // Nothing half-written is left beside it either.
    for (const auto& entry : fs::directory_iterator(mTemp.Path()))
      EXPECT_NE(entry.path().filename().string().rfind(".out.wav.", 0), 0u) << entry.path();
  }
}

// The message is compared whole: each figure is printed as given, -40 rather than -40.0, and the
// allowed range follows it.
TEST_F(OfflineHostTest, OptionsOutsideTheParameterRangesAreRefused)
{
  struct Case
  {
    const char* name;
    Options options;
    const char* message;
  };
  // Each Options differs from the defaults in one field only, so a refusal can only come from that
  // field.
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


// 0: written and reached; 3: written, not reached; 1: an error, nothing
// written; 2: a bad option or value, nothing written. Every failure is one line.
TEST_F(OfflineHostTest, TheExitStatusTellsWhatHappened)
{
  std::ofstream(Path("corrupt.wav"), std::ios::binary) << "RIFF\x10\x00\x00\x00WAVEfmt garbage";
  WriteAudio(Path("short.wav"), GeneratedAudio(1, 44100, 3.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  // Each path is wrapped in single quotes inside the one argument string RunProgram takes; `out`
  // starts with a space so it can be appended straight after another argument.
  const std::string in = "'" + Path("short.wav") + "'";
  const std::string out = " -o '" + Path("out.wav") + "'";
  struct Case
  {
    const char* name;
    std::string arguments;
    int status;
    const char* message; // on standard error, or standard output where the status is 0
  };
  // Out-of-range values are status 2 here, the same as bad options, and "--from 3.5" is too,
  // though it needs the three-second file to be known to be wrong. After "--", "-x.wav" is a file
  // name, so the status is 1 because the file does not exist.
  const Case cases[] = {
    {"reached", in + out + " --target -20", 0, "on target"},
    // -5 LUFS under a -6 dB true-peak ceiling: louder than any signal with such peaks.
    {"not reached", in + out + " --passes 1 --target -5 --ceiling -6", 3, "NOT REACHED"},
    {"help", "--help", 0, "Exit status: 0 written"},
    {"version", "--version", 0, "tq_offline 1."},
    {"missing file", "'" + Path("nothing.wav") + "'", 1, "does not exist"},
    {"corrupt header", "'" + Path("corrupt.wav") + "'" + out, 1, "cannot read"},
    {"a device", in + " -o /dev/null", 1, "cannot write '/dev/null': it is not a regular file"},
    {"unknown option", "--loud", 2, "unknown option --loud"},
    {"not a number", "--target minus14", 2, "is not a number for --target"},
    {"missing value", "--ceiling", 2, "--ceiling needs a value"},
    {"two inputs", "a.wav b.wav", 2, "one input file at most"},
    {"--from negative", "--from -1", 2, "--from needs a position of 0 seconds or more"},
    {"--from not a number", "--from soon", 2, "'soon' is not a number for --from"},
    {"--from beyond the end", in + " --from 3.5" + out, 2, "--from 3.5 is beyond the end"},
    {"an empty output name", "--output= " + in, 2, "--output needs a file name"},
    {"a target out of range", "--target +5", 2, "the target 5 LUFS is outside -30 to -5 LUFS"},
    {"a ceiling out of range", in + " --ceiling 1", 2, "the ceiling 1 dB is outside -6 to 0 dB"},
    {"-- ends the options", "-- -x.wav", 1, "'-x.wav' does not exist"},
    {"standard input", "-", 2, "the input cannot be standard input"},
    {"standard output", in + " -o -", 2, "the output cannot go to standard output"},
    {"a value for a flag", "--json=yes", 2, "--json takes no value"},
    {"an unknown short option", "-q", 2, "unknown option -q"},
    {"an extension libsndfile cannot write", in + " -o '" + Path("out.mp4") + "'", 2, "no .mp4 files are written here"},
    {"a container whose layers do not write", in + " -o '" + Path("out.sds") + "'", 2, "no .sds files are written here"},
    {"a container that needs a second file", in + " -o '" + Path("out.sd2") + "'", 2, "no .sd2 files are written here"},
    {"MPEG, read back only by trial and error", in + " -o '" + Path("out.m1a") + "'", 2, "no .m1a files are written here"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Removed before each case, so the final check at the end of the loop sees only what this case
    // wrote.
    fs::remove(Path("out.wav"));
    const Result r = RunProgram(c.arguments, mTemp.Path());
    EXPECT_EQ(r.status, c.status) << r.err;
    // Statuses 0 and 3 report on standard output; only the failures are checked for one prefixed
    // line on standard error and no output file.
    if (c.status == 0 || c.status == 3)
    {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      continue;
    }
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind("tq_offline: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Exactly one newline: the whole failure is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.wav")));
  }
  EXPECT_FALSE(fs::exists(Path("out.mp4")));
  EXPECT_FALSE(fs::exists(Path("out.sds")));
  EXPECT_FALSE(fs::exists(Path("out.sd2")));
  EXPECT_FALSE(fs::exists(Path("out.m1a")));
  // Several cases give no -o, where the output would take the input's name with ".tq.wav"; none of
  // them may have written it.
  EXPECT_FALSE(fs::exists(Path("short.tq.wav")));
}

TEST_F(OfflineHostTest, TheDemoReportsAsJSON)
{
  // No input file is named, yet the run is expected to exit 0, write a two-channel file and print
  // its report as JSON on standard output.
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

namespace
{
// Programme material whose first ten seconds are 4 LU quieter than the rest.
Audio QuietIntro(int rate, double seconds, double levelDb)
{
  Audio a = GeneratedAudio(2, rate, seconds, levelDb, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // 10^(-4/20) is about 0.631 in amplitude, 4 dB down, applied to the first 10 × rate frames of
  // each channel. `seconds` must therefore be at least 10, or the loop writes past the end.
  const double quieter = std::pow(10.0, -4.0 / 20.0);
  for (auto& channel : a.planar)
    for (size_t i = 0; i < static_cast<size_t>(10 * rate); ++i)
      channel[i] *= quieter;
  return a;
}

// The lag (output behind input, in frames) at which a stretch of the two correlates best.
int LagOfStretch(const std::vector<double>& in, const std::vector<double>& out, size_t begin, size_t length, int maxLag)
{
  // Starting at -1e300 means the first lag tried always becomes the first best.
  int best = 0;
  double bestSum = -1e300;
  // Brute force over every lag from -maxLag to +maxLag. Because the comparison is strict, a tie
  // keeps the most negative lag. The caller must leave maxLag frames on both sides of the stretch
  // inside `out`.
  for (int lag = -maxLag; lag <= maxLag; ++lag)
  {
    double sum = 0.0;
    for (size_t i = begin; i < begin + length; ++i)
      sum += in[i] * out[static_cast<size_t>(static_cast<long>(i) + lag)];
    if (sum > bestSum)
    {
      bestSum = sum;
      best = lag;
    }
  }
  return best;
}
} // namespace

// First shows that one pass from the start overshoots; then, with the default number of passes,
// each target and ceiling must be met within 0.2 LU and 0.001 dB, with a report that matches the
// file it wrote.
TEST_F(OfflineHostTest, TheWholeOutputLandsOnTheTargetUnderTheCeiling)
{
  const Audio input = QuietIntro(48000, 26.0, -24.0);
  const std::string in = Path("intro.wav"), out = Path("out.wav");
  WriteAudio(in, input);
  // The quiet intro alone is what the plug-in's single pass would record from the
  // start: its gains, applied to the louder body, overshoot.
  {
    Options options;
    options.inputPath = in;
    options.outputPath = out;
    options.targetLufs = -14.0;
    options.ceilingDb = -1.0;
    options.fromSeconds = 0.0;
    options.passes = 1;
    const Report report = tq::offline::Run(options, Quiet);
    const Audio output = ReadAudio(out);
    // Gains taken from the intro, which is 4 dB quieter, push the louder body more than 1.5 LU
    // past -14.
    EXPECT_GT(ReferenceIntegratedLufs(Channels(output), output.rate), -14.0 + 1.5);
    EXPECT_FALSE(report.reached);
    EXPECT_EQ(report.passes.size(), 1u);
  }
  struct Case
  {
    double targetLufs, ceilingDb;
  };
  // -9 LUFS under a -2 dB ceiling is the hardest of these for the limiter; -23 LUFS needs a cut
  // rather than a boost.
  const Case cases[] = {{-23.0, -1.0}, {-14.0, -2.0}, {-9.0, -1.0}, {-9.0, -2.0}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "target " << c.targetLufs << " LUFS, ceiling " << c.ceilingDb << " dB");
    Options options;
    options.inputPath = in;
    options.outputPath = out;
    options.targetLufs = c.targetLufs;
    options.ceilingDb = c.ceilingDb;
    const Report report = tq::offline::Run(options, Quiet);
    const Audio output = ReadAudio(out);
    ASSERT_EQ(output.planar[0].size(), input.planar[0].size());
    const double lufs = ReferenceIntegratedLufs(Channels(output), output.rate);
    const double peak = Ebur128TruePeakDb(output);
    EXPECT_NEAR(lufs, c.targetLufs, 0.2);
    EXPECT_LE(peak, c.ceilingDb + 1e-3);
    // The report tells the truth about the file it wrote; its true peak reads
    // between samples as the 16x reference does (on one case: the reference
    // takes seconds), and never less than libebur128.
    EXPECT_TRUE(report.reached) << report.shortfall;
    EXPECT_NEAR(report.outputLevels.integratedLufs, lufs, 0.01);
    EXPECT_GE(report.outputLevels.truePeakDbtp, peak - 0.01);
    // Compares addresses, so only the second case, -14 LUFS under -2 dB, pays for the slow
    // reference measurement.
    if (&c == &cases[1])
    {
      const double referencePeak = ReferenceTruePeakDb(output);
      EXPECT_LE(referencePeak, c.ceilingDb + 0.05);
      EXPECT_NEAR(report.outputLevels.truePeakDbtp, referencePeak, 0.05);
    }
    // writtenPass counts from 1 and must name one of the passes the report lists.
    ASSERT_GE(report.writtenPass, 1);
    ASSERT_LE(report.writtenPass, static_cast<int>(report.passes.size()));
    EXPECT_LE(report.passes.size(), 3u);
    // Not the quiet intro: the recording starts where the ten seconds represent the file.
    const Pass& written = report.passes[static_cast<size_t>(report.writtenPass - 1)];
    EXPECT_GT(written.recordingStartSeconds, 3.0);
    // With 26 s of input and ten seconds to record, 26 - 10 = 16 s is the latest start that still
    // fits before the end; anything above 3 s leaves most of the quiet intro out.
    EXPECT_LT(written.recordingStartSeconds, 16.0 + 1e-9);
  }
  // Nothing but the input and the output is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(mTemp.Path()))
    if (!entry.is_directory()) // the plug-in's data folder
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"intro.wav", "out.wav"}));
}

TEST_F(OfflineHostTest, AQuietIntroReachesTheTargetWithDefaultOptions)
{
  // Eight seconds 30 dB down, then the programme: the recording's ten seconds
  // are never the whole file's loudness, and the passes must make up for it.
  Audio input = GeneratedAudio(2, 44100, 18.0, -16.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // 10^(-30/20) is about 0.0316, applied to the first 8 × 44100 = 352800 frames of each channel.
  const double down = std::pow(10.0, -30.0 / 20.0);
  for (auto& channel : input.planar)
    for (size_t i = 0; i < static_cast<size_t>(8 * 44100); ++i)
      channel[i] *= down;
  WriteAudio(Path("intro.wav"), input);
  // Without -o the output is written beside the input as intro.tq.wav, which is read back below.
  const Result r = RunProgram("--json '" + Path("intro.wav") + "'", mTemp.Path());
  ASSERT_EQ(r.status, kExitReached) << r.err << r.out;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  const Audio output = ReadAudio(Path("intro.tq.wav"));
  ASSERT_EQ(output.planar[0].size(), input.planar[0].size());
  // Expected to reach -14 within 0.1 LU plus 0.05 for the difference between measurements, under a
  // -0.1 ceiling with the same 0.05 allowance.
  EXPECT_NEAR(ReferenceIntegratedLufs(Channels(output), output.rate), -14.0, 0.1 + 0.05);
  EXPECT_LE(ReferenceTruePeakDb(output), -0.1 + 0.05);
  EXPECT_LE(report["passes"].size(), 5u);
}

TEST_F(OfflineHostTest, TheRecordingIsReportedWhereItLayInTheFile)
{
  WriteAudio(Path("long.wav"), GeneratedAudio(1, 44100, 12.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  WriteAudio(Path("short.wav"), GeneratedAudio(1, 44100, 4.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  struct Case
  {
    const char* input;
    double fromSeconds;
    double startSeconds, endSeconds;
    int loops;
    const char* text;
  };
  // Ten seconds each time. From 1.0 s: 1 to 11 s, no wrap. From 11.5 s: 0.5 s to the end, then 9.5
  // s from the start, one loop. The 4 s file from 0: 4 + 4 + 2 = 10 s, two loops.
  const Case cases[] = {
    {"long.wav", 1.0, 1.0, 11.0, 0, "recorded 1.00-11.00 s,"},
    {"long.wav", 11.5, 11.5, 9.5, 1, "recorded 11.50-12.00 s and 0.00-9.50 s,"},
    {"short.wav", 0.0, 0.0, 2.0, 2, "recorded 0.00-4.00 s, the whole file 1 more time and 0.00-2.00 s,"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.input << " from " << c.fromSeconds << " s");
    Options options;
    options.inputPath = Path(c.input);
    options.outputPath = Path("out.wav");
    options.fromSeconds = c.fromSeconds;
    options.passes = 1;
    std::vector<std::string> lines;
    // Only the final lines are kept; one pass must produce exactly one.
    const Report report =
      tq::offline::Run(options, [&lines](std::string_view line, bool final) { if (final) lines.emplace_back(line); });
    ASSERT_EQ(report.passes.size(), 1u);
    EXPECT_NEAR(report.passes[0].recordingStartSeconds, c.startSeconds, 0.001);
    EXPECT_NEAR(report.passes[0].recordingEndSeconds, c.endSeconds, 0.001);
    EXPECT_EQ(report.passes[0].recordingLoops, c.loops);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.text), std::string::npos) << lines[0];
    const std::string text = c.text;
    // substr(9, size - 10) drops "recorded " (nine characters) and the trailing comma, so
    // "recorded 1.00-11.00 s," becomes "1.00-11.00 s". The text report must show it after
    // "recorded" and two spaces, on a line of its own.
    EXPECT_NE(ReportText(report).find("recorded  " + text.substr(9, text.size() - 10) + "\n"), std::string::npos)
      << ReportText(report);
  }
}

TEST_F(OfflineHostTest, AnUnreachableTargetIsReportedAndTheBestRenderWritten)
{
  WriteAudio(Path("in.wav"), GeneratedAudio(1, 44100, 12.0, -30.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
  // -5 LUFS under a -6 dB true-peak ceiling: louder than any signal with such peaks.
  const Result r = RunProgram("--json --target -5 --ceiling -6 --passes 2 '" + Path("in.wav") + "' -o '" +
                                Path("out.wav") + "'",
                              mTemp.Path());
  // The render is still written even though the target is not reached; status 3 says so. Its
  // reported loudness must match the file within 0.01 LU and stay at least 0.1 LU below the
  // target.
  ASSERT_EQ(r.status, kExitNotReached) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_FALSE(report["reached"].get<bool>());
  EXPECT_TRUE(report["shortfall"].is_string());
  ASSERT_TRUE(report["passes"].is_array());
  EXPECT_GE(report["passes"].size(), 1u);
  EXPECT_LE(report["passes"].size(), 2u);
  const Audio output = ReadAudio(Path("out.wav"));
  ASSERT_EQ(output.channels, 1);
  EXPECT_NEAR(ReferenceIntegratedLufs(Channels(output), output.rate),
              report["outputLevels"]["integratedLufs"].get<double>(), 0.01);
  EXPECT_LT(report["outputLevels"]["integratedLufs"].get<double>(), -5.0 - 0.1);
}

TEST_F(OfflineHostTest, TheOutputIsAlignedWithTheInputAtEveryRateAndBlockSize)
{
  struct Case
  {
    int rate, block;
  };
  // Block sizes range from 64 to 4096, and some do not divide the rate evenly, such as 333 at
  // 192000 Hz and 4096 at 48000 Hz.
  const Case cases[] = {{44100, 512}, {44100, 441}, {48000, 480}, {48000, 4096},
                        {88200, 1024}, {96000, 64}, {176400, 2048}, {192000, 333}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
    const Audio input = GeneratedAudio(1, c.rate, 10.5, -24.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    WriteAudio(Path("in.wav"), input);
    Options options;
    options.inputPath = Path("in.wav");
    options.outputPath = Path("out.wav");
    options.blockFrames = c.block;
    options.passes = 1;
    std::vector<std::string> lines;
    tq::offline::Run(options, [&lines](std::string_view line, bool) { lines.emplace_back(line); });
    // The render, most of the run, shows its progress.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rendering 50%"), lines.end());
    const Audio output = ReadAudio(Path("out.wav"));
    ASSERT_EQ(output.planar[0].size(), input.planar[0].size());
    // Stretches of 0.2 s, searched 20 ms each way. At 192000 Hz the later stretch ends near 7.7 s,
    // well inside the 10.5 s file.
    const size_t stretch = static_cast<size_t>(c.rate) / 5;
    for (const double at : {2.0, 7.5})
      EXPECT_EQ(LagOfStretch(input.planar[0], output.planar[0], static_cast<size_t>(at * c.rate), stretch, c.rate / 50), 0)
        << "at " << at << " s";
  }
}

// A symbolic link and a read-only file are refused and left exactly as they were; an ordinary
// writable file is replaced, keeps its permissions, and takes the format its extension names.
TEST_F(OfflineHostTest, TheOutputReplacesOnlyAWritableRegularFile)
{
  WriteAudio(Path("in.wav"), GeneratedAudio(1, 44100, 3.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  const std::string keep = "not audio, to be kept\n";
  std::ofstream(Path("target.txt")) << keep;
  fs::create_symlink(Path("target.txt"), Path("link.wav"));
  std::ofstream(Path("readonly.wav")) << keep;
  fs::permissions(Path("readonly.wav"), fs::perms::owner_read | fs::perms::group_read);
  auto contents = [](const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  struct Refused
  {
    const char* name;
    std::string output, message;
  };
  const Refused refused[] = {
    {"a symbolic link", Path("link.wav"), "it is a symbolic link"},
    {"a read-only file", Path("readonly.wav"), "it is read-only"},
  };
  for (const Refused& c : refused)
  {
    SCOPED_TRACE(c.name);
    Options options;
    options.inputPath = Path("in.wav");
    options.outputPath = c.output;
    options.passes = 1;
    try
    {
      tq::offline::Run(options, Quiet);
      ADD_FAILURE() << "no error";
    }
    catch (const OfflineError& e)
    {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(contents(Path("target.txt")), keep);
  EXPECT_EQ(contents(Path("readonly.wav")), keep);
  EXPECT_EQ(fs::status(Path("readonly.wav")).permissions(), fs::perms::owner_read | fs::perms::group_read);

  // An existing file is replaced and keeps its mode; the extension chooses the format.
  std::ofstream(Path("out.flac")) << keep;
  fs::permissions(Path("out.flac"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Options options;
  options.inputPath = Path("in.wav");
  options.outputPath = Path("out.flac");
  options.passes = 1;
  tq::offline::Run(options, Quiet);
  const Audio output = ReadAudio(Path("out.flac"));
  EXPECT_EQ(output.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
  // 16-bit, the same encoding as the 16-bit input.
  EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(fs::status(Path("out.flac")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing else appeared beside them.
  std::vector<std::string> names;
  // Among symbolic links only link.wav is counted, and directories such as the plug-in's data
  // folder are skipped. Testing is_symlink first matters because is_directory follows links.
  for (const auto& entry : fs::directory_iterator(mTemp.Path()))
    if (!entry.is_symlink() || entry.path().filename() == "link.wav")
      if (entry.is_symlink() || !entry.is_directory())
        names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.wav", "link.wav", "out.flac", "readonly.wav", "target.txt"}));
}

TEST_F(OfflineHostTest, NoPartialFileSurvivesASignal)
{
  WriteAudio(Path("in.wav"), GeneratedAudio(2, 48000, 20.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
  const std::string folder = mTemp.Path();
  const std::string unnamed = TQ_OFFLINE_EXE, hidden = TQ_OFFLINE_NO_TMPFILE_EXE;
  // Starts `program` on in.wav with `ignored` ignored, as nohup or a shell's
  // background job leave it, standard error to the pipe `err`.
  const std::string in = Path("in.wav"), out = Path("out.wav");
  // An ignored disposition survives execl, so SIG_IGN set here is what the program starts with.
  // The parent keeps only the read end of the pipe, so closing it later is what leaves the program
  // writing to a pipe with no reader.
  auto start = [&in, &out](const std::string& program, int ignored, int err[2]) {
    const pid_t pid = fork();
    if (pid == 0)
    {
      if (ignored != 0)
        signal(ignored, SIG_IGN);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(err[1], 2);
      close(err[0]);
      execl(program.c_str(), program.c_str(), in.c_str(), "-o", out.c_str(), "--passes", "1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    return pid;
  };
  // What the program does undisturbed where the folder has no unnamed files.
  int normalStatus = -1;
  {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // A run with no signal, whose exit status the ignored-signal cases must match.
    const pid_t pid = start(hidden, 0, err);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    normalStatus = WEXITSTATUS(status);
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"in.wav", "out.wav"}));
    fs::remove(Path("out.wav"));
  }

  struct Case
  {
    const char* name;
    std::string program;
    int sig;
    bool ignored;
  };
  // SIGPIPE comes as to a program whose reader has gone: its standard error, a
  // pipe, is closed while the render runs (and the signal sent, should the
  // program write nothing more there before it ends).
  const Case cases[] = {
    {"SIGINT", unnamed, SIGINT, false},
    {"SIGTERM", unnamed, SIGTERM, false},
    {"SIGHUP", unnamed, SIGHUP, false},
    {"SIGKILL", unnamed, SIGKILL, false},
    {"SIGPIPE", unnamed, SIGPIPE, false},
    {"SIGINT, hidden name", hidden, SIGINT, false},
    {"SIGTERM, hidden name", hidden, SIGTERM, false},
    {"SIGHUP, hidden name", hidden, SIGHUP, false},
    {"SIGPIPE, hidden name", hidden, SIGPIPE, false},
    {"SIGHUP ignored (nohup), hidden name", hidden, SIGHUP, true},
    {"SIGINT ignored (a background job), hidden name", hidden, SIGINT, true},
    {"SIGPIPE ignored, hidden name", hidden, SIGPIPE, true},
    {"SIGHUP ignored (nohup)", unnamed, SIGHUP, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = start(c.program, c.ignored ? c.sig : 0, err);
    ASSERT_GT(pid, 0);
    std::string render;
    // Polls every millisecond for up to a minute, until RenderBeingWritten returns a non-empty
    // path.
    for (int i = 0; i < 60000 && render.empty(); ++i)
    {
      render = RenderBeingWritten(pid, folder);
      if (render.empty())
        usleep(1000);
    }
    ASSERT_FALSE(render.empty());
    if (c.program == hidden)
    {
      EXPECT_EQ(fs::path(render).filename().string().rfind(".out.wav.", 0), 0u) << render;
    }
    int status = 0;
    bool ended = false;
    // The pipe is closed first so the program can end on its own; only if it is still running
    // after a minute is SIGPIPE sent to it directly.
    if (c.sig == SIGPIPE)
    {
      close(err[0]);
      for (int i = 0; i < 60000 && !ended; ++i)
        if (!(ended = waitpid(pid, &status, WNOHANG) == pid))
          usleep(1000);
    }
    if (!ended)
    {
      kill(pid, c.sig);
      waitpid(pid, &status, 0);
    }
    // For every other signal the pipe is closed only after the program has ended, so a write
    // cannot bring on a SIGPIPE before the signal under test arrives.
    if (c.sig != SIGPIPE)
      close(err[0]);
    // With the signal ignored the run must finish as it did without one and write out.wav.
    // Otherwise the program must end by that very signal, leaving only the input behind.
    if (c.ignored)
    {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == normalStatus) << status;
      EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"in.wav", "out.wav"}));
      fs::remove(Path("out.wav"));
    }
    else
    {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
      EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"in.wav"});
    }
  }
}

TEST_F(OfflineHostTest, TheInputIsReportedAsTheFileHoldsItNotAsTrimmed)
{
  // The plug-in applies the trim to the buffers it is handed; the report's input
  // figures are the file's own.
  const Audio input = GeneratedAudio(1, 44100, 4.0, -24.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  WriteAudio(Path("in.wav"), input);
  Options options;
  options.inputPath = Path("in.wav");
  options.outputPath = Path("out.wav");
  // A 6 dB trim changes what the plug-in processes, but the input levels must still match the
  // file's own audio: within 0.01 LU, and within 0.05 dB of the reference true peak without
  // falling below libebur128's figure.
  options.trimDb = 6.0;
  options.passes = 1;
  const Report report = tq::offline::Run(options, Quiet);
  EXPECT_NEAR(report.inputLevels.integratedLufs, ReferenceIntegratedLufs(Channels(input), input.rate), 0.01);
  EXPECT_NEAR(report.inputLevels.truePeakDbtp, ReferenceTruePeakDb(input), 0.05);
  EXPECT_GE(report.inputLevels.truePeakDbtp, Ebur128TruePeakDb(input) - 0.01);
}

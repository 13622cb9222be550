// What the offline host reports is the file it wrote, in every format it
// writes: read back here with libsndfile and measured with libebur128 and the
// 16x reference. Inputs that are cut short or hold non-finite samples are
// processed with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "OfflineTestSupport.h"
#include "Workflow.h"

using namespace offline_test;
namespace fs = std::filesystem;

// Each format is run through the host in-process with a -12 LUFS target and a -1 dB ceiling, and
// the file it wrote is read back and measured independently, so the report is checked against the
// file as it was written.
TEST_F(OfflineHostTest, TheReportIsTheFileAsWrittenInEveryFormat)
{
  struct Case
  {
    const char* name;
    int inputFormat;
    const char* extension;
    int outputFormat;
    bool lossy;
  };
  // outputFormat is the full libsndfile format word that the file read back must carry, both
  // container and encoding: a float input becomes 24-bit PCM in FLAC and 16-bit PCM in VOC. Only
  // the Ogg Vorbis case is lossy, and it is the only case allowed to miss the target.
  const Case cases[] = {
    {"WAV, 16 bits kept", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
    {"WAV, 24 bits kept", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
    {"WAV, float kept", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
    {"FLAC from float: 24 bits", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
    {"AIFF, 16 bits kept", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
    {"A-law where the input has it", SF_FORMAT_WAV | SF_FORMAT_ALAW, ".wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, false},
    {"8 bits where the input has them", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
     false},
    {"VOC from float: 16 bits, not 8, A-law or µ-law", SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".voc",
     SF_FORMAT_VOC | SF_FORMAT_PCM_16, false},
    {"Ogg Vorbis, decoded", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Audio input = GeneratedAudio(2, 44100, 5.0, -24.0, c.inputFormat);
    // Every case writes over the same in.wav and removes its own output at the end of the loop, so
    // no case reads a file left behind by another.
    const std::string in = Path("in.wav"), out = Path(std::string("out") + c.extension);
    WriteAudio(in, input);
    Options options;
    options.inputPath = in;
    options.outputPath = out;
    options.targetLufs = -12.0;
    options.ceilingDb = -1.0;
    const Report report = tq::offline::Run(options, Quiet);

    const Audio output = ReadAudio(out);
    ASSERT_EQ(output.channels, 2);
    // EXPECT_EQ compares the whole format word, so a wrong container or a wrong encoding fails the
    // same way.
    EXPECT_EQ(output.format, c.outputFormat);
    const double lufs = ReferenceIntegratedLufs(Channels(output), output.rate);
    const double referencePeak = ReferenceTruePeakDb(output);
    const double ebur128Peak = Ebur128TruePeakDb(output);
    // Loudness and the 16x-reference true peak must match the report within 0.05. The second peak
    // check is one-sided: the report may read above libebur128 but may not read more than 0.05 dB
    // below it.
    EXPECT_NEAR(report.outputLevels.integratedLufs, lufs, 0.05);
    EXPECT_NEAR(report.outputLevels.truePeakDbtp, referencePeak, 0.05);
    EXPECT_GE(report.outputLevels.truePeakDbtp, ebur128Peak - 0.05);
    // A reached report is held to the file itself: 0.1 LU is the loudness tolerance that Reached
    // applies, plus 0.05 LU of measurement slack. libebur128 must keep within 0.005 dB of the
    // ceiling. A miss is accepted only for the lossy case, and it prints the shortfall text.
    if (report.reached)
    {
      EXPECT_NEAR(lufs, -12.0, 0.1 + 0.05);
      EXPECT_LE(referencePeak, -1.0 + 0.05);
      EXPECT_LE(ebur128Peak, -1.0 + 0.005);
    }
    else
      EXPECT_TRUE(c.lossy) << report.shortfall;
    // Removing the output keeps the next case's ReadAudio from opening a file left by this one,
    // since outputs differ only in extension.
    fs::remove(out);
  }
}

// The table brackets both tolerances in Reached. A peak 0.004 dB over the ceiling (-5.996 under
// -6) is reached, but 0.006 dB over (-0.994 under -1) is not. Loudness 0.104 LU off is reached and
// 0.11 LU off is not, on either side. A silent output of -HUGE_VAL LUFS and a NaN peak are never
// reached.
TEST(OfflineReached, RoundingNeitherStartsAPassNorReportsAMiss)
{
  struct Case
  {
    double lufs, peakDbtp, targetLufs, ceilingDb;
    bool reached;
  };
  const Case cases[] = {
    {-14.0, -0.9999997, -14.0, -1.0, true}, // a limiter's float rounding at the ceiling
    {-14.0, -5.996, -14.0, -6.0, true},
    {-14.0, -0.994, -14.0, -1.0, false},
    {-14.104, -2.0, -14.0, -1.0, true},
    {-13.896, -2.0, -14.0, -1.0, true},
    {-14.11, -2.0, -14.0, -1.0, false},
    {-13.89, -2.0, -14.0, -1.0, false},
    {-HUGE_VAL, -2.0, -14.0, -1.0, false},
    {-14.0, NAN, -14.0, -1.0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Reached(Levels{c.lufs, c.peakDbtp}, c.targetLufs, c.ceilingDb), c.reached)
      << c.lufs << " LUFS, " << c.peakDbtp << " dBTP for " << c.targetLufs << " LUFS under " << c.ceilingDb << " dB";
}

// The report's NOT REACHED line names every miss, the loudness and the ceiling,
// and which parameter could move no further; the JSON's "shortfall" is the same text.
TEST(OfflineShortfall, EveryMissIsNamed)
{
  // The parameters' ranges: target -30 to -5 LUFS, ceiling -6 to 0 dB.
  const Ranges ranges{-30.0, -5.0, -6.0, 0.0};
  // The first field is the target and the third the ceiling, as the cases with a parameter at its
  // end show: -5 is the target's upper end and -6 the ceiling's lower end.
  const Settings asked{-14.0, 0.0, -1.0};
  struct Case
  {
    const char* name;
    Levels output;
    Settings last;
    size_t passes;
    const char* text;
  };
  // The texts show the rules. Misses print with two decimals. "pass" is singular only for 1. Both
  // misses share one sentence. A parameter is named only when its end of range blocks the mending:
  // -5 stops raising a too-quiet output and -6 stops lowering the ceiling further. -30 is no
  // obstacle to raising.
  const Case cases[] = {
    {"reached", {-14.05, -1.002}, asked, 1, ""},
    {"too quiet", {-15.0, -2.0}, asked, 2, "the output is 1.00 LU below the target after 2 passes"},
    {"too loud", {-13.5, -2.0}, asked, 1, "the output is 0.50 LU above the target after 1 pass"},
    {"over the ceiling", {-14.0, -0.6}, asked, 3, "the output's true peak is 0.40 dB above the ceiling after 3 passes"},
    {"both", {-16.25, -0.5}, asked, 2,
     "the output is 2.25 LU below the target and its true peak 0.50 dB above the ceiling after 2 passes"},
    {"both, too loud", {-12.0, -0.75}, asked, 5,
     "the output is 2.00 LU above the target and its true peak 0.25 dB above the ceiling after 5 passes"},
    {"both, the target at its end", {-16.25, -0.5}, {-5.0, 0.0, -2.0}, 5,
     "the output is 2.25 LU below the target and its true peak 0.50 dB above the ceiling after 5 passes, "
     "and the target parameter is at the end of its range"},
    {"both, the ceiling at its end", {-16.25, -0.5}, {-20.0, 0.0, -6.0}, 5,
     "the output is 2.25 LU below the target and its true peak 0.50 dB above the ceiling after 5 passes, "
     "and the ceiling parameter is at the end of its range"},
    {"both, both at their ends", {-16.25, -0.5}, {-5.0, 0.0, -6.0}, 5,
     "the output is 2.25 LU below the target and its true peak 0.50 dB above the ceiling after 5 passes, "
     "and the target and ceiling parameters are at the end of their ranges"},
    // A parameter at the end of its range the other way does not stop the miss from mending.
    {"too quiet, the target at its lower end", {-15.0, -2.0}, {-30.0, 0.0, -1.0}, 5,
     "the output is 1.00 LU below the target after 5 passes"},
  };
  for (const Case& c : cases)
  {
    // Shortfall compares the output against the asked settings, and checks the last-tried settings
    // against the ranges to decide which parameters to name.
    const std::string text = Shortfall(c.output, c.passes, asked, c.last, ranges);
    EXPECT_EQ(text, c.text) << c.name;
    // A minimal report is enough, because the formatting only needs the pass count, the reached
    // flag and the shortfall text. reached is tied to an empty shortfall, as the host's own
    // reports must be.
    Report report;
    report.passes.resize(c.passes);
    report.writtenPass = 1;
    report.reached = text.empty();
    report.shortfall = text;
    // The NOT REACHED line is matched with its trailing newline, so nothing may follow the
    // shortfall text on that line. The on-target line is matched without one.
    const std::string line = text.empty() ? "result    on target" : "result    NOT REACHED: " + text + "\n";
    EXPECT_NE(ReportText(report).find(line), std::string::npos) << c.name << ":\n" << ReportText(report);
    const nlohmann::json json = nlohmann::json::parse(ReportJSON(report));
    // A null "shortfall" is read as the empty string, so a reached report may emit either null or
    // "".
    EXPECT_EQ(json["shortfall"].is_null() ? std::string() : json["shortfall"].get<std::string>(), text) << c.name;
  }
}

// Low-passed material keeps its inter-sample overshoot small, so the limiter's detector and the
// host's meter agree. A ceiling of -6 dB is then hit within 0.01 dB in the first pass, and no
// second pass is started.
TEST_F(OfflineHostTest, ARenderAtTheCeilingIsReachedInOnePass)
{
  // Programme material without highs: the limiter's own detector reads its
  // peaks as the host's meter does, and holds them at the ceiling.
  Audio input = GeneratedAudio(2, 48000, 12.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // This is the feedback coefficient of a one-pole low-pass at 800 Hz: exp(-2π·800/48000) =
  // exp(-0.1047) ≈ 0.9006.
  const double pole = std::exp(-2.0 * 3.141592653589793 * 800.0 / 48000.0);
  for (auto& channel : input.planar)
    for (int stage = 0; stage < 3; ++stage)
    {
      // Each of the three stages starts from zero state and filters the whole channel in place, so
      // the stages cascade and the roll-off steepens.
      double state = 0.0;
      for (double& v : channel)
        v = state = (1.0 - pole) * v + pole * state;
    }
  WriteAudio(Path("in.wav"), input);
  Options options;
  options.inputPath = Path("in.wav");
  options.outputPath = Path("out.wav");
  options.targetLufs = -15.0;
  options.ceilingDb = -6.0;
  const Report report = tq::offline::Run(options, Quiet);
  const Audio output = ReadAudio(Path("out.wav"));
  const double peak = ReferenceTruePeakDb(output);
  SCOPED_TRACE(testing::Message() << "true peak " << peak << " dBTP, " << report.outputLevels.integratedLufs << " LUFS");
  EXPECT_NEAR(peak, -6.0, 0.01);
  EXPECT_TRUE(report.reached) << report.shortfall;
  EXPECT_EQ(report.passes.size(), 1u);
}

namespace
{
// A WAV whose data chunk declares all of `a` but whose file ends after `keep` of it.
void WriteCutShort(const std::string& path, const Audio& a, double keep)
{
  // The file is truncated to a fraction of its total size, header included, while the header keeps
  // declaring the full length. For 12 s cut to 0.4 this leaves about 4.8 s of audio, well inside
  // the 0.01 s checked below.
  WriteAudio(path, a);
  const auto size = fs::file_size(path);
  fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(size) * keep));
}
} // namespace

TEST_F(OfflineHostTest, CutShortAndNonFiniteInputIsProcessedWithOneWarning)
{
  WriteCutShort(Path("cut.wav"), GeneratedAudio(2, 48000, 12.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16), 0.4);
  WriteCutShort(Path("cut.aiff"), GeneratedAudio(1, 44100, 12.0, -20.0, SF_FORMAT_AIFF | SF_FORMAT_PCM_24), 0.4);
  Audio nan = GeneratedAudio(1, 44100, 6.0, -20.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // With i = 1000 + 5000k, i/5000 equals k, so the samples cycle NaN, +inf, -inf. 6 s at 44.1 kHz
  // is 264600 samples, so k runs from 0 to 52: 53 samples, the count the warning must state.
  for (size_t i = 1000; i < nan.planar[0].size(); i += 5000)
    nan.planar[0][i] = (i / 5000) % 3 == 0 ? NAN : (i / 5000) % 3 == 1 ? INFINITY : -INFINITY;
  WriteAudio(Path("nan.wav"), nan);
  struct Case
  {
    const char* name;
    std::string input;
    double seconds; // the audio processed
    const char* warning;
  };
  // A cut file is processed only for the audio it holds, 40% of 12 s. The NaN file keeps its full
  // 6 s, because its bad samples are replaced rather than dropped.
  const Case cases[] = {
    {"a WAV cut to 40%", Path("cut.wav"), 4.8, "ends early: its header declares more audio than it holds"},
    {"an AIFF cut to 40%", Path("cut.aiff"), 4.8, "ends early: its header declares more audio than it holds"},
    {"NaN and infinite samples", Path("nan.wav"), 6.0,
     "holds 53 samples that are not a finite number (NaN or infinite), read as silence"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The program itself is run with --json and one pass. The paths are single-quoted for the
    // shell.
    const Result r = RunProgram("--json --passes 1 '" + c.input + "' -o '" + Path("out.wav") + "'", mTemp.Path());
    // Either exit code is accepted, because a damaged input is only warned about: the run must
    // finish and write a file, reached or not.
    ASSERT_TRUE(r.status == kExitReached || r.status == kExitNotReached) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    ASSERT_EQ(report["warnings"].size(), 1u) << report["warnings"];
    EXPECT_NE(report["warnings"][0].get<std::string>().find(c.warning), std::string::npos) << report["warnings"][0];
    // stderr must carry the same text as the JSON warning under the program's prefix. The search
    // after it for any further "warning" proves that the warning is printed exactly once.
    const std::string line = "tq_offline: warning: " + report["warnings"][0].get<std::string>() + "\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning", r.err.find(line) + line.size()), std::string::npos) << r.err;
    const Audio output = ReadAudio(Path("out.wav"));
    // The duration is frames over rate, compared against the audio the case says was processed.
    EXPECT_NEAR(static_cast<double>(output.planar[0].size()) / output.rate, c.seconds, 0.01);
    // No NaN or infinity may pass through to the written file.
    for (const auto& channel : output.planar)
      for (const double v : channel)
        ASSERT_TRUE(std::isfinite(v));
  }
  // The input is measured as the file holds it, its non-finite samples silent.
  for (double& v : nan.planar[0])
    if (!std::isfinite(v))
      v = 0.0;
  // nan was zeroed only after it was written, so nan.wav still holds the non-finite samples. The
  // in-process run must measure that file as the zeroed copy measures, within 0.01 LU, and report
  // the one warning itself too.
  Options options;
  options.inputPath = Path("nan.wav");
  options.outputPath = Path("out.wav");
  options.passes = 1;
  const Report report = tq::offline::Run(options, Quiet);
  EXPECT_NEAR(report.inputLevels.integratedLufs, ReferenceIntegratedLufs(Channels(nan), nan.rate), 0.01);
  EXPECT_EQ(report.warnings.size(), 1u);
}

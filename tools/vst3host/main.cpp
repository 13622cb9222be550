// tq_vst3host: loads a VST3 bundle, lists its classes and parameters and runs a
// tone through its first effect class, all through the binary interface.
//
//   tq_vst3host [--rate HZ] [--block FRAMES] [--seconds S] [--freq HZ] [--64] BUNDLE.vst3
//
// Exit status 0 when the module loads, the class instantiates, processing
// succeeds and the output is finite and not silent; 1 otherwise.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <optional>
#include <string_view>

#include "common/NumberText.h"
#include "platform/vst3/VST3Strings.h"
#include "vst3host/Host.h"

using namespace tqhost;

namespace
{
// Settings for one run, filled by ParseOptions and then only read by Run. The defaults apply to
// any option that is not given.
struct Options
{
  double rate = 48000.0;
  int block = 512;
  double seconds = 1.0;
  double freq = 1000.0;
  bool use64 = false;
  std::string bundle;
};

constexpr const char* kUsage =
  "usage: tq_vst3host [--rate HZ] [--block FRAMES] [--seconds S] [--freq HZ] [--64] BUNDLE.vst3";

// A bad command line: one line that says what is wrong.
struct UsageError
{
  std::string message;
};

// Converts one option value with ParseCommandLineNumber. A failed parse becomes a UsageError
// naming both the text and the option, so main prints it and exits with status 2.
double Number(const std::string& option, const std::string& text)
{
  const std::optional<double> value = ParseCommandLineNumber(text);
  if (!value)
    throw UsageError{"'" + text + "' is not a number for " + option};
  return *value;
}

// The same ranges as the offline host: the rates it processes, its block sizes.
void ParseOptions(int argc, char** argv, Options& o)
{
  // Once "--" has been seen, every later argument is taken as the bundle, even one that starts
  // with a dash.
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and moves i past it, so the loop does not
    // read that value again as an argument. An option with nothing after it throws instead.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    // An empty argument, or one without a leading dash, is the bundle path. A second such argument
    // is an error and does not replace the first.
    if (optionsEnd || arg.empty() || arg[0] != '-')
    {
      if (!o.bundle.empty())
        throw UsageError{"one bundle at most (" + std::string(kUsage) + ")"};
      o.bundle = arg;
    }
    else if (arg == "--")
      optionsEnd = true;
    else if (arg == "--rate")
    {
      o.rate = Number(arg, value());
      // The rate must be whole: 44100.5 fails because its floor is 44100.
      if (o.rate != std::floor(o.rate) || o.rate < 44100.0 || o.rate > 192000.0)
        throw UsageError{"--rate needs a whole number of Hz from 44100 to 192000"};
    }
    else if (arg == "--block")
    {
      const double block = Number(arg, value());
      // Checked as a double before the cast, so 2.5 or 1e10 is rejected rather than truncated or
      // overflowing int.
      if (block != std::floor(block) || block < 1.0 || block > 65536.0)
        throw UsageError{"--block needs a whole number of frames from 1 to 65536"};
      o.block = static_cast<int>(block);
    }
    else if (arg == "--seconds")
    {
      o.seconds = Number(arg, value());
      // The negated form also rejects NaN, because NaN fails both comparisons.
      if (!(o.seconds > 0.0 && o.seconds <= 600.0))
        throw UsageError{"--seconds needs a duration above 0 and at most 600"};
    }
    else if (arg == "--freq")
    {
      o.freq = Number(arg, value());
      if (!(o.freq > 0.0 && o.freq < 96000.0))
        throw UsageError{"--freq needs a frequency above 0 and below 96000 Hz"};
    }
    else if (arg == "--64")
      o.use64 = true;
    else
      throw UsageError{"unknown option " + arg + " (" + std::string(kUsage) + ")"};
  }
  if (o.bundle.empty())
    throw UsageError{"no bundle given (" + std::string(kUsage) + ")"};
  // Checked after the loop because --freq and --rate may come in either order. At the default
  // 48000 Hz rate the tone must stay below 24000 Hz.
  if (o.freq >= o.rate / 2.0)
    throw UsageError{"--freq must lie below half the rate"};
}

// Prints to standard output, next to the rest of the report, and returns 1 as the exit status Run
// passes on.
int Fail(const std::string& why)
{
  std::printf("FAILED: %s\n", why.c_str());
  return 1;
}

// Returns the channel count of the first audio bus in the given direction. It returns 0 when there
// is no audio bus or getBusInfo fails.
int BusChannels(IComponent* component, BusDirection dir)
{
  if (component->getBusCount(kAudio, dir) < 1)
    return 0;
  BusInfo info{};
  return component->getBusInfo(kAudio, dir, 0, &info) == kResultOk ? info.channelCount : 0;
}

SpeakerArrangement ArrangementFor(int channels)
{
  // Other counts get a mask with the low `channels` bits set: 3 channels give 0b111, or 7, and 0
  // channels give 0.
  return channels == 1 ? speaker::kMono : channels == 2 ? speaker::kStereo : (uint64{1} << channels) - 1;
}

// Loads the module and picks the first class whose category equals kVstAudioEffectClass. It
// creates and initializes that class, sets the handler and lists the parameters. It then arranges
// buses, checks the sample size, sets up processing, activates buses, component and processing,
// runs the blocks, and stops processing and the component.
int Run(const Options& o)
{
  std::string error;
  auto module = Module::Load(o.bundle, error);
  if (!module)
    return Fail(error);
  PFactoryInfo factoryInfo{};
  if (module->Factory()->getFactoryInfo(&factoryInfo) != kResultOk)
    return Fail("getFactoryInfo");
  std::printf("module: %s\nvendor: %.64s\n", module->SharedObjectPath().c_str(), factoryInfo.vendor);

  const Module::ClassRecord* effect = nullptr;
  const auto classes = module->Classes();
  for (const auto& c : classes)
  {
    std::printf("class: %s \"%s\" category \"%s\" sub \"%s\" version \"%s\"\n", UidToString(c.cid).c_str(), c.name.c_str(),
                c.category.c_str(), c.subCategories.c_str(), c.version.c_str());
    if (!effect && c.category == kVstAudioEffectClass)
      effect = &c;
  }
  if (!effect)
    return Fail("no audio effect class");

  HostApplication app;
  ComponentHandler handler;
  {
    // The instance lives in this inner scope, so it has been destroyed before the reference counts
    // of app and handler are read below.
    auto plug = PluginInstance::Create(module->Factory(), effect->cid, error);
    if (!plug)
      return Fail(error);
    if (plug->Initialize(&app) != kResultOk)
      return Fail("initialize");
    plug->SetHandler(&handler);
    std::printf("single object: %s\n", plug->SingleObject() ? "yes" : "no");

    for (const auto& p : plug->Parameters())
    {
      const double value = plug->Controller()->getParamNormalized(p.id);
      std::printf("param %u \"%s\" [%s] steps %d default %.6g value %.6g \"%s\" flags 0x%x\n", p.id,
                  plug->ParamTitle(p).c_str(), vst3::Utf16ToUtf8(p.units, 128).c_str(), p.stepCount,
                  p.defaultNormalizedValue, value, plug->ParamValueText(p.id, value).c_str(), static_cast<unsigned>(p.flags));
    }

    const int nIn = BusChannels(plug->Component(), kInput);
    const int nOut = BusChannels(plug->Component(), kOutput);
    std::printf("buses: %d in, %d out\n", nIn, nOut);
    if (nOut < 1)
      return Fail("no output channels");
    plug->Arrange(ArrangementFor(nIn), ArrangementFor(nOut));
    const int32 sampleSize = o.use64 ? kSample64 : kSample32;
    if (plug->Processor()->canProcessSampleSize(sampleSize) != kResultOk)
      return Fail("sample size not supported");
    if (plug->Setup(o.rate, o.block, sampleSize) != kResultOk)
      return Fail("setupProcessing");
    if (nIn > 0)
      plug->Component()->activateBus(kAudio, kInput, 0, 1);
    plug->Component()->activateBus(kAudio, kOutput, 0, 1);
    plug->Component()->setActive(1);
    plug->Processor()->setProcessing(1);

    AudioBlock block(nIn, nOut, o.block, o.use64);
    // 1 second at 48000 Hz gives 48000 frames, processed as 93 blocks of 512 and a last block of
    // 384.
    const long total = std::lround(o.seconds * o.rate);
    double inEnergy = 0.0;
    double outEnergy = 0.0;
    bool finite = true;
    long t = 0;
    while (t < total)
    {
      // Only the last block can be shorter than o.block. Data(frames) hands that frame count to
      // process.
      const int frames = static_cast<int>(std::min<long>(o.block, total - t));
      for (int i = 0; i < frames; ++i)
      {
        // A half-scale sine computed from the absolute frame index t + i, so its phase continues
        // across block boundaries. Input energy is added once per frame, whatever nIn is,
        // including 0.
        const double x = 0.5 * std::sin(2.0 * M_PI * o.freq * static_cast<double>(t + i) / o.rate);
        for (int ch = 0; ch < nIn; ++ch)
          block.SetInput(ch, i, x);
        inEnergy += x * x;
      }
      if (plug->Processor()->process(&block.Data(frames)) != kResultOk)
        return Fail("process");
      for (int i = 0; i < frames; ++i)
      {
        // Only output channel 0 is checked for finite values and counted toward the output energy.
        const double y = block.Output(0, i);
        finite = finite && std::isfinite(y);
        outEnergy += y * y;
      }
      t += frames;
    }
    plug->Processor()->setProcessing(0);
    plug->Component()->setActive(0);

    // Each sum is averaged over all frames; a 0.5-amplitude sine gives an input RMS of about
    // 0.354.
    const double inRms = std::sqrt(inEnergy / static_cast<double>(total));
    const double outRms = std::sqrt(outEnergy / static_cast<double>(total));
    std::printf("tone %.1f Hz, %ld frames at %.1f Hz (%s): input RMS %.6f, output RMS %.6f\n", o.freq, total, o.rate,
                o.use64 ? "64-bit" : "32-bit", inRms, outRms);
    if (!finite)
      return Fail("output not finite");
    // The negated test also treats a NaN RMS as silent.
    if (!(outRms > 1e-4))
      return Fail("output silent");
  }
  // Counts left nonzero after the instance is gone mean the plug-in still holds the host
  // application or the handler.
  if (app.OutstandingRefs() != 0 || handler.OutstandingRefs() != 0)
    return Fail("plug-in kept references to host objects");
  std::printf("OK\n");
  return 0;
}
} // namespace

// Exits with 2 for a bad command line, otherwise with Run's 0 or 1.
int main(int argc, char** argv)
{
  Options options;
  try
  {
    ParseOptions(argc, argv, options);
  }
  catch (const UsageError& e)
  {
    std::fprintf(stderr, "tq_vst3host: %s\n", e.message.c_str());
    return 2;
  }
  return Run(options);
}

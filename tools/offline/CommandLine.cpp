// The command line: getopt_long's conventions ("--" ends the options,
// "--opt=value", "-oFILE", options after the input), with messages of our own.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>

#include "OfflineHost.h"
#include "common/NumberText.h"
#include "core/Config.h"

namespace tq::offline
{
namespace
{
// Long-only codes start at 256, past any character value, so none can clash with a short option's
// code.
enum
{
  kTarget = 256,
  kTrim,
  kCeiling,
  kBlock,
  kFrom,
  kPasses,
  kJson,
  kVerbose,
  kVersion
};

// getopt_long needs the all-zero entry to end the table; "help" and "output" return 'h' and 'o',
// so Apply treats both spellings in one case.
const option kLongOptions[] = {
  {"help", no_argument, nullptr, 'h'},           {"output", required_argument, nullptr, 'o'},
  {"target", required_argument, nullptr, kTarget}, {"trim", required_argument, nullptr, kTrim},
  {"ceiling", required_argument, nullptr, kCeiling}, {"block", required_argument, nullptr, kBlock},
  {"from", required_argument, nullptr, kFrom},   {"passes", required_argument, nullptr, kPasses},
  {"json", no_argument, nullptr, kJson},         {"verbose", no_argument, nullptr, kVerbose},
  {"version", no_argument, nullptr, kVersion},   {nullptr, 0, nullptr, 0},
};

double NumberArgument(const std::string& option, const std::string& text)
{
  const std::optional<double> value = ParseCommandLineNumber(text);
  if (!value)
    throw UsageError("'" + text + "' is not a number for " + option);
  return *value;
}

// Wholeness and range are checked on the double before the cast, so the cast only sees values
// within [min, max]; "2.5" fails since its floor is 2, and NaN fails since it never equals its
// floor.
int WholeArgument(const std::string& option, const std::string& text, int min, int max, const char* unit)
{
  const double value = NumberArgument(option, text);
  if (value != std::floor(value) || value < min || value > max)
    throw UsageError(option + " needs a whole number of " + unit + " from " + std::to_string(min) + " to " +
                     std::to_string(max));
  return static_cast<int>(value);
}

// What getopt_long refused: a missing value (':'), a value for a flag or an unknown option.
[[noreturn]] void Refuse(int c, const std::vector<char*>& args)
{
  // The word at optind - 1 is taken as the refused one; cutting at '=' turns "--target=x" into
  // "--target", and a word without '=' stays whole since find returns npos.
  const std::string given = args[static_cast<size_t>(optind - 1)];
  // The leading ':' in the option string makes a missing value return ':'; optopt is 'o' only for
  // the short form.
  if (c == ':')
    throw UsageError((optopt == 'o' ? std::string("-o") : given.substr(0, given.find('='))) + " needs a value");
  // getopt_long leaves optopt at 0 for an unknown long option but sets it to the option's code
  // when a flag is given a value, as in "--json=1".
  if (given.rfind("--", 0) == 0 && optopt != 0)
    throw UsageError(given.substr(0, given.find('=')) + " takes no value");
  // A long word, a zero optopt or a long-only code above 127 is named by its word; a short option
  // is rebuilt from optopt, giving "unknown option -x".
  const std::string unknown = given.rfind("--", 0) == 0 || optopt == 0 || optopt > 127
                                ? given.substr(0, given.find('='))
                                : std::string("-") + static_cast<char>(optopt);
  throw UsageError("unknown option " + unknown + " (see --help)");
}

// The name is only for messages, and the value is empty for flags; --target, --trim and --ceiling
// are stored as given, without a range check here.
void Apply(int c, const std::string& name, const std::string& value, Options& options, bool& help, bool& version)
{
  switch (c)
  {
    case 'h': help = true; break;
    case kVersion: version = true; break;
    case 'o':
      // Catches "--output=" and an empty word after -o, which getopt_long accepts as a value.
      if (value.empty())
        throw UsageError(name + " needs a file name");
      if (value == "-")
        throw UsageError("the output cannot go to standard output: give -o a file name");
      options.outputPath = value;
      break;
    case kTarget: options.targetLufs = NumberArgument(name, value); break;
    case kTrim: options.trimDb = NumberArgument(name, value); break;
    case kCeiling: options.ceilingDb = NumberArgument(name, value); break;
    // These bounds match the usage text and CheckOptions, which repeats them for callers that skip
    // the command line.
    case kBlock: options.blockFrames = WholeArgument(name, value, 1, 65536, "frames"); break;
    case kPasses: options.passes = WholeArgument(name, value, 1, 10, "passes"); break;
    case kFrom:
      options.fromSeconds = NumberArgument(name, value);
      if (*options.fromSeconds < 0.0)
        throw UsageError("--from needs a position of 0 seconds or more");
      break;
    case kJson: options.json = true; break;
    case kVerbose: options.verbose = true; break;
  }
}

void TakeInput(const std::vector<std::string>& positional, Options& options)
{
  if (positional.size() > 1)
    throw UsageError("one input file at most (see --help)");
  if (positional.empty())
    return;
  if (positional[0].empty())
    throw UsageError("the input needs a file name");
  // The input is read several times from its start: a pipe cannot be.
  if (positional[0] == "-")
    throw UsageError("the input cannot be standard input: it is read more than once; give a file name");
  options.inputPath = positional[0];
}
} // namespace

// getopt_long may reorder the array it scans, moving non-options after the options, so it scans a
// null-terminated copy; after the loop the words from optind on are the positional ones.
Options ParseArguments(int argc, char** argv, bool& help, bool& version)
{
  Options options;
  help = version = false;
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  // Refuse writes the messages, so getopt_long's own are silenced; optind 0 makes glibc start its
  // scan afresh, and is set again after the loop so a later parse starts clean.
  opterr = 0;
  optind = 0;
  for (;;)
  {
    int index = -1;
    // The index stays -1 when a short option matched, hence the "-o" fallback below.
    const int c = getopt_long(argc, args.data(), ":ho:", kLongOptions, &index);
    if (c == -1)
      break;
    if (c == ':' || c == '?')
      Refuse(c, args);
    const std::string name = index >= 0 ? std::string("--") + kLongOptions[index].name : std::string("-o");
    Apply(c, name, optarg ? optarg : "", options, help, version);
  }
  std::vector<std::string> positional(args.begin() + optind, args.begin() + argc);
  optind = 0;
  TakeInput(positional, options);
  return options;
}

std::string VersionText() { return std::string("tq_offline ") + kVersionStr + "\n"; }

std::string UsageText()
{
  return "usage: tq_offline [options] [--] [INPUT]\n"
         "\n"
         "Plays INPUT (WAV, FLAC or AIFF; mono or stereo; 44.1 to 192 kHz) through the plug-in,\n"
         "records ten seconds, analyses them, applies the gains and renders the whole file;\n"
         "then measures the file as written and, while it misses the target by more than 0.1 LU\n"
         "or passes the ceiling, runs again with the target and ceiling parameters corrected.\n"
         "Without INPUT a generated demo programme is used.\n"
         "\n"
         "  -o, --output FILE  where the processed audio goes (default: INPUT with .tq before\n"
         "                     its extension; the demo writes nothing unless FILE is given).\n"
         "                     An existing regular file there is replaced (its mode is kept);\n"
         "                     the extension chooses the format (.wav, .flac, .aiff, ...), the\n"
         "                     input's sample format is kept where it fits, else 24-bit or float.\n"
         "                     A lossy format (.oga: Ogg Vorbis) is measured as decoded, so\n"
         "                     its codec's own peaks count against the ceiling\n"
         "  --target LUFS      target integrated loudness, -30 to -5 (default -14)\n"
         "  --trim DB          loudness trim, -6 to 6 (default 0)\n"
         "  --ceiling DB       output true-peak ceiling, -6 to 0 (default -0.1)\n"
         "  --from SECONDS     record from this position (default: the ten seconds whose\n"
         "                     loudness is nearest the whole file's)\n"
         "  --passes N         renders at most, 1 to 10 (default 5; 1 is the plug-in's own\n"
         "                     single pass, as a host plays it)\n"
         "  --block FRAMES     host block size, 1 to 65536 (default 512)\n"
         "  --json             the report as JSON on standard output\n"
         "  --verbose          the plug-in's log lines on standard error\n"
         "  --version          the program's version\n"
         "\n"
         "Exit status: 0 written, on target under the ceiling; 3 written, but off target or\n"
         "over the ceiling (the best render); 1 an error, nothing written; 2 a bad option or\n"
         "value, nothing written.\n";
}
} // namespace tq::offline

#pragma once
// The offline host's measurements: integrated loudness (libebur128) and true
// peak (TruePeakMeter) of a whole source, and the survey of the input that
// finds its representative ten seconds and what is wrong with it.
#include <cstdint>
#include <string>
#include <vector>

#include <ebur128.h>

#include "AudioFiles.h"
#include "OfflineHost.h"
#include "TruePeak.h"

namespace tq::offline
{
class LevelMeter
{
public:
  LevelMeter(int channels, int rate);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  void Add(const double* interleaved, int64_t frames);
  // The loudness of the last 400 ms.
  double Momentary() const;
  Levels Read() const;

private:
  ebur128_state* mState;
  TruePeakMeter mTruePeak;
};

// The levels of a whole source, read from its start.
Levels MeasureWhole(AudioSource& source);

// The input, measured once: its levels, where its representative ten seconds
// start, and what the user should know of it.
struct Survey
{
  Levels levels;
  int64_t recordStart = 0;
  std::vector<std::string> warnings;
};

// Reads the whole input. A file cut short is ended where its audio ends; one
// with no finite sample, one too short for a loudness block, and one below the
// -70 LUFS gate are refused, each with its own message.
Survey SurveyInput(AudioSource& source, int64_t recordFrames, const ProgressFn& progress);
} // namespace tq::offline

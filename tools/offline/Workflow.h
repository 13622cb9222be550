#pragma once
// One run of the page's workflow on a fresh plug-in instance (record, analyse,
// apply), and the render of the whole source with its applied state.
#include <cstdint>
#include <string>

#include "AudioFiles.h"
#include "OfflineHost.h"
#include "platform/plugin/IPlugStructs.h"

namespace tq::offline
{
// The parameters one run of the workflow is given.
struct Settings
{
  double targetLufs = 0.0, trimDb = 0.0, ceilingDb = 0.0;
};

// The ranges of the parameters the passes move.
struct Ranges
{
  double targetMinLufs = 0.0, targetMaxLufs = 0.0, ceilingMinDb = 0.0, ceilingMaxDb = 0.0;
};

// Why output levels are not what was asked, every miss named: the loudness off
// the target by more than the tolerance, the true peak over the ceiling, each
// with the way it missed and by how much, after `passes` renders, and which of
// the parameters the last pass ran with (`last`) could move no further the way
// its miss asks. Empty when the levels are reached.
std::string Shortfall(const Levels& written, size_t passes, const Settings& asked, const Settings& last,
                      const Ranges& ranges);

// The settings the options ask for (the parameters' defaults where they ask
// none), and the ranges of the parameters. Throws UsageError for an option
// outside its parameter's range.
Settings AskedSettings(const Options& options, const AudioSource& source, Ranges& ranges);

// Records from `recordStart`, analyses and applies: the applied state. Fills in
// what `pass` tells of the workflow.
iplug::IByteChunk Workflow(AudioSource& source, int blockFrames, const Settings& settings, int64_t recordStart,
                           Pass& pass, const ProgressFn& progress);

// A fresh instance restored from `state` plays the source once, its output
// aligned with the input by the plug-in's reported latency, into `output`
// (completed, not committed) or, without one, into a meter. The levels are those
// of the file as written: read back and decoded.
Levels Render(AudioSource& source, int blockFrames, const iplug::IByteChunk& state, AudioOutput* output,
              const std::string& label, const ProgressFn& progress);
} // namespace tq::offline

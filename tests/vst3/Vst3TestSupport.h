#pragma once
// Shared pieces of the VST3 conformance tests: the built bundle loaded once
// through our test host, an instance brought up the way hosts do it, and a
// sine run whose output is checked against the input times a gain written out
// here (10^(dB/20)), never against what the plug-in printed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vst3/VST3Strings.h"
#include "vst3host/Host.h"

namespace tqtest
{
using namespace tqhost;

constexpr ParamID kTargetId = 0;
constexpr ParamID kTrimId = 1;
constexpr ParamID kCeilingId = 2;
constexpr ParamID kPluginBypassId = 3;
constexpr ParamID kHostBypassId = 65536;

// Our class: two fixed words, the maker code 'Qzvx' and the unique ID 'sKyA'.
inline const Uid kOurClassId = MakeUid(0xF2AEE70D, 0x00DE4F4E, 0x517A7678, 0x734B7941);

// "Loudness Trim" runs linearly from -6 dB to +6 dB.
inline double TrimNormalized(double dB) { return (dB + 6.0) / 12.0; }
inline double DbToGain(double dB) { return std::pow(10.0, dB / 20.0); }

// Our bundle, loaded once for the whole program (ModuleExit and dlclose at exit).
Module& OurModule();

// An instance brought up as a host does: created, initialized twice (component
// and controller side of the one object), handler set, buses arranged,
// processing set up, buses and component activated, processing on.
struct Session
{
  HostApplication app{"TQ Test Host"};
  ComponentHandler handler;
  std::unique_ptr<PluginInstance> plug;
  int channels = 2;

  ::testing::AssertionResult Start(int nChannels, double sampleRate, int maxBlock, bool is64);
  // setProcessing(0), setActive(0); the instance is torn down by the destructor.
  void Stop();
  ~Session();
  IAudioProcessor* Proc() const { return plug->Processor(); }
  IEditController* Ctrl() const { return plug->Controller(); }
};

// The test signal: a sine at 997 Hz (not a divisor of common rates), amplitude 0.5.
inline double Sine(long t, double sampleRate) { return 0.5 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(t) / sampleRate); }

// Runs consecutive blocks of the given sizes through `proc` and checks that
// every input frame of every channel comes out, the reported latency later, as
// sine × expectedGain(index of the block it went in with). The sample stored
// in a 32-bit buffer is what the reference starts from. Blocks of the last
// size follow until the last input is out; `changesFor(blockIndex)` may return
// parameter changes for the given blocks.
::testing::AssertionResult RunSine(IAudioProcessor* proc, AudioBlock& block, int channels, double sampleRate,
                                   const std::vector<int>& blockSizes, const std::function<double(size_t)>& expectedGain,
                                   const std::function<IParameterChanges*(size_t)>& changesFor = {});

// A stereo run of the test tone, left the sine and right -0.5 times it: what
// went in (as the plug-in saw it) and what came out, by frame.
struct ToneRecord
{
  std::vector<std::vector<double>> in{2}, out{2};
  long t = 0; // the next input frame
};

// Plays the tone's next `frames` frames as one stereo block with `changes`,
// adding them to `record`.
::testing::AssertionResult PlayToneBlock(IAudioProcessor* proc, AudioBlock& block, int frames, double sampleRate,
                                         ToneRecord& record, IParameterChanges* changes = nullptr);

// Plays at least `frames` frames of the tone in whole blocks of `blockFrames`,
// with `changes` (parameter ID and normalised value) in the first block.
::testing::AssertionResult PlayToneFrames(IAudioProcessor* proc, AudioBlock& block, int blockFrames, double sampleRate,
                                          ToneRecord& record, size_t frames,
                                          const std::vector<std::pair<ParamID, double>>& changes = {});

// A saved state rewritten to the apply step with the given applied gains and
// processing on or off, as a project saved after an analysis would hold it;
// or to another workflow step (0: idle, as after a new recording was begun).
std::vector<uint8> StateWithGains(const std::vector<uint8>& saved, double thrustGain, double limiterGain,
                                  bool processing = true, int workflowStep = 5);

// One parameter change delivered alone with zero frames and no buffers.
tresult Flush(IAudioProcessor* proc, ParamID id, ParamValue value);
} // namespace tqtest

#pragma once
// The workflow's switch between the processed and the unprocessed sound
// (apply, a new recording, a restored state) and between two sets of applied
// gains, made without a cut.
//
// The processing chain runs on every block whichever way the switch stands,
// so both sounds exist at every frame: the chain's output, delayed by the
// limiters' look-ahead, and the unprocessed input, delayed here by the same
// number of frames. The output is one or the other, or during a fade a mix of
// the two. The fade's weight is set per input frame and travels through the
// delay with it, as the gains do through the chain: a switch made at an input
// frame changes the output exactly from where that frame comes out, so a
// new set of gains that comes with the switch (apply) is heard fading in
// already at its own level. A new set of gains ramps at the chain's input,
// where the limiters see it coming and keep it under the ceiling; each gain
// moves by the same number of decibels every frame, so two gains that trade
// places (a restore that moves gain from the limiter to the saturator) keep
// their product on the way instead of bulging between.
// Outside a fade or a ramp the output is exactly the chain's or exactly the
// delayed input: the same samples as an instance switched that way all along.
#include <vector>

namespace tq
{
// What the workflow asks of the chain; the audio thread reads it as one set.
struct PathSettings
{
  bool processing = false;
  double thrustGain = 1.0;
  double limiterGain = 1.0;
};

class PathSwitch
{
public:
  static constexpr int kChannels = 2;

  // [set-up thread] A delay of `delayFrames` (the chain's look-ahead), blocks
  // of up to `maxFrames` at a time (larger ones are run in parts), fades of
  // `fadeFrames`. Allocates; starts from silence.
  void Prepare(int delayFrames, int maxFrames, int fadeFrames);
  // [set-up thread] Blocks of up to `maxFrames` from now on; the delay keeps what it holds. Allocates.
  void PrepareBlockSize(int maxFrames);
  // [audio thread] Forgets the audio heard: the next block starts from
  // silence in the state its settings ask for, without a fade.
  void Clear();
  // [audio thread] Frames one Begin may take.
  int MaxFrames() const { return mMaxFrames; }

  // [audio thread] The part of a block about to run through the chain: takes
  // `settings` as the new target, pushes the (trimmed) input of channels
  // 0 to `channels` - 1 through the delay, and sets out the gains the chain
  // applies to each of these frames. Call before the chain writes the output
  // (input and output may share their buffers).
  void Begin(const PathSettings& settings, double* const* inputs, int frames, int channels);
  // [audio thread] The gains of each frame of the part Begin took.
  const double* ThrustGains() const { return mThrustLane.data(); }
  const double* LimiterGains() const { return mLimiterLane.data(); }
  // [audio thread] The chain's output of that part, in place, becomes what
  // is heard: itself, the delayed input, or a mix of the two.
  void Mix(double* const* outputs, int frames, int channels);
  // [audio thread] Whether any output frame since the last call carried the chain's sound.
  bool TakeProcessedHeard();

private:
  // One gain on its way to a new value over a fade.
  struct GainRamp
  {
    double value = 1.0;
    double target = 1.0;
    double step = 0.0; // a factor per frame, or an increment where the gains cannot be divided
    bool geometric = false;
    void Start(double to, int frames);
    void Next(bool last);
  };
  void StartFromSilence(const PathSettings& settings);

  int mDelay = 0;
  int mMaxFrames = 0;
  int mFadeFrames = 1;
  // The delay, one frame after another: the input of each channel and the
  // processed path's weight set for that frame.
  static constexpr int kLane = kChannels + 1;
  std::vector<double> mDelayStore;
  int mPos = 0;
  // What the last Begin took out of the delay, and the gains it set out.
  std::vector<double> mDryLane[kChannels];
  std::vector<double> mWeightLane;
  std::vector<double> mThrustLane;
  std::vector<double> mLimiterLane;

  bool mFromSilence = true;
  // The processed path's weight for the last input frame, and where it goes.
  double mWeight = 0.0;
  bool mProcessing = false;
  // The gains at the last input frame, on their way to the ones asked for.
  GainRamp mThrust;
  GainRamp mLimiter;
  int mRampLeft = 0;
  bool mProcessedHeard = false;
};
} // namespace tq

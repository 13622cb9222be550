#pragma once
// One-stage designs after the Audio EQ Cookbook. Each design class owns a
// one-stage cascade and writes only the five target coefficients of that
// stage: the stage count, the current (smoothing) set and every filter
// history stay as they are, so a running filter carries on from its past
// samples with the new coefficients.
//
// Terms: f is the normalised frequency (Hz / sample rate), w = 2 pi f,
// s = sin w, c = cos w, Q the quality factor (alpha = s / 2Q), BW a bandwidth
// in octaves (alpha = s sinh(pi ln2 f BW / s)), gainDb a gain in dB
// (A = 10^(gainDb / 40)), S the shelf slope (beta = sqrt(A) s
// sqrt((A + 1/A)(1/S - 1) + 2)).
//
// Three forms of each design: `SetupCommon` takes the trigonometric terms
// ready-made, `Setup` uses the exact sine, cosine and square roots, and
// `SetupFast` uses FastSinCos and, in the shelves' beta, FastSqrt.
//
// Undefined or unusable designs: when the computed stage is not finite, or its
// poles are not strictly inside the unit circle, the design writes the
// identity stage instead (the filter passes its input). That covers Q = 0,
// s = 0 in the bandwidth forms, a negative shelf-slope radicand, a
// non-finite normalised frequency, and every f whose sine term is zero or
// negative (f = 0, and f from Nyquist up to the sample rate), where the
// Cookbook formulas turn unstable. The formulas see f only through sin and
// cos, so an f beyond the sample rate with a positive sine designs the stable
// stage of its alias. Hence the program's drive filters stay finite at any
// sample rate: at rates under 120 Hz (60 Hz high-pass) or 1,600 Hz (800 Hz
// shelf) they pass their input or filter at an alias, rather than blowing up
// and leaving infinities or NaN in a history that no later redesign clears.
// Every f strictly between 0 and Nyquist with Q > 0 (and a non-negative
// radicand) gives a stable stage, stored exactly as the Cookbook gives it.
//
// All design functions: [any thread; one thread at a time per object]

#include "dsp/filters/Cascade.h"

namespace DspOld {

// The fast trigonometric approximation of the fast design forms: wraps w
// once into [-pi, pi] (a w more than one period outside is not wrapped
// again), then a refined parabola; within 0.0011 of sin and cos over one
// period. [any thread]
void FastSinCos(double w, double& sinOut, double& cosOut);

// Bit-pattern square root of a non-negative double (a few per cent off);
// NaN for a negative argument. [any thread]
double FastSqrt(double x);

// A one-stage cascade. Stage count 1, target set the identity until designed.
class Biquad : public CascadeSpace<1> {
 public:
  Biquad();  // [any thread]

 protected:
  // Normalises the Cookbook coefficients into the first stage's target set,
  // or writes the identity when they make no usable stage.
  void StoreDesign(double b0, double b1, double b2, double a0, double a1, double a2);
};

// Cookbook LPF. [any thread, one at a time per object]
class BiquadLp : public Biquad {
 public:
  void SetupCommon(double s, double c, double q);
  void Setup(double f, double q);
  void SetupFast(double f, double q);
};

// Cookbook HPF. [any thread, one at a time per object]
class BiquadHp : public Biquad {
 public:
  void SetupCommon(double s, double c, double q);
  void Setup(double f, double q);
  void SetupFast(double f, double q);
};

// Cookbook BPF with constant skirt gain (peak gain = Q). [any thread, one at a time per object]
class BiquadBp1 : public Biquad {
 public:
  void SetupCommon(double s, double c, double q);
  void Setup(double f, double q);
  void SetupFast(double f, double q);
};

// Cookbook BPF with constant 0 dB peak gain. [any thread, one at a time per object]
class BiquadBp2 : public Biquad {
 public:
  void SetupCommon(double s, double c, double q);
  void Setup(double f, double q);
  void SetupFast(double f, double q);
};

// Cookbook notch. [any thread, one at a time per object]
class BiquadBs : public Biquad {
 public:
  void SetupCommon(double s, double c, double q);
  void Setup(double f, double q);
  void SetupFast(double f, double q);
};

// Cookbook APF. [any thread, one at a time per object]
class BiquadAp : public Biquad {
 public:
  void SetupCommon(double s, double c, double q);
  void Setup(double f, double q);
  void SetupFast(double f, double q);
};

// Cookbook lowShelf. [any thread, one at a time per object]
class BiquadLs : public Biquad {
 public:
  void SetupCommon(double c, double a, double beta);
  void Setup(double f, double gainDb, double shelfSlope);
  void SetupFast(double f, double gainDb, double shelfSlope);
};

// Cookbook highShelf. [any thread, one at a time per object]
class BiquadHs : public Biquad {
 public:
  void SetupCommon(double c, double a, double beta);
  void Setup(double f, double gainDb, double shelfSlope);
  void SetupFast(double f, double gainDb, double shelfSlope);
};

// Cookbook peakingEQ; `s` of SetupCommon is accepted and not used.
// [any thread, one at a time per object]
class BiquadPk : public Biquad {
 public:
  void SetupCommon(double s, double c, double alpha, double a);
  void Setup(double f, double gainDb, double bandwidthOctaves);
  void SetupFast(double f, double gainDb, double bandwidthOctaves);
  void SetupWithQ(double f, double gainDb, double q);
  void SetupFastWithQ(double f, double gainDb, double q);
};

}  // namespace DspOld
